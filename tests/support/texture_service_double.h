/*
 * Stands in for the texture service with empty actions and fixed answers: nothing is stored, so no
 * call affects a later one and the order of calls does not matter. A derived double replaces
 * single methods and inherits the rest.
 */
#pragma once
// A bitmap texture service that does nothing: tests derive their doubles from it and
// override only what they watch.

#include "renderer/scene_build/texture_services.h"

namespace test_support {

class NullTextureService : public texsvc::Service {
public:
    // Each bitmap gets the same 0, so a test that must tell bitmaps apart has to override this.
    std::uint32_t registerBitmap(const texsvc::BitmapRequest&) override { return 0; }
    void adoptRfb1(const std::filesystem::path&) override {}
    void bindDescriptors(sgpu::CpuDescriptorHandle, sgpu::CpuDescriptorHandle, sgpu::CpuDescriptorHandle,
                         sgpu::CpuDescriptorHandle) override {}
    void beginSceneChange() override {}
    void endSceneChange() override {}
    std::vector<texsvc::Issue> takeIssues() override { return {}; }
    void recordUploads(sgpu::CommandList*) override {}
    std::uint32_t largestMipRefinement() const override { return 0; }
    void recordFeedbackCopy(sgpu::CommandList*) override {}
    void beginFrame() override {}
    std::uint32_t jobsScheduled() const override { return 0; }
    bool pump(double) override { return true; }
    // Idle from the start, so a loop that waits for this ends at once.
    bool isIdle() const override { return true; }
    void setSharpen(int) override {}
    void setUnlimited(bool) override {}
    void setResolutionCap(int) override {}
    void setBudgetBytes(std::uint64_t) override {}
    void setBudgetCap(std::uint64_t) override {}
    texsvc::Residency residencyOf(std::uint32_t) const override { return {}; }
    texsvc::ServiceStats stats() const override { return {}; }
    std::string statsText() const override { return {}; }
    // The empty braces value-initialise the array, giving nine zeros.
    std::array<std::uint64_t, 9> vramBreakdown() const override { return {}; }
};

}  // namespace test_support
