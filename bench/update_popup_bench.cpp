// update_bench's popup line:
//
//   UPDATE POPUP paint_ms=… frame_ms=16.7 ratio=…
//     paint_ms: one repaint of the update popup during a download on the headless window layer:
//     the layout (text measured in the interface fonts), the double-buffered paint of the
//     bar, texts, progress bar and three buttons, and the copy to the window. Progress repaints
//     it up to five times a second while the studio renders, so it must stay a small part of a
//     frame. Median of 300 repaints after 20 to warm the font caches. Target: ratio <= 0.1.

#include "update_popup_bench.h"

#include "bench_timing.h"
#include "quiet_stdout.h"
#include "platform/wl/backend.h"
#include "platform/wl/window.h"
#include "ui/updater/update_controller.h"
#include "ui/updater/update_popup.h"

#include <algorithm>
#include <cstdio>
#include <vector>

void printUpdatePopupBench() {
    using namespace halcyte_update_ui;
    wl::useHeadlessBackend({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
    const wl::WindowHandle main = wl::createWindow([](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
        return wl::defWindowProc(h, m, wp, lp);
    });
    wl::setWindowPos(main, 100, 80, 1600, 900, wl::SWP_NOZORDER);
    wl::showWindow(main, wl::SW_SHOWNORMAL);
    halcyte_update::InstallInfo info;
    info.installedVersion = "0.8.0";
    HostHooks hooks;
    hooks.mainWindow = [main] { return main; };
    {
        QuietStdout quiet;  // the updater's own log lines
        start(info, hooks, {});
    }
    UiState& s = uiState();
    s.manifest.version = "0.9.0";
    s.manifest.releaseNotesUrl = "https://updates.halcyte.example/notes/0.9.0";
    s.hasManifest = true;
    s.phase = Phase::Downloading;
    s.worker->total = 268435456;
    {
        QuietStdout quiet;
        showUpdatePopup();
    }

    std::vector<double> times;
    for (int i = 0; i < 320; ++i) {
        s.worker->received = static_cast<std::uint64_t>(i) * 838860;  // the counts move as a download's would
        const auto a = bench_timing::Clock::now();
        layoutUpdatePopup();
        wl::invalidateRect(s.popupWindow, nullptr, false);
        wl::updateWindow(s.popupWindow);
        const auto b = bench_timing::Clock::now();
        if (i >= 20) times.push_back(bench_timing::ms(a, b));
    }
    // The last repaint reached the window's image: its top bar is the accent colour (0x00RRGGBB).
    wl::Bitmap* image = wl::windowImage(s.popupWindow);
    if (!image || image->pixel(100, 1) != 0xE87D0Du) std::printf("UPDATE POPUP the repaint did not reach the window\n");
    std::sort(times.begin(), times.end());
    const double paint = times[times.size() / 2], frame = 1000.0 / 60.0;
    std::printf("UPDATE POPUP paint_ms=%s frame_ms=16.7 ratio=%s\n", bench_timing::three(paint).c_str(),
                bench_timing::three(paint / frame).c_str());
    std::fflush(stdout);
    resetUpdaterForTests();
    wl::destroyWindow(main);
}
