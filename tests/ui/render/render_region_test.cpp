// The render region: drags turned into regions, the region in viewport and render pixels,
// its texts, and the drawing, applying and job hand-over through the module's state.

#include "ui/render/render_region.h"

#include "platform/wl/backend.h"
#include "platform/wl/window.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

namespace rr = render_region;

// Leaves crop at its default, which the tests below rely on as false; a test that needs cropping
// sets it through the menu command or the drag's last argument.
RenderRegion region(float x0, float y0, float x1, float y1) {
    RenderRegion r;
    r.x0 = x0, r.y0 = y0, r.x1 = x1, r.y1 = y1;
    return r;
}

// Builds the mouse position the way the window messages carry it: y in the upper 16 bits, x in the
// lower. Going through uint16_t matters for negative coordinates, because a sign-extended x of -1
// would otherwise fill y's half with ones. For (200, 300) the result is 300 * 65536 + 200 =
// 19661000.
std::intptr_t packed(int x, int y) {
    return static_cast<std::intptr_t>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16) |
                                      static_cast<std::uint16_t>(x));
}

TEST(RenderRegion, DragsBecomeClampedNormalisedRegions) {
    struct Case {
        // The drag's start and end in pixels of the frame, then the frame's width and height.
        int sx, sy, ex, ey, w, h;
        // Empty when the drag is to be refused and no region made.
        std::optional<RenderRegion> expected;
    } cases[] = {
        {100, 50, 300, 150, 400, 200, region(0.25f, 0.25f, 0.75f, 0.75f)},
        {300, 150, 100, 50, 400, 200, region(0.25f, 0.25f, 0.75f, 0.75f)},  // drawn from the other corner
        {-50, -20, 200, 500, 400, 200, region(0.0f, 0.0f, 0.5f, 1.0f)},      // outside the frame: clamped
        {100, 50, 103, 150, 400, 200, std::nullopt},                        // 3 pixels wide
        {100, 50, 300, 53, 400, 200, std::nullopt},                         // 3 pixels high
        {100, 50, 104, 54, 400, 200, region(0.25f, 0.25f, 0.26f, 0.27f)},   // 4 pixels is enough
        {-90, 10, -10, 80, 400, 200, std::nullopt},                         // wholly left: empty after clamping
        {0, 0, 100, 100, 0, 200, std::nullopt},
    };
    // Each edge is the clamped pixel divided by the frame size: 100 / 400 = 0.25 and 150 / 200 =
    // 0.75. The drag from -90 to -10 is 80 pixels wide as drawn, so a check on the raw size alone
    // would let it through; it has to fail after clamping. A frame of width 0 gives no region, as
    // there is nothing to divide by.
    for (const Case& c : cases) {
        const auto r = rr::makeRegionFromDrag(c.sx, c.sy, c.ex, c.ey, c.w, c.h, false);
        // Has to stop the test on a mismatch: the check of r below is the only guard for
        // dereferencing both optionals.
        ASSERT_EQ(r.has_value(), c.expected.has_value()) << c.sx << "," << c.sy << " " << c.ex << "," << c.ey;
        if (r) {
            EXPECT_EQ(*r, *c.expected);
        }
    }
    // The last argument is carried into the region's crop flag.
    EXPECT_TRUE(rr::makeRegionFromDrag(0, 0, 10, 10, 100, 100, true)->crop);
}

TEST(RenderRegion, FrameRegionsMapToRenderPixelsNeverEmpty) {
    struct Case {
        RenderRegion r;
        // Where the frame lies in the viewport, in viewport pixels.
        wl::Rect frame;
        // Viewport size in its own pixels; W and H below are the size of the rendered image, which
        // may differ.
        int cw, ch;
        std::uint32_t W, H;
        rr::RegionPixels expected;
    } cases[] = {
        // The frame fills the viewport: the render pixels are the region's share.
        {region(0.25f, 0.25f, 0.75f, 0.75f), {0, 0, 960, 540}, 960, 540, 960, 540, {240, 135, 720, 405, true}},
        // A half-size render of the same viewport.
        {region(0.25f, 0.25f, 0.75f, 0.75f), {0, 0, 960, 540}, 960, 540, 480, 270, {120, 67, 360, 203, true}},
        // A 16:9 frame letterboxed in a 4:3 viewport: the region sits inside the bands.
        {region(0.0f, 0.0f, 1.0f, 1.0f), {0, 60, 800, 510}, 800, 600, 800, 600, {0, 60, 800, 510, true}},
        // Narrower than one render pixel: one pixel wide, inside the image.
        {region(0.5f, 0.5f, 0.503f, 0.75f), {0, 0, 1000, 1000}, 1000, 1000, 100, 100, {50, 50, 51, 75, true}},
        {region(0.998f, 0.5f, 1.0f, 0.75f), {0, 0, 1000, 1000}, 1000, 1000, 100, 100, {99, 50, 100, 75, true}},
        // No viewport area.
        {region(0.25f, 0.25f, 0.75f, 0.75f), {0, 0, 0, 0}, 0, 540, 960, 540, {}},
    };
    // Low edges round down and high edges round up, so a partly covered pixel is included. In the
    // half-size case the top is 135 * 270 / 540 = 67.5, giving 67, and the bottom 202.5, giving
    // 203. At the right border 99.8 has to become 99: rounded to 100 the region would start
    // outside the image and be empty.
    for (const Case& c : cases) {
        const rr::RegionPixels p = rr::regionPixelsFor(c.r, c.frame, c.cw, c.ch, c.W, c.H);
        EXPECT_EQ(p, c.expected) << p.left << "," << p.top << "," << p.right << "," << p.bottom;
    }
    // Unlike the render pixels, the rectangle in the frame rounds to nearest with halves going up:
    // 10 + 0.125 * 100 = 22.5 becomes 23 and 20 + 0.0625 * 200 = 32.5 becomes 33. The fractions
    // are exact in binary, so these are true ties.
    EXPECT_EQ(rr::regionRectInFrame({10, 20, 110, 220}, region(0.125f, 0.0625f, 0.875f, 1.0f)),
              (wl::Rect{23, 33, 98, 220}));
}

TEST(RenderRegion, TextsFollowTheFinalRenderOptions) {
    // Width 0.75 - 0.25 gives the 50% and height 0.4 - 0.1 the 30% in the texts.
    const RenderRegion r = region(0.25f, 0.1f, 0.75f, 0.4f);
    const std::string head = "Region set in the viewport: 50% \xC3\x97 30% of the frame. The viewport renders only inside it";
    // The two flags are whether final renders use the region and whether they crop to it. With the
    // first one off, the crop flag has no influence on the text.
    EXPECT_EQ(rr::regionSetMessage(r, "in the viewport", true, false),
              head + "; final renders use it too (full-size image, black outside the region).");
    EXPECT_EQ(rr::regionSetMessage(r, "in the viewport", true, true), head + "; final renders use it too, cropped to the region.");
    EXPECT_EQ(rr::regionSetMessage(r, "in the viewport", false, true),
              head + "; final renders ignore it (Region menu: Use the region for final renders is off).");
    EXPECT_EQ(rr::regionSetLogLine(r), "REGION SET 0.25,0.1,0.75,0.4");
    // The literal is split before 30% because a hex escape takes every hex digit that follows;
    // unsplit, the digits 3 and 0 would join the escape.
    EXPECT_EQ(rr::regionSummaryFor(r, true, false), " \xC2\xB7 region 50%\xC3\x97" "30%");
    EXPECT_EQ(rr::regionSummaryFor(r, true, true), " \xC2\xB7 region 50%\xC3\x97" "30% (crop)");
    EXPECT_EQ(rr::regionSummaryFor(r, false, true), "");
    EXPECT_EQ(rr::regionSummaryFor(std::nullopt, true, true), "");
}

// The module's state with a headless viewport of 800 x 600 whose frame is letterboxed.
struct Fixture {
    wl::WindowHandle viewport = 0;
    std::string status;
    // idleLeft counts how often the module asked the host to leave the idle state at the sample
    // limit.
    int idleLeft = 0, overlays = 0;
    // The backend must be chosen before the window is created, and the host is in place before the
    // state is reset.
    Fixture() {
        wl::useHeadlessBackend({0, 0, 1920, 1080});
        viewport = wl::createWindow([](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
            return wl::defWindowProc(h, m, wp, lp);
        });
        wl::setWindowPos(viewport, 0, 0, 800, 600, wl::SWP_NOZORDER);
        rr::Host h;
        h.viewport = [this] { return viewport; };
        // The frame is 800 x 450 in a viewport 600 high, which leaves bands of 75 pixels above and
        // below. Every y expected in the drag test includes that offset.
        h.renderFrameRect = [] { return wl::Rect{0, 75, 800, 525}; };
        h.statusMessage = [this](const std::string& text) { status = text; };
        h.leaveSampleLimitIdle = [this] { ++idleLeft; };
        h.refreshOverlay = [this] { ++overlays; };
        rr::setHost(h);
        rr::resetState();
    }
    // The host's callbacks hold this fixture's address, so they are taken out before the object
    // goes away.
    ~Fixture() {
        rr::setHost({});
        rr::resetState();
        wl::destroyWindow(viewport);
    }
    // Works only in drawing mode: outside it finishRegionDrag returns false and the expectations
    // here fail.
    void drag(int x0, int y0, int x1, int y1) {
        EXPECT_TRUE(rr::finishRegionDrag(viewport, wl::WM_LBUTTONDOWN, packed(x0, y0)));
        EXPECT_TRUE(rr::finishRegionDrag(viewport, wl::WM_MOUSEMOVE, packed(x1, y1)));
        EXPECT_TRUE(rr::finishRegionDrag(viewport, wl::WM_LBUTTONUP, packed(x1, y1)));
    }
};

TEST(RenderRegion, ADragInDrawingModeSetsTheRegionOfTheFrame) {
    Fixture f;
    // The return value tells whether the message was consumed; outside drawing mode a click stays
    // available to the viewport's other uses.
    EXPECT_FALSE(rr::finishRegionDrag(f.viewport, wl::WM_LBUTTONDOWN, packed(10, 10))) << "not drawing";
    EXPECT_FALSE(rr::cancelRegionDrawing());
    ASSERT_TRUE(rr::handleRegionMenuCommand(2971));
    EXPECT_EQ(f.status, "Drag a rectangle in the viewport to render only that region (Esc cancels).");
    EXPECT_EQ(rr::regionButtonText(), "Region: draw \xE2\x96\xBE");
    // Pressed at the lower right and moved to the upper left, so the overlay and the region both
    // have to sort their corners.
    EXPECT_TRUE(rr::finishRegionDrag(f.viewport, wl::WM_LBUTTONDOWN, packed(200, 300)));
    EXPECT_TRUE(rr::finishRegionDrag(f.viewport, wl::WM_MOUSEMOVE, packed(100, 150)));
    wl::Rect rect{};
    bool dragging = false;
    ASSERT_TRUE(rr::regionOverlayRect({0, 75, 800, 525}, rect, dragging));
    EXPECT_TRUE(dragging);
    EXPECT_EQ(rect, (wl::Rect{100, 150, 200, 300}));
    EXPECT_TRUE(rr::finishRegionDrag(f.viewport, wl::WM_LBUTTONUP, packed(100, 150)));
    ASSERT_TRUE(rr::currentRegion());
    // Measured in the frame, not the viewport: x is 100 / 800 and 200 / 800, y is (150 - 75) / 450
    // and (300 - 75) / 450.
    EXPECT_EQ(*rr::currentRegion(), region(0.125f, 75.0f / 450, 0.25f, 0.5f));
    EXPECT_FALSE(rr::isDrawingRegion());
    EXPECT_EQ(rr::regionButtonText(), "Region \xE2\x9C\x93 \xE2\x96\xBE");
    EXPECT_EQ(f.idleLeft, 1);
    // The rectangle now comes from the stored region instead of the drag, and has to land on the
    // same pixels again.
    ASSERT_TRUE(rr::regionOverlayRect({0, 75, 800, 525}, rect, dragging));
    EXPECT_FALSE(dragging);
    EXPECT_EQ(rect, (wl::Rect{100, 150, 200, 300}));
    // The viewport's 800 x 600 renders at 400 x 300.
    EXPECT_EQ(rr::viewportRegionPixels(400, 300), (rr::RegionPixels{50, 75, 100, 150, true}));

    // A 3-pixel drag keeps the region and ends drawing mode.
    rr::handleRegionMenuCommand(2971);
    f.drag(300, 300, 303, 400);
    EXPECT_EQ(f.status, "Region not changed (drag a rectangle).");
    EXPECT_FALSE(rr::isDrawingRegion());
    EXPECT_EQ(*rr::currentRegion(), region(0.125f, 75.0f / 450, 0.25f, 0.5f));

    // Esc in drawing mode (and in a drag) cancels.
    rr::handleRegionMenuCommand(2971);
    EXPECT_TRUE(rr::finishRegionDrag(f.viewport, wl::WM_LBUTTONDOWN, packed(10, 100)));
    EXPECT_TRUE(rr::cancelRegionDrawing());
    EXPECT_EQ(f.status, "Region drawing canceled.");
    // Canceling also forgets the pressed button, so the release that still arrives is not consumed
    // and cannot set a region.
    EXPECT_FALSE(rr::finishRegionDrag(f.viewport, wl::WM_LBUTTONUP, packed(700, 500)));

    rr::handleRegionMenuCommand(2972);
    EXPECT_FALSE(rr::currentRegion());
    EXPECT_EQ(f.status, "Region cleared: full frame.");
    EXPECT_FALSE(rr::viewportRegionPixels(400, 300).present);
}

TEST(RenderRegion, FinalRenderJobsTakeTheRegionWhileTheOptionIsOn) {
    Fixture f;
    rr::applyRenderRegion(region(0.25f, 0.25f, 0.75f, 0.75f), "in the viewport");
    RenderJobSpec job;
    rr::applyRegionToJobSpec(job);
    ASSERT_TRUE(job.region);
    EXPECT_FALSE(job.region->crop);
    rr::handleRegionMenuCommand(2974);
    EXPECT_EQ(f.status, "Final renders output only the region (cropped image).");
    // The job already holds the uncropped region from the first call. While the option is on,
    // applying again brings its crop flag up to date.
    rr::applyRegionToJobSpec(job);
    EXPECT_TRUE(job.region->crop);
    EXPECT_EQ(rr::regionSummaryText(), " \xC2\xB7 region 50%\xC3\x97" "50% (crop)");

    rr::handleRegionMenuCommand(2973);
    EXPECT_EQ(f.status, "Final renders ignore the region (full frame).");
    EXPECT_EQ(rr::regionSummaryText(), "");
    RenderJobSpec own;
    own.region = region(0, 0, 0.5f, 0.5f);
    // With the option off the job's region is left alone rather than cleared.
    rr::applyRegionToJobSpec(own);
    EXPECT_EQ(*own.region, region(0, 0, 0.5f, 0.5f)) << "a job keeps the region it had";
    rr::handleRegionMenuCommand(2973);
    EXPECT_EQ(f.status, "Final renders use the region (full-size image, black outside it).") << "even while cropping";

    EXPECT_FALSE(rr::takeRenderHistoryRequest());
    rr::handleRegionMenuCommand(2975);
    // Reading the request also clears it, so one menu command is answered once.
    EXPECT_TRUE(rr::takeRenderHistoryRequest());
    EXPECT_FALSE(rr::takeRenderHistoryRequest());
    // False marks a command that does not belong to this menu.
    EXPECT_FALSE(rr::handleRegionMenuCommand(2976));
}


TEST(RenderRegion, OnlyExactlyZeroKeepsTheIdleViewportResting) {
    struct Case {
        const char* value;  // null: unset
        // Expected number of calls to leaveSampleLimitIdle after one region is applied.
        int resumed;
    } cases[] = {{nullptr, 1}, {"00", 1}, {"false", 1}, {"0", 0}};
    for (const Case& c : cases) {
        // The variable has to be in place before the fixture is built, since its constructor
        // resets the state.
        if (c.value) ::setenv("HALCYTE_REGION_RESUME", c.value, 1);
        else ::unsetenv("HALCYTE_REGION_RESUME");
        Fixture f;  // a fresh state reads the switch again
        rr::applyRenderRegion(region(0.1f, 0.1f, 0.9f, 0.9f), "in the viewport");
        EXPECT_EQ(f.idleLeft, c.resumed) << (c.value ? c.value : "unset");
    }
    ::unsetenv("HALCYTE_REGION_RESUME");
}

}  // namespace
