/*
 * Checks GPU selection from a simulated adapter list to the chosen card and its log lines. Each
 * test installs its list with configure, calls gpu::selectAdapter with a pin and a preference
 * text, and compares name, source and reason. The default factory config is shared state, so a
 * test has to configure before it selects, and TearDown restores the default.
 */
#include "gpu/adapter_selection.h"

#include <gtest/gtest.h>

#include "app/process/log_stream.h"

namespace {

// luidLow also serves as the device id. The high half stays 0, so 0x20 appears as
// luid:00000000-00000020 in pins and log lines.
sgpu::AdapterConfig card(const char* name, std::uint32_t luidLow, std::uint64_t memory, bool software,
                         sgpu::RaytracingTier tier = sgpu::RaytracingTier::Tier1_1) {
    sgpu::AdapterConfig a;
    a.description = name;
    a.luid = sgpu::Luid{luidLow, 0};
    a.dedicatedVideoMemory = memory;
    a.software = software;
    a.raytracingTier = tier;
    a.deviceId = luidLow;
    return a;
}

// Runs with a configured adapter list and puts the default list back afterwards.
class AdapterSelection : public testing::Test {
protected:
    void configure(std::vector<sgpu::AdapterConfig> adapters) {
        sgpu::FactoryConfig config;
        config.adapters = std::move(adapters);
        sgpu::setDefaultFactoryConfig(config);
    }
    void TearDown() override { sgpu::setDefaultFactoryConfig(sgpu::FactoryConfig{}); }
};

}  // namespace

TEST_F(AdapterSelection, SoftwareAdaptersGiveWayToHardwareOnesAndAutoTakesTheFirstRayTracingGpu) {
    // The software adapter is dropped, which leaves two. Big GPU is last here yet gets order 0, so
    // the order does not follow this list. Its 16ull << 30 bytes are the 16384 MB in the log.
    configure({card("Basic Render", 0x10, 0, true), card("Small GPU", 0x20, 4ull << 30, false),
               card("Big GPU", 0x30, 16ull << 30, false)});
    std::vector<std::string> lines;
    log_stream::setTee([&](std::string_view l) { lines.emplace_back(l); });
    const gpu::GpuSelection s = gpu::selectAdapter("", "");
    // Removed before an ASSERT can leave the test, because the callback refers to the local
    // vector.
    log_stream::setTee(nullptr);
    ASSERT_EQ(s.adapters.size(), 2u);
    EXPECT_EQ(s.name, "Big GPU");
    EXPECT_EQ(s.source, "auto");
    EXPECT_TRUE(s.fromList);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "GPU ADAPTER 0 Big GPU luid:00000000-00000030 vram_mb=16384 dxr11=1 order=0");
    EXPECT_EQ(lines[1], "GPU ADAPTER 1 Small GPU luid:00000000-00000020 vram_mb=4096 dxr11=1 order=1");
    EXPECT_EQ(lines[2], "GPU SELECT Big GPU luid:00000000-00000030 vram_mb=16384 source=auto reason=\"auto: first "
                        "DXR 1.1 GPU in Windows high-performance order\"");
}

TEST_F(AdapterSelection, PinsAndPreferencesChooseAmongTheConfiguredAdapters) {
    configure({card("Big GPU", 0x30, 16ull << 30, false), card("Small GPU", 0x20, 4ull << 30, false),
               card("Old GPU", 0x40, 2ull << 30, false, sgpu::RaytracingTier::Tier1_0)});
    EXPECT_EQ(gpu::selectAdapter("luid:00000000-00000020", "").name, "Small GPU");
    EXPECT_EQ(gpu::selectAdapter("", "small").source, "preference");
    // A pin on a card without DXR 1.1 is passed over, and the reason opens with the explanation.
    // Only that opening is compared.
    const gpu::GpuSelection old = gpu::selectAdapter("Old GPU", "");
    EXPECT_EQ(old.name, "Big GPU");
    EXPECT_EQ(old.reason.rfind("HALCYTE_GPU 'Old GPU' is Old GPU without DXR 1.1; ", 0), 0u);
}

TEST_F(AdapterSelection, WithoutRayTracingTheFirstAdapterIsTakenAndNothingIsPinned) {
    configure({card("Old GPU", 0x40, 2ull << 30, false, sgpu::RaytracingTier::Tier1_0)});
    // An adapter is still handed out here, so a caller learns from the source, not from the
    // pointer, that ray tracing is absent.
    const gpu::GpuSelection s = gpu::selectAdapter("", "");
    EXPECT_EQ(s.name, "Old GPU");
    EXPECT_EQ(s.source, "none");
    EXPECT_EQ(s.reason, "no hardware GPU with DXR 1.1");
    EXPECT_TRUE(s.adapter);
}
