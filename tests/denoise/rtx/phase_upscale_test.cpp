// The jittered-phase sample loop of an upscaled final frame on a renderer whose adapter is the
// vendor's (this binary's only adapter), with a recording upscaler runtime: every phase is
// fed with its jitter, and a stop ends the loop after the current phase, resolving what was
// fed.
#include "denoise/upscale_frame.h"

#include <gtest/gtest.h>

#include <mutex>

#include "app/process/log_stream.h"
#include "platform/sgpu/factory.h"
#include "renderer/renderer.h"
#include "support/log_capture.h"
#include "support/tiny_scene.h"
#include "../recording_ngx.h"

using namespace denoise_test;

namespace {

// Before anything creates a factory: the renderer's adapter is an RTX card.
const bool rtxAdapter = [] {
    sgpu::FactoryConfig config;
    config.adapters[0].description = "NVIDIA GeForce RTX 4070";
    config.adapters[0].vendorId = kNvidiaVendorId;
    config.adapters[0].deviceId = 0x2786;
    sgpu::setDefaultFactoryConfig(config);
    return true;
}();

std::unique_ptr<Renderer> quadRenderer(int width, int height) {
    tiny_scene::Builder s;
    s.place(s.quad(1), tiny_scene::translation(0, 0, -3));
    const std::filesystem::path kernels = std::filesystem::path(HALCYTE_BIN).parent_path() / "kernels" / "ray.dxil";
    return std::make_unique<Renderer>(0, *s.take(), kernels, width, height);
}

}  // namespace

TEST(PhaseUpscale, EveryPhaseIsFedAndAStopResolvesWhatWasFed) {
    ASSERT_TRUE(rtxAdapter);
    RecordingNgxBackend ngx;
    auto renderer = quadRenderer(64, 32);
    renderer->enableOidnAux(true);
    renderer->resetAccumulation(true);
    UpscaleRun run;
    run.outputWidth = 64;
    run.outputHeight = 32;
    run.renderWidth = 32;
    run.renderHeight = 16;
    run.factor = 2;
    run.pixelRatio = 4;
    run.method = 4;  // dlss-sr
    run.phases = 3;
    const CameraState camera;
    const LightingSettings lighting;
    struct Case {
        std::uint32_t samples, stopAt;  // stopAt 0: never
        std::uint32_t drawn, phases;
    };
    // 7 samples in 3 phases: 3, 2, 2. A stop at the 4th sample comes in the second phase.
    for (const Case c : {Case{7, 0, 7, 3}, Case{7, 4, 4, 2}, Case{2, 0, 2, 2}}) {
        test_support::LogCapture log;
        ngx.evaluated.clear();
        std::vector<std::uint32_t> reported;
        UpscaleLoopCalls calls;
        calls.onSamples = [&](std::uint32_t n) {
            reported.push_back(n);
            return c.stopAt == 0 || n < c.stopAt;
        };
        std::unique_ptr<GpuFrameUpscaler> upscaler;
        const std::uint32_t drawn = renderUpscaledSamples(*renderer, run, camera, lighting, c.samples, false, calls, upscaler);
        EXPECT_EQ(drawn, c.drawn) << c.samples << " " << c.stopAt;
        EXPECT_EQ(reported.size(), c.drawn);
        ASSERT_EQ(ngx.evaluated.size(), c.phases);
        // Each phase carries its Halton jitter (negated for the upscaler), the first resets.
        float jx = 0, jy = 0;
        phaseJitter(1, static_cast<std::int32_t>(std::min(c.samples, run.phases)), jx, jy);
        EXPECT_EQ(valueOf<float>(ngx.evaluated[1], "Jitter.Offset.X"), -jx);
        EXPECT_EQ(valueOf<std::int32_t>(ngx.evaluated[0], "Reset"), 1);
        ASSERT_TRUE(upscaler);
        reconstructUpscaledFrame(*renderer, run, camera, lighting, false, upscaler, nullptr);
        EXPECT_FALSE(upscaler);
        const std::vector<std::string> lines = log.all("UPSCALE");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "UPSCALE phases=" + std::to_string(c.phases) + " oidn_ms=0");
        EXPECT_EQ(lines[1].rfind("UPSCALE reconstructed 64x32 from 32x16 method=dlss-sr oidn_ms=0 guide_samples=1 ", 0),
                  0u)
            << lines[1];
        EXPECT_EQ(renderer->readLinearPixels().size(), 64u * 32 * 4);
    }
}
