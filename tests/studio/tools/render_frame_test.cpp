// The render frame overlay and the composition guides as pixel tables: the mask outside the
// output's aspect, the dashed frame, the guides' lines, dashes and colours, and the field of
// view that widens the viewport camera to the frame.

#include "studio/tools/composition_guides.h"
#include "studio/tools/render_frame.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr std::uint32_t kMask = 120u << 24, kBorder = 0xFFE87D0Du;

std::uint32_t at(const std::vector<std::uint32_t>& px, int w, int x, int y) { return px[static_cast<std::size_t>(y) * w + x]; }

studio::RenderFrameOverlay overlay(std::uint32_t ow, std::uint32_t oh, bool visible, int guides = 0) {
    studio::RenderFrameOverlay o;
    o.width = 1600;
    o.height = 900;
    o.outputWidth = ow;
    o.outputHeight = oh;
    o.visible = visible;
    o.guides = guides;
    return o;
}

}  // namespace

TEST(RenderFrameGeometry, FitsLetterboxesAndPillarboxes) {
    const struct {
        double aspect;
        bool full;
        wl::Rect expected;
    } cases[] = {
        {1920.0 / 1080, true, {0, 0, 1600, 900}},      // equal within 0.5 %
        {1.0, true, {350, 0, 1250, 900}},              // pillarbox
        {1.0, false, {0, 0, 1600, 900}},               // letterbox only: not wider
        {3.0, true, {0, 183, 1600, 716}},              // 1600 x 533
    };
    for (const auto& c : cases) {
        wl::Rect r = studio::fitOutputRect(1600, 900, c.aspect, c.full);
        EXPECT_EQ(r.left, c.expected.left) << c.aspect;
        EXPECT_EQ(r.top, c.expected.top) << c.aspect;
        EXPECT_EQ(r.right, c.expected.right) << c.aspect;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.aspect;
    }
    wl::Rect half = studio::scaleRectAboutCenter({350, 0, 1250, 900}, 1600, 900, 0.5);
    EXPECT_EQ(half.left, 575);
    EXPECT_EQ(half.top, 225);
    EXPECT_EQ(half.width(), 450);
    EXPECT_EQ(half.height(), 450);
}

TEST(RenderFrameOverlayPixels, MasksOutsideTheSquareAndDrawsADashedFrame) {
    std::vector<std::uint32_t> px = studio::paintRenderFrameOverlay(overlay(1000, 1000, true));
    ASSERT_EQ(px.size(), 1600u * 900u);
    EXPECT_EQ(at(px, 1600, 100, 450), kMask);    // left strip
    EXPECT_EQ(at(px, 1600, 1400, 450), kMask);   // right strip
    EXPECT_EQ(at(px, 1600, 800, 450), 0u);       // inside the frame
    // Frame edges two pixels thick, dashes of 9 and gaps of 5 from the frame's corner.
    EXPECT_EQ(at(px, 1600, 350, 300), kBorder);
    EXPECT_EQ(at(px, 1600, 351, 300), kBorder);
    EXPECT_EQ(at(px, 1600, 1249, 300), kBorder);
    EXPECT_EQ(at(px, 1600, 352, 300), 0u);
    EXPECT_EQ(at(px, 1600, 350, 0 + 9), 0u);  // first gap of the left edge
    EXPECT_EQ(at(px, 1600, 350, 14), kBorder);
    // The size label's box is opaque in the top-left corner of the frame.
    EXPECT_EQ(at(px, 1600, 358, 8) >> 24, 0xFFu);
}

TEST(RenderFrameOverlayPixels, FrameOffKeepsGuidesInTheLetterboxedOutputWithoutMask) {
    std::vector<std::uint32_t> px = studio::paintRenderFrameOverlay(overlay(1000, 1000, false, 8));
    std::uint32_t white75 = studio::guidePixel(0, 2);
    EXPECT_EQ(white75, 0xBFBFBFBFu);
    // The centre cross of the whole viewport (the output is not wider than it).
    EXPECT_EQ(at(px, 1600, 800, 450), white75);
    EXPECT_EQ(at(px, 1600, 100, 450), 0u);
    EXPECT_EQ(at(px, 1600, 0, 0), 0u);
}

TEST(RenderFrameOverlayPixels, EqualAspectsAndTinyViewportsNeedNoMask) {
    std::vector<std::uint32_t> px = studio::paintRenderFrameOverlay(overlay(1920, 1080, true));
    EXPECT_EQ(at(px, 1600, 800, 450), 0u);
    studio::RenderFrameOverlay tiny = overlay(1000, 1000, true);
    tiny.width = 7;
    EXPECT_TRUE(studio::paintRenderFrameOverlay(tiny).empty());
}

TEST(RenderFrameOverlayPixels, ARegionDimsTheRestOfTheFrameAndCarriesItsLabel) {
    studio::RenderFrameOverlay o = overlay(1600, 900, false);
    o.region = wl::Rect{400, 200, 800, 500};
    std::vector<std::uint32_t> px = studio::paintRenderFrameOverlay(o);
    EXPECT_EQ(at(px, 1600, 100, 100), 80u << 24);
    EXPECT_EQ(at(px, 1600, 600, 400), 0u);
    EXPECT_EQ(at(px, 1600, 400, 350), kBorder);
    EXPECT_EQ(at(px, 1600, 404, 204) >> 24, 0xFFu);  // the "Region" label
}

TEST(RenderFrameOverlayPixels, CompositingBlendsPremultipliedPixels) {
    std::vector<std::uint32_t> picture{0x00FFFFFF, 0x00FFFFFF, 0x00204060};
    studio::compositeOverlay(picture, {0u, kMask, 0xFF0D7DE8u & 0xFFFFFFFFu});
    EXPECT_EQ(picture[0], 0x00FFFFFFu);
    EXPECT_EQ(picture[1], 0x00878787u);  // white under black at 120/255
    EXPECT_EQ(picture[2], 0x000D7DE8u);
}

TEST(CompositionGuides, LinesFollowTheFrame) {
    // 900 x 900 frame: safe frames inset 31.5 (solid) and 45 (dashed).
    std::vector<studio::GuideLine> safe = studio::guideLines(0, 0, 900, 900, 4);
    ASSERT_EQ(safe.size(), 8u);
    EXPECT_FLOAT_EQ(safe[0].x0, 31.5f);
    EXPECT_FLOAT_EQ(safe[0].y0, 31.5f);
    EXPECT_FALSE(safe[0].dashed);
    EXPECT_FLOAT_EQ(safe[4].x0, 45.0f);
    EXPECT_TRUE(safe[4].dashed);
    EXPECT_FLOAT_EQ(safe[6].x0, 855.0f);  // bottom edge right to left
    EXPECT_EQ(studio::guideLines(0, 0, 900, 900, 1 | 2 | 8 | 16).size(), 4u + 4u + 2u + 2u);
    EXPECT_TRUE(studio::guideLines(0, 0, 0, 900, 31).empty());
    std::vector<studio::GuideLine> thirds = studio::guideLines(10, 20, 310, 320, 1);
    EXPECT_FLOAT_EQ(thirds[0].x0, 10 + 300 * 0.33333334f);
    EXPECT_FLOAT_EQ(thirds[3].y0, 20 + 300 * 0.6666667f);
}

TEST(CompositionGuides, RasterisedLinesHaveTheScalesThicknessAndDashes) {
    const int w = 64, h = 8;
    std::vector<std::uint32_t> px(w * h, 0);
    studio::drawGuideLine(px.data(), w, h, {0, 2, 63, 2, true}, 1u, 2.0f);
    // Scale 2: two pixels thick, dashes of 12 and gaps of 8.
    for (int x = 0; x < w; ++x) {
        bool on = x % 20 < 12;
        EXPECT_EQ(px[static_cast<std::size_t>(2 * w + x)], on ? 1u : 0u) << x;
        EXPECT_EQ(px[static_cast<std::size_t>(3 * w + x)], on ? 1u : 0u) << x;
        EXPECT_EQ(px[static_cast<std::size_t>(4 * w + x)], 0u) << x;
    }
    // Pixels outside the image are skipped.
    studio::drawGuideLine(px.data(), w, h, {-10, -10, 100, 100, false}, 2u, 1.0f);
    EXPECT_EQ(px[0], 2u);
}

TEST(ViewportFraming, TheFieldOfViewWidensToTheFrame) {
    LightingSettings s;
    s[10] = 60.0f;
    LightingSettings square = s;
    studio::frameLightingSettings(square, 0, 1.0, 16.0 / 9.0, 1.0);
    double expected = std::tan(60.0 * M_PI / 360.0) * 16.0 / 9.0;
    EXPECT_NEAR(std::tan(square[10] * M_PI / 360.0), expected, 1e-5);
    LightingSettings wide = s;
    studio::frameLightingSettings(wide, 0, 3.0, 16.0 / 9.0, 1.0);
    EXPECT_FLOAT_EQ(wide[10], 60.0f);
    LightingSettings zoomed = s;
    studio::frameLightingSettings(zoomed, 0, 16.0 / 9.0, 16.0 / 9.0, 0.5);
    EXPECT_NEAR(std::tan(zoomed[10] * M_PI / 360.0), std::tan(60.0 * M_PI / 360.0) * 2.0, 1e-5);
    LightingSettings panorama = s;
    studio::frameLightingSettings(panorama, 2, 1.0, 16.0 / 9.0, 1.0);
    EXPECT_FLOAT_EQ(panorama[103], 5.0f);
    EXPECT_FLOAT_EQ(panorama[10], 60.0f);
}
