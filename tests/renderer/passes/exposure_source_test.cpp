// Which image the frame loop's exposure meter reads: the linear image of an ordinary frame,
// and the resolved colours of the denoiser's history (the frame's bank) when the denoiser's
// compose shows the frame.
#include <gtest/gtest.h>

#include <cmath>

#include "renderer/frame_test_support.h"
#include "renderer/gpu_buffer_io.h"
#include "renderer/passes/nrd_hooks.h"

namespace fs = std::filesystem;

namespace {
using namespace frame_test;

class QuietNrd final : public NrdInstance {
public:
    QuietNrd(std::uint32_t w, std::uint32_t h) : w_(w), h_(h) {}
    std::uint32_t width() const override { return w_; }
    std::uint32_t height() const override { return h_; }
    void writeViewDescriptors(sgpu::CpuDescriptorHandle, sgpu::CpuDescriptorHandle, bool) override {}
    std::uint64_t gpuMemoryBytes() const override { return 0; }
    void readbackCapture(sgpu::CommandList*) override {}
    void writeCapture(const fs::path&) override {}
    void dispatch(sgpu::CommandList*, const float*, const float*, const float*, bool, std::uint32_t, std::uint32_t) override {}

private:
    std::uint32_t w_, h_;
};

// The kernel folder with a compose kernel that does nothing, so the history keeps what the
// test wrote.
fs::path folderWithCompose() {
    static const fs::path folder = [] {
        const fs::path f = test_support::freshFolder("exposure-source-kernels");
        for (const auto& e : fs::directory_iterator(kernelFolder()))
            if (e.path().filename().string().rfind("ray-nrd-compose", 0) != 0)
                fs::create_symlink(e.path(), f / e.path().filename());
        fs::copy_file(kernelFolder() / "test-empty.dxil", f / "ray-nrd-compose.dxil");
        if (!fs::exists(f / "ray-delta.dxil")) fs::copy_file(kernelFolder() / "test-empty.dxil", f / "ray-delta.dxil");
        return f;
    }();
    return folder;
}

constexpr int kSide = 16;

// EV of a uniform image whose samples all land in the bin centred at `stop`.
float evOfBinCentre(float stop) { return std::log2(0.18f) - stop; }

}  // namespace

TEST(ExposureSource, ADenoisedFrameMetersTheResolvedColoursOfItsBank) {
    const std::unique_ptr<Asset> scene = markerScene({0, 0, 0}, 1.0f);
    Renderer r(0, *scene, folderWithCompose() / "ray.dxil", kSide, kSide);
    setNrdFactory([](sgpu::Device*, std::uint32_t w, std::uint32_t h, float) { return std::make_unique<QuietNrd>(w, h); });
    r.enableNrd(false, 0.0f, true);
    setNrdFactory(nullptr);

    // Bank 0 resolves every pixel to the centre of bin 64 (stop 0.125), bank 1 to that of bin
    // 52 (stop -2.875). The record's other fields are bright: reading them as colours, or the
    // linear image's stride, would move the reading.
    const std::uint32_t pixels = kSide * kSide;
    std::vector<float> history(pixels * 2 * 16, 70000.0f);
    const float stops[2] = {0.125f, -2.875f};
    for (std::uint32_t bank = 0; bank < 2; ++bank)
        for (std::uint32_t i = 0; i < pixels; ++i) {
            float* record = history.data() + (bank * pixels + i) * 16;
            record[0] = record[1] = record[2] = std::exp2(stops[bank]);
            record[3] = 9.0f;  // history length
        }
    gpu_buffer_io::write(r, r.nrdResolvedHistory(), sgpu::ResourceStates::UnorderedAccess, history.data(), history.size() * 4);

    const CameraState camera = explicitCamera({0, 0, 4}, {0, 0, -1}, {0, 1, 0});
    // A uniform sky colour around the marker: the linear image is bright where rays leave.
    LightingSettings settings = verticalFov(60, kSide, kSide);
    settings[lighting::word::skyMode] = 2;
    for (int w : {lighting::word::skyColorRed, lighting::word::skyColorGreen, lighting::word::skyColorBlue}) settings[w] = 0.5f;
    r.setAutoExposure(true);
    std::uint32_t banksSeen = 0;
    for (int frame = 0; frame < 2; ++frame) {
        // Off and on again: the next reading is taken as it is.
        r.setAutoExposure(false);
        r.setAutoExposure(true);
        r.draw(camera, Vec3f{0, 0, 0}, settings);
        const std::uint32_t bank = r.frameState().accumulation.frameIndex & 1u;
        banksSeen |= 1u << bank;
        ASSERT_TRUE(r.exposureMeter().ready);
        EXPECT_NEAR(r.exposureMeter().ev, evOfBinCentre(stops[bank]), 1e-5) << "frame " << frame << " bank " << bank;
    }
    EXPECT_EQ(banksSeen, 3u);

    // Without the denoiser a frame meters its linear image, as the one-shot meter does.
    Renderer plain(0, *scene, kernelFolder() / "ray.dxil", kSide, kSide);
    plain.setAutoExposure(true);
    plain.draw(camera, Vec3f{0, 0, 0}, settings);
    ASSERT_TRUE(plain.exposureMeter().ready);
    const float linear = plain.meterExposure();
    EXPECT_EQ(plain.exposureMeter().ev, linear);
    EXPECT_GT(std::fabs(linear - evOfBinCentre(stops[0])), 0.1f);
    EXPECT_GT(std::fabs(linear - evOfBinCentre(stops[1])), 0.1f);
}
