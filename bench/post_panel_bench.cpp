// What the post panel's edits cost on the UI thread, each against one 960 x 540 frame of the
// sample room traced in the same run.
//
// Prints, one line each:
//   POST EDIT kind=curve_step|wb_fit|look ui_ms=… frame_ms=… ratio=…
// curve_step: one drag step in the curves editor (the handler, the editor's repaint and the
// refresh of the panel's labels) on the headless window layer; wb_fit: one white-balance fit;
// look: one look with its 33³ LUT parsed and registered. ratio = ui_ms / frame_ms; the
// targets are 0.1, 0.1 and 0.5.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/process/log_stream.h"
#include "bench_timing.h"
#include "platform/wl/backend.h"
#include "platform/wl/fonts.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "sample_room_frame.h"
#include "ui/numeric_row.h"
#include "ui/shell_services.h"
#include "ui/states/post/grading.h"
#include "ui/states/post/post_host.h"
#include "ui/states/post/post_panel.h"
#include "ui/states/post/white_balance.h"
#include "ui/ui_scale.h"

namespace {

using bench_timing::Clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void pump() {
    wl::Message m;
    for (int i = 0; i < 10000 && wl::peekMessage(m, true); ++i) {
        wl::translateMessage(m);
        wl::dispatchMessage(m);
    }
}

LightingSettings g_settings;

// One drag step: the mouse moves, the editor takes it and repaints, the panel refreshes.
double curveStepMs() {
    wl::useHeadlessBackend({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
    setGlobalUiScale(1.0f);
    const wl::WindowHandle shell = wl::createWindow([](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
        if (m == WM_NUMERIC_ROW_CHANGED) {
            post_panel::refreshPostPanelLabels();
            return std::intptr_t{0};
        }
        return wl::defWindowProc(h, m, wp, lp);
    });
    wl::setWindowPos(shell, 0, 0, 1600, 900, wl::SWP_NOZORDER);
    wl::showWindow(shell, wl::SW_SHOW);
    setStudioShellWindow(shell);
    const wl::Font font = createUiFont();
    setShellUiFont(font);
    PostHost& h = post_panel::postHost();
    h.shellWindow = [shell] { return shell; };
    h.uiFont = [font] { return font; };
    h.lighting = [] { return &g_settings; };
    h.leftTab = [] { return 1; };
    post_panel::buildPostPanel();
    post_panel::PostPanelControls& c = post_panel::postPanel();
    c.panel->move(0, 105, 331, 780);
    c.panel->show(true);
    for (std::size_t i = 0; i < c.panel->sections.size(); ++i)
        if (c.panel->sections[i].title == "Curves") c.panel->toggleSection(i);
    pump();
    const wl::WindowHandle editor = c.curveEditor;
    auto at = [editor](int x, int y) { return wl::clientToScreen(editor, {x, y}); };
    wl::injectMouse(wl::WM_MOUSEMOVE, at(150, 130));
    wl::injectMouse(wl::WM_LBUTTONDOWN, at(150, 130));
    pump();
    std::vector<double> steps;
    for (int k = 0; k < 200; ++k) {
        const auto start = Clock::now();
        wl::injectMouse(wl::WM_MOUSEMOVE, at(150, 130 - (k % 100)));
        pump();
        steps.push_back(bench_timing::ms(start, Clock::now()));
    }
    wl::injectMouse(wl::WM_LBUTTONUP, at(150, 100));
    pump();
    post_panel::resetPostPanel();
    wl::destroyWindow(shell);
    pump();
    return median(steps);
}

double whiteBalanceFitMs() {
    std::vector<double> times;
    for (int k = 0; k < 20; ++k) {
        const auto start = Clock::now();
        const post_panel::WhiteBalanceFit fit = post_panel::fitWhiteBalance({0.8, 0.5 + 0.001 * k, 0.3});
        times.push_back(bench_timing::ms(start, Clock::now()));
        if (!fit.valid) std::fprintf(stderr, "fit failed\n");
    }
    return median(times);
}

double lookMs() {
    const std::filesystem::path assets = std::filesystem::path(HALCYTE_ASSETS_DIR);
    std::vector<double> times;
    for (int k = 0; k < 5; ++k) {
        LightingSettings s;
        const auto start = Clock::now();
        post_panel::applyLook(s, assets, 1);  // "Neutral": the 33³ LUT
        times.push_back(bench_timing::ms(start, Clock::now()));
    }
    return median(times);
}

void report(const char* kind, double ui, double frame) {
    log_stream::Line("POST EDIT")
        .field("kind", kind)
        .field("ui_ms", log_stream::formatDefault(ui))
        .field("frame_ms", log_stream::formatDefault(frame))
        .field("ratio", log_stream::formatDefault(ui / frame))
        .write();
}

}  // namespace

int main() {
    log_stream::useStandardError(true);  // the renderer's and the editor's own lines stay out
    const double frame = sampleRoomFrameMs();
    const double curve = curveStepMs();
    const double fit = whiteBalanceFitMs();
    const double look = lookMs();
    log_stream::useStandardError(false);
    report("curve_step", curve, frame);
    report("wb_fit", fit, frame);
    report("look", look, frame);
    return 0;
}
