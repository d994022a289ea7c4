// The experimental wavefront mode: bounce counts, buffer sizes, the refusals (NRD, a device
// without wave operations, a missing stage kernel) and the image, whose mean equals the
// megakernel's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "renderer/frame/wavefront_state.h"
#include "renderer/frame_test_support.h"

namespace {
using namespace frame_test;

std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// A grey ball on a grey floor under a uniform sky.
std::unique_ptr<Asset> ballOnFloor() {
    tiny_scene::Builder s;
    place(s, addSquare(s, 6), {0, 0, -1});
    place(s, addSphere(s, 1.0f, 16, 32), {0, 0, 0});
    Asset& a = s.asset();
    a.textureTexels = {0xFFBCBCBCu};
    a.environmentTexels.assign(2097152, 0.8f);
    return s.take();
}

TEST(Wavefront, BouncesAndBufferSizes) {
    for (auto [depth, bounces] : {std::pair{0.0f, 1u}, {-3.0f, 1u}, {1.0f, 1u}, {2.5f, 3u}, {3.0f, 3u}, {8.0f, 8u}, {20.0f, 8u}})
        EXPECT_EQ(wavefront::bounces(depth), bounces) << depth;
    EXPECT_EQ(wavefront::pathStateBytes(1280, 720), 1280ull * 720 * 80);
    EXPECT_EQ(wavefront::queueBytes(1280, 720), 1280ull * 720 * 4 + 4);

    Renderer r(0, *ballOnFloor(), kernelFolder() / "ray.dxil", 40, 24);
    EXPECT_FALSE(r.wavefrontKernels());
    r.enableWavefront();
    r.enableWavefront();  // already on: nothing
    ASSERT_TRUE(r.wavefrontKernels());
    const WavefrontState& w = r.wavefrontState();
    EXPECT_EQ(w.pathA->getDesc().width, 40u * 24 * 80);
    EXPECT_EQ(w.pathB->getDesc().width, 40u * 24 * 80);
    EXPECT_EQ(w.queueA->getDesc().width, 40u * 24 * 4 + 4);
    EXPECT_EQ(w.queueB->getDesc().width, 40u * 24 * 4 + 4);
    EXPECT_EQ(w.arguments->getDesc().width, 16u);
    EXPECT_TRUE(w.signature && w.init && w.trace && w.shade && w.resolve && w.kick);
    EXPECT_FALSE(r.frameState().accumulation.historyValid);  // the next frame restarts
    // A frame: init, then bounces + 1 rounds of kick and the two indirect stages, then resolve.
    for (auto [depth, rounds] : {std::pair{0.0f, 2}, {3.0f, 4}, {20.0f, 9}}) {
        std::vector<std::string> commands;
        r.setCommandLog(&commands);
        LightingSettings settings = verticalFov(50, 40, 24);
        settings[lighting::word::pathDepth] = depth;
        r.draw(explicitCamera({0, -5, 1.5f}, {0, 1, -0.35f}, {0, 0, 1}), Vec3f{0, 0, 0}, settings);
        r.setCommandLog(nullptr);
        auto count = [&](const std::string& prefix) {
            return std::count_if(commands.begin(), commands.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
        };
        EXPECT_EQ(count("dispatch ray-wave-init.dxil 5x3x1"), 1) << depth;
        EXPECT_EQ(count("dispatch ray-wave-kick.dxil 1x1x1"), rounds) << depth;
        EXPECT_EQ(count("dispatch indirect ray-wave-trace.dxil"), rounds) << depth;
        EXPECT_EQ(count("dispatch indirect ray-wave-shade.dxil"), rounds) << depth;
        EXPECT_EQ(count("dispatch ray-wave-resolve.dxil 5x3x1"), 1) << depth;
    }
    // NRD cannot join the mode; and a renderer with NRD cannot take the mode.
    EXPECT_EQ(failure([&] { r.enableNrd(true); }), "NRD and experimental wavefront cannot be combined");
    Renderer n(0, *ballOnFloor(), kernelFolder() / "ray.dxil", 16, 16);
    n.enableNrd(true);
    EXPECT_EQ(failure([&] { n.enableWavefront(); }), "NRD and experimental wavefront cannot be combined");
    EXPECT_FALSE(n.wavefrontKernels());
}

TEST(Wavefront, RefusalsLeaveTheModeOff) {
    // A stage kernel missing: the load fails and nothing is kept.
    static const std::filesystem::path folder = kernelFolderWithout("wave", {"ray-wave-kick"});
    Renderer r(0, *ballOnFloor(), folder / "ray.dxil", 16, 16);
    EXPECT_NE(failure([&] { r.enableWavefront(); }), "");
    EXPECT_FALSE(r.wavefrontKernels());
    EXPECT_FALSE(r.wavefrontState().init || r.wavefrontState().pathA);
}

// The process picks its adapter once: a child of this test binary runs on an adapter
// without wave operations.
TEST(Wavefront, ADeviceWithoutWaveOperationsRefusesTheMode) {
    const char* adapters = std::getenv("HALCYTE_SGPU_ADAPTERS");
    if (adapters && std::string(adapters).find("waveops=0") != std::string::npos) {
        Renderer plain(0, *ballOnFloor(), kernelFolder() / "ray.dxil", 16, 16);
        EXPECT_EQ(failure([&] { plain.enableWavefront(); }), "Wavefront rendering requires shader wave operations");
        EXPECT_FALSE(plain.wavefrontKernels());
        return;
    }
    test_support::ProcessOptions options;
    options.setEnv["HALCYTE_SGPU_ADAPTERS"] = "sgpu software GPU (CPU),waveops=0";
    const test_support::ProcessResult child = test_support::runProcess(
        std::filesystem::read_symlink("/proc/self/exe").string(),
        {"--gtest_filter=Wavefront.ADeviceWithoutWaveOperationsRefusesTheMode"}, options);
    EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

TEST(Wavefront, TheImageMeanEqualsTheMegakernels) {
    const int width = 48, height = 32, frames = 24;
    auto render = [&](bool wave) {
        Renderer r(0, *ballOnFloor(), kernelFolder() / "ray.dxil", width, height);
        if (wave) r.enableWavefront();
        LightingSettings settings = verticalFov(50, width, height);
        settings[lighting::word::sunIntensity] = 0;
        settings[lighting::word::pathDepth] = 4;
        const CameraState camera = explicitCamera({0, -5, 1.5f}, {0, 1, -0.35f}, {0, 0, 1});
        for (int k = 0; k < frames; ++k) r.draw(camera, Vec3f{0, 0, 0}, settings);
        return r.readLinearImage();
    };
    const auto mega = render(false), wave = render(true);
    double sum = 0, sum2 = 0, meanMega = 0;
    const int n = width * height;
    for (int p = 0; p < n; ++p) {
        const double d = wave[p].rgba[1] - mega[p].rgba[1];
        sum += d, sum2 += d * d;
        meanMega += mega[p].rgba[1];
    }
    const double mean = sum / n, sigma = std::sqrt(std::max(0.0, sum2 / n - mean * mean) / n);
    EXPECT_GT(meanMega / n, 0.05);  // something is lit
    EXPECT_GT(sigma, 0.0);          // the two runs are independent estimates
    EXPECT_LT(std::fabs(mean), 3 * sigma + 1e-6);
}

}  // namespace
