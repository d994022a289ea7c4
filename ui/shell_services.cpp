/*
 * Holds the shell-wide values shared by the widgets and carries out moves and show changes of
 * controls. While a layout batch is open, those changes are written into its entries; otherwise
 * they go to the window at once, timed by the slow-call probe. Changes that would alter nothing
 * are dropped in both cases. The destructors of three scope guards are defined here because they
 * use these services.
 */
#include "ui/shell_services.h"

#include "app/process/executable_path.h"
#include "ui/focus_cues.h"
#include "ui/layout_batch.h"
#include "ui/scope_guards.h"
#include "ui/ui_scale.h"
#include "ui/window_call_probe.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace {
wl::WindowHandle g_shell = 0;
wl::Font g_uiFont = 0;
double g_uiWorkMs = 0;
bool g_buildHook = false;
}  // namespace

// The stored handle can outlive its window, so a destroyed shell is answered as 0.
wl::WindowHandle studioShellWindow() { return wl::isWindow(g_shell) ? g_shell : 0; }
void setStudioShellWindow(wl::WindowHandle window) { g_shell = window; }
wl::Font shellUiFont() { return g_uiFont; }
void setShellUiFont(wl::Font font) { g_uiFont = font; }

void addUiWorkMs(double ms) { g_uiWorkMs += ms; }
// Reading also resets the total, so a second call straight after gives 0.
double takeUiWorkMs() {
    double v = g_uiWorkMs;
    g_uiWorkMs = 0;
    return v;
}

bool shellBuildHookInstalled() { return g_buildHook; }
void setShellBuildHookInstalled(bool installed) { g_buildHook = installed; }

void moveControl(wl::WindowHandle window, float x, float y, float width, float height, bool redraw) {
    float s = globalUiScale();
    auto px = [&](float v) { return scaled(v, s); };
    // A width or height that rounds below 1 pixel becomes 0.
    int w = std::max(0, px(width)), h = std::max(0, px(height));
    LayoutBatch& batch = LayoutBatch::current();
    if (batch.isOpen() && window) {
        LayoutBatchEntry* existing = batch.findEntry(window);
        // The control's real position counts only while no entry exists. With a move already
        // recorded, a move back to the present place must still overwrite it.
        if (!existing && controlIsAt(window, px(x), px(y), w, h)) return;
        LayoutBatchEntry& e = existing ? *existing : batch.entryFor(window);
        e.positionSet = true;
        e.x = px(x), e.y = px(y), e.width = w, e.height = h;
        // One recorded move without redraw turns redrawing off for the whole entry.
        e.redraw = e.redraw && redraw;
        return;
    }
    if (controlIsAt(window, px(x), px(y), w, h)) return;
    const auto start = windowCallStart();
    wl::setWindowPos(window, px(x), px(y), w, h, wl::SWP_NOZORDER | wl::SWP_NOACTIVATE | (redraw ? 0 : wl::SWP_NOREDRAW));
    probeSlowWindowCall("move", window, start);
}

bool showControl(wl::WindowHandle window, int command) {
    // Reads the control's own style bit, so a shown child of a hidden parent counts as visible.
    bool visible = wl::isWindow(window) && (wl::getWindowLong(window, wl::GWL_STYLE) & wl::WS_VISIBLE) != 0;
    bool child = wl::getParent(window) != 0;
    if (child && (command == wl::SW_SHOW || command == wl::SW_HIDE)) {
        bool want = command == wl::SW_SHOW;
        LayoutBatch& batch = LayoutBatch::current();
        if (batch.isOpen()) {
            LayoutBatchEntry* e = batch.findEntry(window);
            // A negative `show` means no recorded change. If a visible child has a hide recorded,
            // a following show finds `would` false and overwrites the entry with 1.
            bool would = e && e->show >= 0 ? e->show == 1 : visible;
            if (would != want) batch.entryFor(window).show = want ? 1 : 0;
            // Answers the present state, not the recorded one.
            return visible;
        }
        if (visible == want) return visible;
    }
    const auto start = windowCallStart();
    wl::showWindow(window, command);
    probeSlowWindowCall(command == wl::SW_HIDE ? "hide" : "show", window, start);
    return visible;
}

std::filesystem::path executableDirectory() {
    std::filesystem::path folder = executableFolder();
    if (folder.empty()) throw std::runtime_error("Cannot find executable directory");
    return folder;
}

UiWorkTimer::~UiWorkTimer() {
    if (!armed_) return;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count();
    // Nanoseconds to milliseconds: 2,500,000 adds 2.5.
    addUiWorkMs(ns / 1e6);
}

ShellBuildHookGuard::~ShellBuildHookGuard() {
    if (!armed_) return;
    // The flag is cleared even when there was no hook to release.
    if (hook_) wl::unhookWindowsHook(hook_);
    setShellBuildHookInstalled(false);
}

AccentUnderlineGuard::~AccentUnderlineGuard() {
    if (!armed_) return;
    float s = globalUiScale();
    wl::Rect r{item_.left + scaled(2, s), item_.top, item_.right - scaled(2, s), item_.bottom};
    drawAccentUnderline(dc_, r, std::max(1, scaled(1, s)));
}
