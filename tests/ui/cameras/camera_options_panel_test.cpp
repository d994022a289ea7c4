// The current-camera options panel on the headless window layer with a faked studio: the
// texts its refresh gives the real controls and the rows it shows or hides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/wl/backend.h"
#include "support/log_capture.h"
#include "platform/wl/window.h"
#include "ui/cameras/camera_options_host.h"
#include "ui/cameras/camera_option_commands.h"
#include "ui/cameras/camera_options_panel.h"
#include "ui/navigation/navigation_host.h"
#include "ui/owner_buttons.h"
#include "ui/render/section_plane.h"
#include "ui/shell_services.h"
#include "ui/states/undo_brackets.h"
#include "ui/ui_scale.h"

namespace {

namespace w = lighting::word;

// Holds the state that the panel reads through the host's callbacks. A test changes a member,
// calls refreshCameraOptionsLabels and then reads the controls. The host, the panel, the shell
// window and the navigation state are global, so TearDown has to put each back for the next test.
struct CameraOptionsPanelTest : ::testing::Test {
    LightingSettings lighting;
    CameraState camera;
    bool autoExposure = false, useHost = false, interior = false;
    MotionBlurSettings blur;
    wl::WindowHandle shell = 0;

    void SetUp() override {
        // The headless backend has to be in place before the first window is created. The second
        // rectangle is 40 pixels shorter than the first.
        wl::useHeadlessBackend({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
        setGlobalUiScale(1.0f);
        shell = wl::createWindow([](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
            return wl::defWindowProc(h, m, wp, lp);
        });
        wl::setWindowPos(shell, 0, 0, 1600, 900, wl::SWP_NOZORDER);
        setStudioShellWindow(shell);
        CameraOptionsHost& h = cameras::cameraOptionsHost();
        // Starts from an empty host, so a callback set by another test cannot stay behind.
        h = CameraOptionsHost{};
        h.shellWindow = [this] { return shell; };
        // The callbacks hand out pointers to fixture members, so a test's writes are seen at the
        // next refresh without setting the host again. They are valid only as long as the fixture
        // lives.
        h.camera = [this] { return &camera; };
        h.lighting = [this] { return &lighting; };
        h.autoExposure = [this] { return &autoExposure; };
        h.useHostExposure = [this] { return &useHost; };
        h.interiorScene = [this] { return &interior; };
        h.motionBlur = [this] { return &blur; };
        // Built last, once the shell window exists and the host can answer.
        cameras::buildCameraOptionsPanel();
    }
    void TearDown() override {
        // Undoes SetUp from the end: the panel goes while its host and shell window still exist.
        cameras::forgetCameraOptionsPanel();
        cameras::cameraOptionsHost() = CameraOptionsHost{};
        // Tests arm the focus pick and flip the section plane, and both live outside the fixture.
        navState().focusPickArmed = false;
        render_settings::liveSectionPlane() = {};
        wl::destroyWindow(shell);
        setStudioShellWindow(0);
    }
    static std::string text(wl::WindowHandle control) { return wl::getWindowText(control); }
    // Reads the hidden flag in the rollout's own list rather than asking the window. A window that
    // no section holds also answers false.
    bool shown(wl::WindowHandle control) const {
        for (const RolloutSection& section : cameras::cameraOptionsPanel().panel->sections)
            for (const RolloutControl& c : section.controls)
                if (c.window == control) return !c.hidden;
        return false;
    }
};

TEST_F(CameraOptionsPanelTest, TheRefreshGivesTheControlsTheirTexts) {
    const cameras::CameraOptionsPanel& p = cameras::cameraOptionsPanel();
    // The checks below follow this pointer through shown(), so a missing panel has to stop the
    // test here.
    ASSERT_TRUE(p.panel);
    cameras::refreshCameraOptionsLabels();
    EXPECT_EQ(text(p.typeButton), "Camera type: Perspective  \u25B8");
    EXPECT_FALSE(shown(p.stereoRows[0]));
    EXPECT_FALSE(shown(p.orthoRow));
    lighting[w::panoramaMode] = 2;
    lighting[w::stereoLayout] = 2;
    cameras::refreshCameraOptionsLabels();
    EXPECT_EQ(text(p.typeButton), "Camera type: Cube 6x1 (V-Ray), stereo T/B  \u25B8");
    for (wl::WindowHandle row : p.stereoRows) EXPECT_TRUE(shown(row));

    lighting[w::exposure] = 0.11728859f;
    cameras::refreshCameraOptionsLabels();
    EXPECT_EQ(text(p.readout), "Exposure: EV100 8.5  \u00B7  Reference");
    EXPECT_EQ(text(p.focusPickButton), "Pick focus point (T)");
    // The flag belongs to the navigation state, so the button learns of it only when the refresh
    // reads it.
    navState().focusPickArmed = true;
    cameras::refreshCameraOptionsLabels();
    EXPECT_EQ(text(p.focusPickButton), "Pick focus: Ctrl+click the viewport...");
}

TEST_F(CameraOptionsPanelTest, AnUnrecordedFieldOfViewMovesTheFocalLengthWithIt) {
    cameras::setFieldOfViewUnrecorded(90.0f);
    EXPECT_EQ(lighting[w::fieldOfView], 90.0f);
    // The focal length is 18 / tan(angle / 2), and at 90 degrees the tangent is 1, which gives 18.
    EXPECT_NEAR(cameras::cameraOptionsPanel().focalLength, 18.0f, 1e-4f);
    EXPECT_EQ(undoDepth(), 0);
}

// The section plane rows sit in "Current camera options" between the project clipping switch
// and the near / far rows, and their commands repaint them there.
TEST_F(CameraOptionsPanelTest, TheSectionPlaneRowsFollowTheProjectClippingSwitch) {
    const cameras::CameraOptionsPanel& p = cameras::cameraOptionsPanel();
    const std::vector<RolloutControl>& controls = p.panel->sections[0].controls;
    std::vector<wl::WindowHandle> order;
    for (const RolloutControl& c : controls) order.push_back(c.window);
    // A window that is not in the list gives the list's size, not -1.
    auto at = [&](wl::WindowHandle w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
    const auto clipping = at(p.projectClippingRow);
    // Stops the test before the indexing below can run past the end. It also catches a missing
    // clipping row, whose position would be the size itself.
    ASSERT_LT(clipping + 5, static_cast<long>(order.size()));
    // The list holds row windows, and the button with the id is a child inside its row.
    EXPECT_EQ(text(getDialogItem(order[clipping + 1], 5700)), "[ ] Section plane");
    EXPECT_EQ(text(getDialogItem(order[clipping + 2], 5702)), "[ ] Flip");
    EXPECT_EQ(text(getDialogItem(order[clipping + 4], 5704)), "Cap color...");
    EXPECT_EQ(at(p.clippingRows[0]), clipping + 5);
    EXPECT_EQ(render_settings::sectionPlaneCommand(5702), 1);
    EXPECT_EQ(text(getDialogItem(order[clipping + 2], 5702)), "[x] Flip");
}

// 4210 sends the card its parameter names (index + 1), else the active card, else none; the
// resolution block's ids go to the block and answer its result.
TEST_F(CameraOptionsPanelTest, SendToHostAndResolutionBlockCommandsReachTheirOwners) {
    std::vector<std::ptrdiff_t> sent;
    std::vector<std::pair<int, std::intptr_t>> block;
    CameraOptionsHost& h = cameras::cameraOptionsHost();
    // Both callbacks capture locals of this test by reference, so they must not be called once the
    // body has ended. TearDown empties the host.
    h.sendCameraToHost = [&](std::ptrdiff_t camera) {
        sent.push_back(camera);
        return true;
    };
    h.resolutionBlockCommand = [&](int id, std::intptr_t parameter) {
        block.emplace_back(id, parameter);
        // Two different answers show that the handler passes on the block's result instead of a
        // fixed number.
        return id == 7045 ? 2 : 1;
    };
    EXPECT_EQ(cameras::cameraOptionCommand(4210, 3), 2);
    EXPECT_EQ(cameras::cameraOptionCommand(4210, 0), 2);
    // Parameter 3 turns into index 2. Parameter 0 names no card, and as none is active here it
    // arrives as -1.
    EXPECT_EQ(sent, (std::vector<std::ptrdiff_t>{2, -1}));
    for (int id : {7040, 7042, 7043}) EXPECT_EQ(cameras::cameraOptionCommand(id, 5), 1) << id;
    EXPECT_EQ(cameras::cameraOptionCommand(7045, 0), 2);
    // Id and parameter must arrive unchanged and in the order of the calls.
    EXPECT_EQ(block, (std::vector<std::pair<int, std::intptr_t>>{{7040, 5}, {7042, 5}, {7043, 5}, {7045, 0}}));
    h.resolutionBlockCommand = nullptr;
    EXPECT_EQ(cameras::cameraOptionCommand(7042, 0), 2) << "without the block the id is still this handler's";
}

// 1700 is also the Render settings tab's quality preset: only the speed button's own click
// opens the speed popup, any other sender's 1700 is left to its owner.
TEST_F(CameraOptionsPanelTest, OnlyTheSpeedButtonsClickOpensTheSpeedPopup) {
    int opened = 0;
    cameras::cameraOptionsHost().openSpeedPopup = [&](wl::WindowHandle) { ++opened; };
    const wl::WindowHandle speed = cameras::cameraOptionsPanel().speedButton;
    // With a zero handle the next check, which sends 0 as a foreign sender, would name the button
    // itself.
    ASSERT_NE(speed, 0u);
    // 0 means the command was not taken here, so another handler may still act on it. The real
    // click below answers 2.
    EXPECT_EQ(cameras::cameraOptionCommand(1700, 0), 0);
    EXPECT_EQ(cameras::cameraOptionCommand(1700, static_cast<std::intptr_t>(speed + 1)), 0);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(cameras::cameraOptionCommand(1700, static_cast<std::intptr_t>(speed)), 2);
    EXPECT_EQ(opened, 1);
}

// With the state probe on, a refresh reports its two timed steps.
TEST_F(CameraOptionsPanelTest, TheRefreshReportsItsTimedSteps) {
    ::setenv("HALCYTE_STATE_PROBE", "1", 1);
    ASSERT_TRUE(stateProbeEnabled()) << "the probe switch is read once per process: run this test alone";
    // Capturing starts right before the refresh, so lines logged while the panel was built are not
    // counted.
    test_support::LogCapture log;
    cameras::refreshCameraOptionsLabels();
    // The text stops at the equals sign because the measured time differs from run to run.
    EXPECT_EQ(log.count("STATE SWITCH STEP labels.camera.persist ms="), 1u);
    EXPECT_EQ(log.count("STATE SWITCH STEP labels.camera.options ms="), 1u);
    ::unsetenv("HALCYTE_STATE_PROBE");
}

}  // namespace
