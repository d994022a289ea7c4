// The viewport backends on a real renderer: the DLSS Ray Reconstruction probe of this
// adapter, the FSR3 failure that leaves the renderer on the bilinear stretch (said once),
// and the release after a lost device.
#include "denoise/viewport_backends.h"

#include <gtest/gtest.h>

#include <iostream>
#include <mutex>
#include <sstream>

#include "app/process/log_stream.h"
#include "denoise/viewport_denoiser_choice.h"
#include "renderer/renderer.h"
#include "support/tiny_scene.h"

namespace {

std::unique_ptr<Renderer> smallRenderer() {
    tiny_scene::Builder s;
    s.place(s.quad(1), tiny_scene::translation(0, 0, -3));
    const std::filesystem::path kernels = std::filesystem::path(HALCYTE_BIN).parent_path() / "kernels" / "ray.dxil";
    return std::make_unique<Renderer>(0, *s.take(), kernels, 32, 16);
}

}  // namespace

TEST(ViewportBackends, ProbeFsrFailureAndRelease) {
    auto renderer = smallRenderer();
    std::vector<std::string> lines;
    std::mutex mutex;
    log_stream::setTee([&](std::string_view line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.emplace_back(line);
    });
    resetDlssProbeForTests();
    {
        ViewportBackends backends(*renderer);
        // The own denoiser chosen: DLSS-RR is not asked for.
        setViewportDenoiserChoice(2, 3);
        EXPECT_FALSE(backends.dlssAvailable());
        setViewportDenoiserChoice(1, 3);
        ASSERT_TRUE(backends.dlssAvailable());
        DlssRenderSize size;
        EXPECT_FALSE(backends.ensureDlss(32, 16, size));
        EXPECT_FALSE(backends.ensureDlss(32, 16, size));  // probed once
        EXPECT_EQ(dlssRayReconstructionStatusText(), "not an NVIDIA adapter");
        EXPECT_EQ(dlssRayReconstructionState(), 0);

        std::ostringstream err;
        std::streambuf* old = std::cerr.rdbuf(err.rdbuf());
        const bool first = backends.ensureFsr(), second = backends.ensureFsr();
        std::cerr.rdbuf(old);
        EXPECT_FALSE(first);
        EXPECT_FALSE(second);
        EXPECT_TRUE(backends.fsrFailed());
        EXPECT_EQ(err.str(), "FSR3 unavailable, using the bilinear upscale: ffxGetInterfaceDX12 failed (FfxErrorCode "
                             "0x8000000d)\n");
        backends.releaseAfterDeviceLoss();
        EXPECT_EQ(backends.dlss().state().feature, nullptr);
    }
    log_stream::setTee({});
    int probes = 0;
    for (const std::string& line : lines) probes += line.rfind("DLSS PROBE rr=0 fg=0 ngx_init=0 reason=\"not an NVIDIA adapter\"", 0) == 0;
    EXPECT_EQ(probes, 1);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "DLSS-RR unavailable: not an NVIDIA adapter"), lines.end());
    resetViewportDenoiserChoiceForTests();
    resetDlssProbeForTests();
}

// The studio's hand-over: the own denoiser is switched on; with DLSS-RR found unavailable by
// the probe nothing more is set up and no timing line is written.
TEST(ViewportBackends, ViewportFeaturesSwitchTheOwnDenoiserOn) {
    auto renderer = smallRenderer();
    resetDlssProbeForTests();
    setViewportDenoiserChoice(1, 3);
    std::vector<std::string> lines;
    std::mutex mutex;
    log_stream::setTee([&](std::string_view line) {
        std::lock_guard<std::mutex> lock(mutex);
        if (line.rfind("HW2 VIEWPORT FEATURES", 0) == 0) lines.emplace_back(line);
    });
    {
        ViewportBackends backends(*renderer);
        // Not probed yet: the set-up probes, finds no DLSS-RR and says so in its line.
        backends.prepareViewportFeatures({});
        EXPECT_TRUE(renderer->nrdOn());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("HW2 VIEWPORT FEATURES dlss_rr=0 frame_generation=0 ms=", 0), 0u) << lines[0];
        // Probed unavailable: nothing more is set up.
        backends.prepareViewportFeatures({});
        EXPECT_EQ(lines.size(), 1u);
    }
    log_stream::setTee({});
    resetViewportDenoiserChoiceForTests();
    resetDlssProbeForTests();
}

// Frame generation's per-frame decision: off unless asked for, and unsupported on this
// platform's runtime; the frame is then presented directly.
TEST(ViewportBackends, FrameGenerationIsDecidedPerFrame) {
    auto renderer = smallRenderer();
    renderer->setViewportSession(true);
    ViewportBackends backends(*renderer);
    FrameGenerationRequest request;
    request.dlss = true;
    request.moving = true;
    EXPECT_FALSE(backends.runFrameGeneration(request));
    EXPECT_EQ(backends.frameGenerationState(), "off");
    backends.setFrameGenerationMode({2, 0});
    EXPECT_FALSE(backends.runFrameGeneration(request));
    EXPECT_EQ(backends.frameGenerationState(), "unsupported");
}
