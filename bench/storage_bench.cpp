// What the Storage page's measuring and the log window's search cost:
//   STORAGE MEASURE files=100000 ours_ms=… du_ms=… ratio=…
//     measureStorageUsage of a generated cache tree (100,000 small files in 1,000 folders)
//     against `du -sb` of the same tree, one run each. Target: ratio <= 1.5.
//   LOG WINDOW entries=2000 refresh_ms=… frame_ms=16.7 ratio=…
//     one search keystroke's refresh of the open log window holding 2,000 lines (the median of
//     50, painted through the headless window layer) against a 60 Hz frame. Target: ratio <= 1.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_timing.h"
#include "platform/os/argv_process.h"
#include "platform/wl/backend.h"
#include "platform/wl/fonts.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "storage/cache_root.h"
#include "ui/render/log_entries.h"
#include "ui/render/log_window.h"
#include "ui/render/storage_page.h"

namespace fs = std::filesystem;

namespace {

// Their product, 100,000, is the files= figure that gets printed; the marker file in the root
// comes on top of it.
constexpr int kFolders = 1000, kFilesPerFolder = 100;

// Drains the queue, dropping WM_QUIT so the run goes on. The cap of 10,000 messages ends the loop
// even if handling one message keeps posting another.
void pump() {
    wl::Message m;
    for (int i = 0; i < 10000 && wl::peekMessage(m, true); ++i) {
        if (m.message == wl::WM_QUIT) continue;
        wl::translateMessage(m);
        wl::dispatchMessage(m);
    }
}

// The tree sits one level below a folder named after the process id, so runs side by side don't
// share files and the caller can clear everything by removing the returned path's parent.
fs::path generateCache() {
    const fs::path root = fs::temp_directory_path() / ("halcyte-storage-bench-" + std::to_string(::getpid())) / "HalcyteCache";
    fs::create_directories(root);
    std::ofstream(root / storage::kCacheMarkerName) << storage::kCacheMarkerText;
    // File i writes the first i + 1 bytes of this string, so kFilesPerFolder must not exceed its
    // length.
    const std::string bytes(700, 'x');
    for (int f = 0; f < kFolders; ++f) {
        // Even numbers go under ShaderCache and odd ones under scenes, 500 groups each.
        const fs::path folder = root / (f % 2 ? "scenes" : "ShaderCache") / ("group-" + std::to_string(f));
        fs::create_directories(folder);
        // Sizes run from 1 to 100 bytes: 5,050 bytes a folder, 5,050,000 for the tree without the
        // marker. Each stream closes at the end of its statement, so the data is written out
        // before the measuring starts.
        for (int i = 0; i < kFilesPerFolder; ++i)
            std::ofstream(folder / ("file-" + std::to_string(i) + ".bin"), std::ios::binary)
                .write(bytes.data(), static_cast<std::streamsize>(i + 1));
    }
    return root;
}

void measureStorage() {
    const fs::path root = generateCache();
    auto start = bench_timing::Clock::now();
    const storage_page::StorageUsage usage = storage_page::measureStorageUsage(root);
    const double ours = bench_timing::ms(start, bench_timing::Clock::now());
    std::string duOut;
    start = bench_timing::Clock::now();
    // The du time includes starting the process. Output is appended because it may arrive in
    // pieces.
    os_process::runWithOutput({"/usr/bin/du", "-sb", root.string()}, [&](std::string_view s) { duOut.append(s); });
    const double du = bench_timing::ms(start, bench_timing::Clock::now());
    // du prints the size, a tab and the path; the cut at the tab keeps the size. Without a tab,
    // find gives npos and the whole output is printed.
    std::printf("STORAGE MEASURE files=%d ours_ms=%s du_ms=%s ratio=%s cache_bytes=%llu du=%s\n", kFolders * kFilesPerFolder,
                bench_timing::two(ours).c_str(), bench_timing::two(du).c_str(), bench_timing::three(ours / du).c_str(),
                static_cast<unsigned long long>(usage.cacheBytes), duOut.substr(0, duOut.find('\t')).c_str());
    // With the error code, a failed removal doesn't throw and end the benchmark before the log
    // window is measured.
    std::error_code error;
    fs::remove_all(root.parent_path(), error);
}

void measureLogSearch() {
    wl::useHeadlessBackend({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
    const wl::WindowHandle shell = wl::createWindow([](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
        return wl::defWindowProc(h, m, wp, lp);
    });
    wl::setWindowPos(shell, 0, 0, 1600, 900, wl::SWP_NOZORDER);
    wl::showWindow(shell, wl::SW_SHOW);
    wl::LogFont face;
    face.height = -13;
    const wl::Font font = wl::createFont(face);
    // The callbacks capture the handles by value, so they stay callable after this function's
    // locals are gone.
    log_window::LogWindowCalls calls;
    calls.shellWindow = [shell] { return shell; };
    calls.uiFont = [font] { return font; };
    log_window::setLogWindowCalls(calls);
    log_window::setLogWindowHooks({{}, [] { log_window::refreshLogWindow(); }});
    // Every line contains "hall", and so each needle typed below; the search text never narrows
    // the list by a plain substring match.
    for (int i = 0; i < 2000; ++i)
        log_window::pushLogEntry(i % 7 == 0 ? log_window::kWarning : log_window::kInfo,
                                 "Texture " + std::to_string(i) + " of the hall loaded at reduced resolution from /work/maps",
                                 false);
    log_window::createLogWindow();
    pump();
    const wl::WindowHandle window = log_window::logWindowHandle();
    std::vector<wl::WindowHandle> children = wl::childWindows(window);
    wl::WindowHandle search = 0;
    for (wl::WindowHandle c : children)
        if (wl::getWindowLong(c, wl::GWLP_ID) == 3) search = c;
    std::vector<double> steps;
    // Typing and then deleting a word: neighbours differ, also where the list wraps from "" to
    // "h", so every step changes the text.
    const std::string needles[] = {"h", "ha", "hal", "hall", "hal", "ha", "h", ""};
    for (int i = 0; i < 50; ++i) {
        const auto start = bench_timing::Clock::now();
        wl::setWindowText(search, needles[i % 8]);
        log_window::refreshLogWindow();
        // RDW_UPDATENOW paints inside the call, which keeps the painting within the timed span.
        wl::redrawWindow(window, nullptr, wl::RDW_INVALIDATE | wl::RDW_ALLCHILDREN | wl::RDW_UPDATENOW);
        pump();
        steps.push_back(bench_timing::ms(start, bench_timing::Clock::now()));
    }
    std::sort(steps.begin(), steps.end());
    // With 50 sorted steps this is index 25, the upper of the two middle values.
    const double step = steps[steps.size() / 2];
    std::printf("LOG WINDOW entries=2000 refresh_ms=%s frame_ms=16.7 ratio=%s\n", bench_timing::three(step).c_str(),
                bench_timing::three(step / (1000.0 / 60.0)).c_str());
    // The font goes last, once the windows that could draw with it are destroyed and their
    // messages drained.
    wl::destroyWindow(window);
    wl::destroyWindow(shell);
    pump();
    wl::deleteFont(font);
}

}  // namespace

int main() {
    measureStorage();
    measureLogSearch();
    return 0;
}
