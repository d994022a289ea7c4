/*
 * Computes the outline strength for each frame from the user's switch, the place in the studio, a
 * fade and a flash. All of it rests on one static OutlineState, which reads the saved switch on
 * first use. selectionOutlineAlpha advances the fade by the clock time since its previous call,
 * while the menu and command functions change the switch or report the state.
 */
#include "studio/tools/selection_outline.h"

#include "app/process/log_stream.h"
#include "platform/wl/message_queue.h"
#include "storage/viewer_setting_keys.h"
#include "storage/viewer_settings.h"
#include "studio/shell/shell_state.h"
#include "studio/tools/live_link_menu.h"
#include "ui/objects/objects_pick.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace studio {
namespace {

constexpr double kFadeInSeconds = 0.3, kFadeOutSeconds = 0.1, kFlashHoldSeconds = 1.2, kFlashFadeSeconds = 0.4;

struct OutlineState {
    bool loaded = false, on = true;
    float alpha = 1.0f;
    std::optional<std::uint64_t> lastMs;
    bool flashArmed = false;
    std::uint64_t flashStartMs = 0;
    bool testGesture = false;
};

OutlineState& state() {
    static OutlineState s;
    if (!s.loaded) {
        s.on = storage::selectionOutlineSetting();
        s.loaded = true;
    }
    return s;
}

// A material value being dragged, or its colour dialog open, also counts once the
// material editor reports it.
bool gestureInProgress() { return state().testGesture; }

std::string alphaText(float alpha) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", static_cast<double>(alpha));
    return buffer;
}

}  // namespace

bool selectionOutlineOn() { return state().on; }

void toggleSelectionOutline() {
    OutlineState& s = state();
    s.on = !s.on;
    storage::writeViewerSetting("selectionOutline", s.on ? "1" : "0");
    StudioShellState& shell = shellState();
    if (shell.chrome && shell.chrome->menuBar) wl::checkMenuItem(shell.chrome->menuBar, kSelectionOutlineCommand, s.on);
    setStatusMessage(s.on ? "Selection outline on (J)." : "Selection outline hidden (J).");
}

bool selectionOutlineContext() {
    const StudioShellState& s = shellState();
    if (s.hqPage) return false;
    return s.rightTab == 1 || s.rightTab == 4 || activeTool() != 0 || isObjectPickMode();
}

float selectionOutlineAlpha() {
    OutlineState& s = state();
    std::uint64_t now = wl::clockMs();
    // The first call has no earlier time and counts as a full second, which completes either fade
    // at once. Later gaps are capped at one second too.
    double dt = s.lastMs ? std::min(1.0, static_cast<double>(now - *s.lastMs) / 1000.0) : 1.0;
    s.lastMs = now;
    // A 20 ms frame lowers the strength by 0.02 / 0.1 = 0.2 during a gesture and raises it by
    // about 0.067 otherwise. The clamps keep it within 0..1.
    if (gestureInProgress()) s.alpha = static_cast<float>(std::max(0.0, s.alpha - dt / kFadeOutSeconds));
    else s.alpha = static_cast<float>(std::min(1.0, s.alpha + dt / kFadeInSeconds));
    double flash = 1.0;
    if (s.flashArmed) {
        double t = static_cast<double>(now - s.flashStartMs) / 1000.0;
        // Full strength holds for 1.2 s, then drops linearly: at 1.4 s the factor is 0.5, and from
        // 1.6 s on it is 0 until the flash is cleared or armed again.
        if (t >= kFlashHoldSeconds) flash = std::max(0.0, 1.0 - (t - kFlashHoldSeconds) / kFlashFadeSeconds);
    }
    // Tested after the fade has advanced, so time spent hidden still counts and the outline does
    // not return with a stale strength.
    if (!s.on || shellState().hqPage || !selectionOutlineContext()) return 0.0f;
    return static_cast<float>(s.alpha * flash);
}

void armSelectionFlash() {
    state().flashArmed = true;
    state().flashStartMs = wl::clockMs();
}

void clearSelectionFlash() { state().flashArmed = false; }

// The check mark is taken from the switch when the item is added; later changes reach it through
// toggleSelectionOutline.
void appendSelectionOutlineMenuItem(wl::MenuHandle menu) {
    wl::appendMenu(menu, wl::MF_STRING | (selectionOutlineOn() ? wl::MF_CHECKED : 0), kSelectionOutlineCommand,
                   "Show selection outline\tJ");
}

int handleSelectionOutlineCommand(wl::WindowHandle, int id, int, std::intptr_t) {
    OutlineState& s = state();
    switch (id) {
        case kSelectionOutlineCommand:
            toggleSelectionOutline();
            return 1;
        case 3201:
            log_stream::writeLine("SELECTION OUTLINE CAPTURE requested=");
            return 2;
        case 3202: {
            bool context = selectionOutlineContext(), gesture = gestureInProgress();
            // Asking for the strength also advances the fade, so the next frame measures its time
            // step from this call.
            float alpha = selectionOutlineAlpha();
            log_stream::writeLine(std::string("SELECTION OUTLINE shown=") + (s.on ? "1" : "0") + " context=" +
                                  (context ? "1" : "0") + " gesture=" + (gesture ? "1" : "0") + " alpha=" + alphaText(alpha));
            return 2;
        }
        case 3203:
        case 3204:
            s.testGesture = id == 3203;
            log_stream::writeLine(std::string("SELECTION OUTLINE QA gesture=") + (s.testGesture ? "1" : "0"));
            return 2;
        default:
            return 0;
    }
}

// The fresh state has `loaded` false, so the next access reads the switch from the settings again.
void resetSelectionOutline() { state() = OutlineState{}; }

}  // namespace studio
