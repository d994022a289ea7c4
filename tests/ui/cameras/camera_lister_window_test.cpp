// The camera lister's window on the headless backend: the rename box keeps a refused name
// open until Escape, takes a good one with Enter, and never opens on the home camera.
#include "ui/cameras/camera_lister_window.h"

#include "platform/wl/backend.h"
#include "platform/wl/controls.h"
#include "platform/wl/fonts.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"

#include <gtest/gtest.h>

namespace {

CameraBookmark named(const std::string& name) {
    CameraBookmark c;
    c.name = name;
    return c;
}

}  // namespace

TEST(CameraListerWindow, ARefusedRenameKeepsTheBoxOpenUntilEscape) {
    wl::registerStandardControls();
    wl::WindowHandle parent = wl::createWindow(
        [](wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) { return wl::defWindowProc(w, m, wp, lp); });
    wl::setWindowPos(parent, 0, 0, 400, 900, 0);
    wl::showWindow(parent, wl::SW_SHOW);
    std::vector<CameraBookmark> cameras = {named("[Home] Start"), named("Kitchen"), named("Cam 9")};
    std::vector<CameraGroup> groups;
    cameras::CameraLister model(cameras, groups);
    {
        cameras::CameraListerWindow lister(parent, wl::defaultGuiFont(), model);
        lister.place(0, 0, 331, 800);
        lister.show(true);

        lister.beginCameraRename(1);
        ASSERT_TRUE(model.renameActive);
        EXPECT_EQ(wl::getWindowText(model.renameEdit), "Kitchen");
        // Another camera's name in other letter case is refused from the keyboard: the box stays.
        wl::setWindowText(model.renameEdit, "CAM 9");
        wl::sendMessage(model.renameEdit, wl::WM_KEYDOWN, wl::VK_RETURN, 0);
        EXPECT_TRUE(model.renameActive);
        EXPECT_TRUE(wl::isWindowVisible(model.renameEdit));
        EXPECT_EQ(cameras[1].name, "Kitchen");
        // Escape closes it without a change.
        wl::sendMessage(model.renameEdit, wl::WM_KEYDOWN, wl::VK_ESCAPE, 0);
        EXPECT_FALSE(model.renameActive);
        EXPECT_FALSE(wl::isWindowVisible(model.renameEdit));
        EXPECT_EQ(cameras[1].name, "Kitchen");

        lister.beginCameraRename(1);
        wl::setWindowText(model.renameEdit, "Pantry");
        wl::sendMessage(model.renameEdit, wl::WM_KEYDOWN, wl::VK_RETURN, 0);
        EXPECT_FALSE(model.renameActive);
        EXPECT_EQ(cameras[1].name, "Pantry");

        lister.beginCameraRename(0);
        EXPECT_FALSE(model.renameActive);
    }
    EXPECT_EQ(model.window, 0u);
    wl::destroyWindow(parent);
}
