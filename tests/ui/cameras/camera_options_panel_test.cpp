// The current-camera options panel on the headless window layer with a faked studio: the
// texts its refresh gives the real controls and the rows it shows or hides.
#include <gtest/gtest.h>

#include "platform/wl/backend.h"
#include "platform/wl/window.h"
#include "ui/cameras/camera_options_host.h"
#include "ui/cameras/camera_options_panel.h"
#include "ui/navigation/navigation_host.h"
#include "ui/owner_buttons.h"
#include "ui/shell_services.h"
#include "ui/states/undo_brackets.h"
#include "ui/ui_scale.h"

namespace {

namespace w = lighting::word;

struct CameraOptionsPanelTest : ::testing::Test {
    LightingSettings lighting;
    CameraState camera;
    bool autoExposure = false, useHost = false, interior = false;
    MotionBlurSettings blur;
    wl::WindowHandle shell = 0;

    void SetUp() override {
        wl::useHeadlessBackend({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
        setGlobalUiScale(1.0f);
        shell = wl::createWindow([](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
            return wl::defWindowProc(h, m, wp, lp);
        });
        wl::setWindowPos(shell, 0, 0, 1600, 900, wl::SWP_NOZORDER);
        setStudioShellWindow(shell);
        CameraOptionsHost& h = cameras::cameraOptionsHost();
        h = CameraOptionsHost{};
        h.shellWindow = [this] { return shell; };
        h.camera = [this] { return &camera; };
        h.lighting = [this] { return &lighting; };
        h.autoExposure = [this] { return &autoExposure; };
        h.useHostExposure = [this] { return &useHost; };
        h.interiorScene = [this] { return &interior; };
        h.motionBlur = [this] { return &blur; };
        cameras::buildCameraOptionsPanel();
    }
    void TearDown() override {
        cameras::forgetCameraOptionsPanel();
        cameras::cameraOptionsHost() = CameraOptionsHost{};
        navState().focusPickArmed = false;
        wl::destroyWindow(shell);
        setStudioShellWindow(0);
    }
    static std::string text(wl::WindowHandle control) { return wl::getWindowText(control); }
    bool shown(wl::WindowHandle control) const {
        for (const RolloutSection& section : cameras::cameraOptionsPanel().panel->sections)
            for (const RolloutControl& c : section.controls)
                if (c.window == control) return !c.hidden;
        return false;
    }
};

TEST_F(CameraOptionsPanelTest, TheRefreshGivesTheControlsTheirTexts) {
    const cameras::CameraOptionsPanel& p = cameras::cameraOptionsPanel();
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
    navState().focusPickArmed = true;
    cameras::refreshCameraOptionsLabels();
    EXPECT_EQ(text(p.focusPickButton), "Pick focus: Ctrl+click the viewport...");
}

TEST_F(CameraOptionsPanelTest, AnUnrecordedFieldOfViewMovesTheFocalLengthWithIt) {
    cameras::setFieldOfViewUnrecorded(90.0f);
    EXPECT_EQ(lighting[w::fieldOfView], 90.0f);
    EXPECT_NEAR(cameras::cameraOptionsPanel().focalLength, 18.0f, 1e-4f);
    EXPECT_EQ(undoDepth(), 0);
}

}  // namespace
