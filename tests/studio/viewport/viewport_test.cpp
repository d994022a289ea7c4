// The viewport's camera control through injected input, and its layers as pixels.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/wl/backend.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "studio/session/shell.h"
#include "studio/session/state.h"
#include "studio/viewport/camera.h"
#include "studio/viewport/window.h"

namespace {

// Injects mouse and key input into a headless studio window and checks what the viewport's window
// procedure makes of it in the live camera and the demo orbit. Injected input takes effect once
// this loop has drained the message queue, so the tests pump before they read the state. The layer
// test needs no window: it calls the compositing function directly and compares packed pixels.
void pump() {
    wl::Message m;
    while (wl::peekMessage(m, true)) {
        wl::translateMessage(m);
        wl::dispatchMessage(m);
    }
}

class ViewportInput : public ::testing::Test {
protected:
    void SetUp() override {
        wl::useHeadlessBackend();
        shell_ = makePlainStudioShell(320, 180);
        viewport_ = shell_->build(StudioProject{}, 1, viewport_window::viewportWndProc);
        wl::showWindow(shell_->rootWindow(), wl::SW_SHOWNORMAL);
        // Injected mouse positions are in screen coordinates, so the tests give theirs as offsets
        // from this point inside the viewport.
        origin_ = wl::clientToScreen(viewport_, {100, 80});
        session_state::liveCamera() = CameraState{};
        session_state::stopDemoOrbit();
    }
    // Destroying the shell can leave messages behind; they are drained here, and the input state
    // is reset so that no button, key or focus carries over to the next test.
    void TearDown() override { shell_->destroy(); pump(); wl::resetInputState(); }
    wl::Point at(int dx, int dy) const { return {origin_.x + dx, origin_.y + dy}; }

    std::unique_ptr<StudioShell> shell_;
    wl::WindowHandle viewport_ = 0;
    wl::Point origin_{};
};

}  // namespace

TEST_F(ViewportInput, WheelStepsDollyWithinTheirBounds) {
    struct Case { float before; int delta; float after; };
    // One notch out divides by 0.88 and one notch in multiplies by it. 1.05 × 0.88 = 0.924 stops
    // at 1, and 300 stays where it is instead of reaching 340.9. A start at 5000 comes back to
    // 4000, so the outer bound depends on where the step begins.
    for (const Case c : {Case{150, -120, 150 / 0.88f}, Case{300, -120, 300}, Case{1.05f, 120, 1}, Case{5000, -120, 4000}}) {
        session_state::liveCamera().distance = c.before;
        wl::injectMouse(wl::WM_MOUSEWHEEL, at(0, 0), c.delta);
        pump();
        EXPECT_NEAR(session_state::liveCamera().distance, c.after, 1e-3f) << c.before << " " << c.delta;
    }
    EXPECT_NEAR(150 / 0.88f, 170.45f, 0.01f);
}

TEST_F(ViewportInput, AnOrbitDragTurnsByTheRateOfItsDistanceAndStopsTheDemoOrbit) {
    CameraState& camera = session_state::liveCamera();
    camera.distance = 100;
    camera.azimuth = 0;
    camera.elevation = 1.44f;
    session_state::startDemoOrbit();
    // Without the capture a move changes nothing and keeps the orbit.
    wl::injectMouse(wl::WM_MOUSEMOVE, at(30, 0));
    pump();
    EXPECT_EQ(camera.azimuth, 0.0f);
    EXPECT_TRUE(session_state::demoOrbit().running);
    // Brings the pointer back from the earlier move, so the drag is measured from this point.
    wl::injectMouse(wl::WM_MOUSEMOVE, at(0, 0));
    wl::injectMouse(wl::WM_LBUTTONDOWN, at(0, 0));
    wl::injectMouse(wl::WM_MOUSEMOVE, at(-10, 100));
    wl::injectMouse(wl::WM_LBUTTONUP, at(-10, 100));
    pump();
    EXPECT_NEAR(camera.azimuth, 10 * 0.0003f, 1e-7f);
    // 1.44 + 100 × 0.0003 would be 1.47; the elevation stops at 1.45.
    EXPECT_EQ(camera.elevation, 1.45f);
    EXPECT_FALSE(session_state::demoOrbit().running);
    EXPECT_EQ(viewport_camera::orbitRate(5), 0.006f);
    // A negative distance gives the same rate as its positive value, here that of the drag above.
    EXPECT_FLOAT_EQ(viewport_camera::orbitRate(-100), 0.0003f);
    CameraState low;
    low.elevation = -1.4f;
    low.distance = 3;
    // From y = 100 up to 0, the reverse of the drag above, so the elevation falls to its lower
    // bound.
    viewport_camera::orbitStep(low, 0, 100, 0, 0);
    EXPECT_EQ(low.elevation, -1.45f);
}

TEST_F(ViewportInput, KeysStartAndStopTheDemoOrbit) {
    // Key strokes go to the window with the focus, so the viewport needs it first.
    wl::setFocus(viewport_);
    wl::injectKeyStroke('B');
    pump();
    EXPECT_TRUE(session_state::demoOrbit().running);
    wl::injectKeyStroke('H');
    pump();
    EXPECT_FALSE(session_state::demoOrbit().running);
    session_state::startDemoOrbit();
    wl::postMessage(viewport_, viewport_window::kStopOrbitMessage, 0, 0);
    pump();
    EXPECT_FALSE(session_state::demoOrbit().running);
}

TEST(ViewportLayers, TheFrameLayerCompositesOverTheKeptFrameAtItsOpacity) {
    // A 2 x 1 client: the kept picture under, a 1 x 1 frame stretched over it.
    const std::vector<std::uint32_t> under{0x000000, 0xC8C8C8};
    const std::vector<std::uint32_t> frame{0xFF8040};
    struct Case { float opacity; std::uint32_t left, right; };
    // At 0.25 the red channel on the right is 0.25 × 255 + 0.75 × 200 = 213.75, rounded to 214 or
    // 0xD6. The left pixel lies over black and keeps just the frame's quarter, 0x402010.
    for (const Case c : {Case{0.0f, 0x000000, 0xC8C8C8}, Case{0.25f, 0x402010, 0xD6B6A6}, Case{1.0f, 0xFF8040, 0xFF8040}}) {
        const auto out = viewport_window::composite(2, 1, under, frame, 1, 1, c.opacity);
        EXPECT_EQ(out[0], c.left) << c.opacity;
        EXPECT_EQ(out[1], c.right) << c.opacity;
    }
    // No layer yet (a renderer still building): the kept frame alone.
    EXPECT_EQ(viewport_window::composite(2, 1, under, {}, 0, 0, 1.0f), under);
}
