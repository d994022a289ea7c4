// lister_bench: one keystroke in the camera lister's search box with 256 saved cameras at a UI
// scale of 2, through the headless window backend: the rows rebuilt, the order log written,
// the whole lister painted with the thumbnails of the visible cards (decoded and scaled at
// their first paint, then kept while their bytes and size stay). Best of several keystrokes,
// against one 60 Hz frame.
// Prints: CAMERA_SEARCH cameras=256 scale=2 key_ms=… ratio=…

#include "bench/bench_timing.h"
#include "platform/imaging/imaging.h"
#include "platform/wl/backend.h"
#include "platform/wl/controls.h"
#include "platform/wl/fonts.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "quiet_stdout.h"
#include "ui/cameras/camera_lister.h"
#include "ui/cameras/camera_lister_window.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kCameras = 256;
constexpr double kFrameMs = 1000.0 / 60.0;

std::vector<std::uint8_t> thumbnail(int seed) {
    std::vector<std::uint8_t> rgb(150 * 84 * 3);
    for (int y = 0; y < 84; ++y)
        for (int x = 0; x < 150; ++x) {
            std::uint8_t* p = &rgb[(y * 150 + x) * 3];
            p[0] = static_cast<std::uint8_t>(x + seed);
            p[1] = static_cast<std::uint8_t>(y * 3);
            p[2] = static_cast<std::uint8_t>(seed * 7);
        }
    return imaging::encodePng({150, 84, imaging::PixelLayout::Bgr8, 150 * 3, rgb.data()});
}

}  // namespace

int main() {
    wl::useHeadlessBackend();
    wl::registerStandardControls();
    wl::setSystemDpi(192);  // a UI scale of 2
    std::vector<CameraGroup> groups(8);
    for (int g = 0; g < 8; ++g) groups[static_cast<std::size_t>(g)].name = "Floor " + std::to_string(g + 1);
    std::vector<CameraBookmark> cameras(kCameras);
    for (int i = 0; i < kCameras; ++i) {
        CameraBookmark& c = cameras[static_cast<std::size_t>(i)];
        c.name = i == 0 ? "[Home] Start" : "Camera " + std::to_string(i);
        if (i > 16) c.group = groups[static_cast<std::size_t>(i % 8)].name;
        c.thumbnailPng = thumbnail(i);
    }
    wl::WindowHandle parent = wl::createWindow(
        [](wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) { return wl::defWindowProc(w, m, wp, lp); });
    wl::setWindowPos(parent, 0, 0, 700, 2000, 0);
    wl::showWindow(parent, wl::SW_SHOW);
    wl::Font font = wl::createFont({-26, 400});
    double best = 1e9;
    {
        QuietStdout quiet;
        cameras::CameraLister model(cameras, groups);
        cameras::CameraListerWindow lister(parent, font, model);
        lister.place(0, 0, 331, 900);
        lister.show(true);
        wl::updateAllWindows();
        // Each keystroke types one character of "camera 1" or takes one back.
        const std::string word = "camera 1";
        for (int round = 0; round < 4; ++round)
            for (std::size_t n = 0; n < word.size() * 2; ++n) {
                bool typing = n < word.size();
                auto a = bench_timing::Clock::now();
                if (typing)
                    wl::sendMessage(model.searchEdit, wl::WM_CHAR, static_cast<std::uintptr_t>(word[n]), 0);
                else
                    wl::sendMessage(model.searchEdit, wl::WM_CHAR, 0x08, 0);
                wl::updateAllWindows();
                auto b = bench_timing::Clock::now();
                best = std::min(best, bench_timing::ms(a, b));
            }
    }
    wl::deleteFont(font);
    wl::destroyWindow(parent);
    std::printf("CAMERA_SEARCH cameras=%d scale=2 key_ms=%s ratio=%s\n", kCameras, bench_timing::three(best).c_str(),
                bench_timing::three(best / kFrameMs).c_str());
    return 0;
}
