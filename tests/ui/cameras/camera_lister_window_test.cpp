// The camera lister's window on the headless backend: the rename box keeps a refused name
// open until Escape, takes a good one with Enter, and never opens on the home camera; card
// thumbnails are scaled once and painted alike while the search text changes.
#include "ui/cameras/camera_lister_window.h"

#include "platform/imaging/imaging.h"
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

// A 150 × 84 card thumbnail whose colours follow the seed.
std::vector<std::uint8_t> thumbnail(int seed) {
    std::vector<std::uint8_t> rgb(150 * 84 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>((i / 3 % 150) + seed * 50 + i % 3 * 20);
    return imaging::encodePng({150, 84, imaging::PixelLayout::Bgr8, 150 * 3, rgb.data()});
}

std::vector<std::uint32_t> pixelsOf(wl::WindowHandle topLevel) {
    wl::updateAllWindows();
    wl::Bitmap* image = wl::windowImage(topLevel);
    if (!image) return {};
    std::vector<std::uint32_t> out;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) out.push_back(image->pixel(x, y));
    return out;
}

}  // namespace

TEST(CameraListerWindow, ThumbnailsAreScaledOnceWhileTheSearchChanges) {
    wl::registerStandardControls();
    wl::WindowHandle parent = wl::createWindow(
        [](wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) { return wl::defWindowProc(w, m, wp, lp); });
    wl::setWindowPos(parent, 0, 0, 400, 900, 0);
    wl::showWindow(parent, wl::SW_SHOW);
    std::vector<CameraBookmark> cameras = {named("[Home] Start"), named("Kitchen"), named("Cam 9")};
    for (int i = 0; i < 3; ++i) cameras[static_cast<std::size_t>(i)].thumbnailPng = thumbnail(i);
    std::vector<CameraGroup> groups;
    cameras::CameraLister model(cameras, groups);
    {
        cameras::CameraListerWindow lister(parent, wl::defaultGuiFont(), model);
        lister.place(0, 0, 331, 800);
        lister.show(true);
        const std::vector<std::uint32_t> first = pixelsOf(parent);
        ASSERT_FALSE(first.empty());
        ASSERT_TRUE(lister.thumbnailCache.count(1));
        const wl::Bitmap* kitchen = lister.thumbnailCache[1].image.get();
        ASSERT_NE(kitchen, nullptr);

        // A search that keeps Kitchen, then one that clears it: the same scaled picture serves.
        wl::sendMessage(model.searchEdit, wl::WM_CHAR, 'k', 0);
        pixelsOf(parent);
        EXPECT_EQ(lister.thumbnailCache[1].image.get(), kitchen);
        wl::sendMessage(model.searchEdit, wl::WM_CHAR, 0x08, 0);
        EXPECT_EQ(pixelsOf(parent), first);
        EXPECT_EQ(lister.thumbnailCache[1].image.get(), kitchen);

        // New bytes for Kitchen make a new picture at the next rebuild.
        cameras[1].thumbnailPng = thumbnail(3);
        model.rebuild();
        EXPECT_NE(pixelsOf(parent), first);
        cameras[1].thumbnailPng = thumbnail(1);
        model.rebuild();
        EXPECT_EQ(pixelsOf(parent), first);
    }
    wl::destroyWindow(parent);
}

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
