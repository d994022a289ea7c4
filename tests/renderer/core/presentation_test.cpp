// Presentation of a renderer in a window through the software device's swap chains.
#include "renderer/renderer.h"
#include "support/tiny_scene.h"

#include "renderer/frame_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "app/process/log_stream.h"
#include "renderer/core/render_switches.h"
#include "support/log_capture.h"

namespace {

const std::filesystem::path kKernels = HALCYTE_KERNEL_BUILD_DIR;

std::unique_ptr<Asset> oneQuad() {
    tiny_scene::Builder s;
    s.place(s.quad(1), tiny_scene::translation(0, 0, -3));
    return s.take();
}

using LogCapture = test_support::LogCapture;

}  // namespace

TEST(Presentation, AWindowGetsItsSwapChainAndPresentsTheRayOutput) {
    std::atomic<std::uint64_t> shownWindow{0};
    std::atomic<std::uint32_t> shownWidth{0}, centreGrey{0}, cornerGrey{0};
    // The quad catches a faint bounce of the background, so its pixels depend on the sample
    // stream: pin the legacy one, which does not wait on background-compiled kernels (the
    // Sobol kernels arrive only once earlier renderers of this process started the warm-up).
    const int samplerWas = samplerMode();
    setSamplerMode(0);
    sgpu::setPresentSink([&](const sgpu::PresentedImage& image) {
        shownWindow = image.window;
        shownWidth = image.width;
        centreGrey = image.pixels[((image.height / 2) * image.width + image.width / 2) * 4];
        cornerGrey = image.pixels[0];
    });
    LogCapture log;
    {
        Renderer r(42, *oneQuad(), kKernels / "ray.dxil", 32, 16);
        EXPECT_TRUE(r.hasPresentation());
        EXPECT_FALSE(r.compositionActive());
        EXPECT_FALSE(r.setCompositionOpacity(0.5f));
        // A wide view: the quad three units away covers only the middle of the image, around
        // it the grey background (0.25, sRGB-encoded by the post stage); the quad, unlit, is black at
        // its centre.
        const LightingSettings grey = frame_test::greyBackground(120, 32, 16);
        frame_test::traceFrame(r, {0, 0, 0}, {0, 0, -1}, {0, 1, 0}, 120, &grey);
        r.waitIdle();
        EXPECT_EQ(shownWindow.load(), 42u);
        EXPECT_EQ(shownWidth.load(), 32u);
        EXPECT_EQ(centreGrey.load(), 0u);
        EXPECT_NEAR(cornerGrey.load(), 255.0 * (1.055 * std::pow(0.25, 1 / 2.4) - 0.055), 2.0);

        EXPECT_TRUE(r.resizeOutput(64, 32));
        frame_test::traceFrame(r);
        r.waitIdle();
        EXPECT_EQ(shownWidth.load(), 64u);

        r.attachPresentation(42);  // already presenting: nothing
        r.releasePresentation();
        EXPECT_FALSE(r.hasPresentation());
        r.attachPresentation(43);
        EXPECT_TRUE(r.hasPresentation());
    }
    sgpu::setPresentSink(nullptr);
    setSamplerMode(samplerWas);
    std::vector<std::string> present;
    for (const auto& l : log.lines())
        if (l.rfind("PRESENT MODE", 0) == 0 || l.rfind("FL2", 0) == 0) present.push_back(l);
    // The constructor's presentation, then the attached one with its own line.
    EXPECT_EQ(present, (std::vector<std::string>{"PRESENT MODE window", "PRESENT MODE window", "FL2 PRESENTATION attached"}));
}

TEST(Presentation, CompositionPresentsAsALayerWithItsOwnOpacity) {
    ::setenv("HALCYTE_PRESENT_MODE", "Composition", 1);
    ::setenv("HALCYTE_PRESENT_VARIANT", "CLIP", 1);
    EXPECT_EQ(presentMode(), 1);
    LogCapture log;
    {
        Renderer r(7, *oneQuad(), kKernels / "ray.dxil", 16, 16);
        EXPECT_TRUE(r.hasPresentation());
        EXPECT_TRUE(r.compositionActive());
        EXPECT_EQ(r.compositionVariant(), 2);
        EXPECT_EQ(r.compositionOpacity(), 1.0f);
        EXPECT_TRUE(r.setCompositionOpacity(0.25f));
        EXPECT_EQ(r.compositionOpacity(), 0.25f);
    }
    std::vector<std::string> present;
    for (const auto& l : log.lines())
        if (l.rfind("PRESENT MODE", 0) == 0) present.push_back(l);
    EXPECT_EQ(present, std::vector<std::string>{"PRESENT MODE composition variant=clip"});
    ::setenv("HALCYTE_PRESENT_MODE", "compositor", 1);
    setDefaultPresentMode(0);
    EXPECT_EQ(presentMode(), 0);
    ::unsetenv("HALCYTE_PRESENT_MODE");
    ::unsetenv("HALCYTE_PRESENT_VARIANT");
}
