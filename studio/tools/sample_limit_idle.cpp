/*
 * Decides when the viewport may stop tracing and keeps the reported state word in step with that.
 * One static IdleState is shared by the functions here. enterSampleLimitIdle records the camera
 * and lighting once the sample count reaches the effective limit, and stillIdleAtSampleLimit later
 * compares the live values with that record. Both then call refreshRenderStateText, which also
 * saves an edited limit.
 */
#include "studio/tools/sample_limit_idle.h"

#include "app/process/log_stream.h"
#include "renderer/core/frame_settings.h"
#include "storage/viewer_setting_keys.h"
#include "storage/viewer_settings.h"
#include "studio/shell/empty_state.h"
#include "studio/shell/shell_state.h"
#include "studio/tools/colour_correction.h"
#include "studio/tools/navigation_style.h"
#include "ui/materials/material_lister.h"

#include <algorithm>

namespace studio {
namespace {

struct IdleState {
    float limit[2] = {4000.0f, -1.0f};  // the live limit, the value last written
    unsigned cap = 0;
    bool idle = false;
    CameraState camera;
    LightingSettings lighting;  // the live lighting idle began with
    LightingSettings shown;     // the lighting the resting picture shows
};

IdleState& state() {
    static IdleState s;
    return s;
}

void setButtonText(int id, const std::string& text) {
    StudioShellState& s = shellState();
    if (!s.main) return;
    if (wl::WindowHandle button = wl::getDlgItem(s.main, id)) wl::setWindowText(button, text);
}

}  // namespace

// Hands out a reference, so an edit changes the state directly and is noticed only when
// refreshRenderStateText compares it with the value last written.
float& viewportSampleLimit() { return state().limit[0]; }

void loadViewportSampleLimit() {
    // Both slots get the loaded value, otherwise the next refresh would take it for an edit and
    // write it back.
    float limit = static_cast<float>(storage::sampleLimitSetting());
    state().limit[0] = state().limit[1] = limit;
}

void setSampleCap(unsigned cap) { state().cap = cap; }

void setSampleCapOverride(unsigned cap, bool wake) {
    setSampleCap(cap);
    if (wake) leaveSampleLimitIdle();
}

// Zero means "no limit" on both sides, so a plain minimum would be wrong: limit 4000 with cap 64
// gives 64, limit 0 with cap 64 gives 64, and limit 4000 with cap 0 gives 4000.
unsigned effectiveSampleLimit() {
    const IdleState& d = state();
    const unsigned limit = static_cast<unsigned>(std::max(d.limit[0], 0.0f));
    return d.cap == 0 ? limit : limit == 0 ? d.cap : std::min(limit, d.cap);
}

void enterSampleLimitIdle(std::uint32_t samples) { enterSampleLimitIdle(samples, shellState().lighting); }

void enterSampleLimitIdle(std::uint32_t samples, const LightingSettings& traced) {
    IdleState& d = state();
    StudioShellState& s = shellState();
    // Returning while already idle keeps the first record, so later frames cannot move the
    // baseline that ends idle.
    if (s.hqRenderRunning || s.paused || d.idle || !s.camera) return;
    const unsigned effective = effectiveSampleLimit();
    if (effective == 0 || samples < effective) return;
    d.idle = true;
    d.camera = *s.camera;
    d.lighting = s.lighting;
    d.shown = traced;
    log_stream::writeLine("VIEWER IDLE samples=" + std::to_string(samples) + " limit=" + std::to_string(effective));
    refreshRenderStateText();
}

bool stillIdleAtSampleLimit() {
    IdleState& d = state();
    if (!d.idle) return false;
    StudioShellState& s = shellState();
    // The comparison is with the lighting idle began with, so several post-process edits in a row
    // still leave the viewport idle.
    if (!s.camera || !(*s.camera == d.camera) || !sameExceptPostOnly(s.lighting, d.lighting)) {
        d.idle = false;
        refreshRenderStateText();
    }
    return d.idle;
}

bool idleAtSampleLimit() { return state().idle; }

const LightingSettings& restingLighting() { return state().shown; }

void setRestingLighting(const LightingSettings& shown) { state().shown = shown; }

void leaveSampleLimitIdle() {
    if (!state().idle) return;
    state().idle = false;
    refreshRenderStateText();
}

std::string renderStateWord() {
    const StudioShellState& s = shellState();
    if (s.hqRenderRunning) return "FINAL RENDER";
    if (s.queueRenderRunning) return "QUEUE RENDER";
    if (s.paused) return "PAUSED";
    if (state().idle) return "IDLE";
    if (s.hqPage) return "READY";
    return "RENDERING";
}

void refreshRenderStateText() {
    IdleState& d = state();
    setButtonText(866, colorCorrectionOff() ? "CC off" : "CC");
    setButtonText(872, loadNavigationStyle() == 1 ? "Nav: Halcyte classic \xE2\x96\xBE" : "Nav: 3ds Max \xE2\x96\xBE");
    materials::setClayButtonText();
    // An edit from 4000 to 8000 is saved and ends idle here, before the state word below is read,
    // so the bar does not report the old rest.
    if (d.limit[0] != d.limit[1]) {
        d.limit[1] = d.limit[0];
        storage::writeViewerSetting("sampleLimit", std::to_string(static_cast<long long>(d.limit[0])));
        d.idle = false;
    }
    // The empty studio's bar says "No scene" until a scene opens.
    if (shellState().statusBar && !isEmptyStudio()) reportApiState(renderStateWord());
}

void resetSampleLimitIdle() {
    state().idle = false;
    state().cap = 0;
}

}  // namespace studio
