/*
 * Blends the picture from the values before a switch to those after it. The live values already
 * hold the target and are not written here; the old snapshot is mixed with live values read
 * afresh, so an edit during the blend moves its target. startStateTransition arms the blend,
 * driveStateTransition advances it and hands out lights and materials when they differ from the
 * last ones, and blendedLightingSettings uses the progress that drive stored. The drive therefore
 * has to come first in a frame.
 */
#include "ui/states/state_transition.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "app/process/log_stream.h"
#include "batch/state_interpolation.h"

namespace {

// `requested` holds from the start until the time is up; `running` is what the last drive saw. The
// difference between them lets one drive notice the end and make the closing step. The two `last`
// lists are what was handed out most recently.
struct Blend {
    TransitionSnapshot from;
    float duration = 0;
    double start = 0;
    int curve = 0;
    bool requested = false, running = false;
    float value = 1;
    std::optional<std::vector<LightOverride>> lastLights;
    std::optional<std::vector<MaterialOverride>> lastMaterials;
};

TransitionHooks g_hooks;
Blend g_blend;
StateTransition g_setting{0.5f, TransitionCurve::Smooth};
// Tells a chosen setting from the built-in default, even when their values are equal.
bool g_set = false;

double now() { return stateSwitchClockSeconds(); }

TransitionSnapshot liveSnapshot() { return g_hooks.live ? g_hooks.live() : TransitionSnapshot{}; }

float blendTime() {
    // The cap is needed here too, because applyStateTransitionSetting stores its value unclamped.
    // A span of 0 counts as finished and avoids the division. With 0.5 s, a call 0.125 s after the
    // start gives 0.25.
    const double span = std::min<double>(g_blend.duration, 10.0);
    const double t = span > 0 ? (now() - g_blend.start) / span : 1.0;
    return static_cast<float>(std::clamp(t, 0.0, 1.0));
}

}  // namespace

float easeStateTransition(float t, int curve) {
    // A time that is not finite counts as the end of the blend.
    if (!std::isfinite(t)) t = 1;
    t = std::clamp(t, 0.0f, 1.0f);
    switch (curve) {
        case 1: return t;
        case 2: return t * t * t;
        case 3: { const float u = 1 - t; return 1 - u * u * u; }
        // Flat at both ends: 0.25 gives about 0.104 and 0.5 gives 0.5. For the same 0.25, case 2
        // gives about 0.016 and case 3 about 0.578.
        default: return t * t * t * (t * (6 * t - 15) + 10);
    }
}

const char* transitionCurveWord(TransitionCurve curve) {
    switch (curve) {
        case TransitionCurve::Linear: return "linear";
        case TransitionCurve::EaseIn: return "easeIn";
        case TransitionCurve::EaseOut: return "easeOut";
        default: return "smooth";
    }
}

const char* transitionCurveLabel(TransitionCurve curve) {
    switch (curve) {
        case TransitionCurve::Linear: return "Linear";
        case TransitionCurve::EaseIn: return "Ease in";
        case TransitionCurve::EaseOut: return "Ease out";
        default: return "Smooth";
    }
}

void setTransitionHooks(TransitionHooks hooks) { g_hooks = std::move(hooks); }

double stateSwitchClockSeconds() {
    if (g_hooks.clock) return g_hooks.clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TransitionSnapshot captureTransitionSnapshot() {
    TransitionSnapshot live = liveSnapshot();
    // Tests `requested` and reads the clock itself, so the result is right even before the first
    // drive or between two drives.
    if (!g_blend.requested) return live;
    const float v = easeStateTransition(blendTime(), g_blend.curve);
    live.lighting = batch::interpolateLightingSettings(g_blend.from.lighting, live.lighting, v);
    live.lights = batch::interpolateLightOverrides(g_blend.from.lights, live.lights, v);
    live.materials = batch::interpolateMaterialOverrides(g_blend.from.materials, live.materials, v);
    return live;
}

double startStateTransition(const TransitionSnapshot& before) {
    float s = g_setting.seconds;
    if (g_hooks.cutOnly && g_hooks.cutOnly()) s = 0;
    const TransitionSnapshot after = liveSnapshot();
    g_blend.from = before;
    g_blend.duration = s;
    g_blend.curve = static_cast<int>(g_setting.curve);
    g_blend.start = now();
    // Equal snapshots need no blend, so applying the state already shown answers 0.
    const bool changed = !(after.lighting == before.lighting) || after.lights != before.lights ||
                         after.materials != before.materials;
    g_blend.requested = s > 0 && std::isfinite(s) && changed;
    return g_blend.requested ? s : 0.0;
}

StateTransitionStep driveStateTransition() {
    StateTransitionStep step;
    const bool wasRunning = g_blend.running;
    if (g_blend.requested) {
        const float t = blendTime();
        g_blend.value = easeStateTransition(t, g_blend.curve);
        // When the time is up, `running` turns false below and this same call makes the closing
        // step.
        if (t >= 1) g_blend.requested = false;
    }
    g_blend.running = g_blend.requested;
    step.blending = g_blend.running;
    if (g_blend.running) {
        const TransitionSnapshot live = liveSnapshot();
        auto lights = batch::interpolateLightOverrides(g_blend.from.lights, live.lights, g_blend.value);
        auto materials = batch::interpolateMaterialOverrides(g_blend.from.materials, live.materials, g_blend.value);
        // The first running step hands out its lists unconditionally; later ones do so only on a
        // difference. A switch that interrupts a blend keeps `running`, so its first step is
        // compared as well.
        if (!(wasRunning && g_blend.lastLights == lights)) step.lights = g_blend.lastLights = std::move(lights);
        if (!(wasRunning && g_blend.lastMaterials == materials))
            step.materials = g_blend.lastMaterials = std::move(materials);
    } else if (wasRunning) {
        // The closing step gives the exact live lists in place of the last mix. If the time ran
        // out before any drive, nothing was handed out and this branch is skipped.
        const TransitionSnapshot live = liveSnapshot();
        if (g_blend.lastLights != live.lights) step.lights = live.lights;
        if (g_blend.lastMaterials != live.materials) step.materials = live.materials;
        g_blend.lastLights.reset();
        g_blend.lastMaterials.reset();
        step.finished = true;
        log_stream::writeLine("STATE TRANSITION DONE");
    }
    return step;
}

// Uses the stored progress, not the clock, so the lighting matches the lights and materials of the
// same drive.
LightingSettings blendedLightingSettings(const LightingSettings& target) {
    if (!g_blend.running) return target;
    return batch::interpolateLightingSettings(g_blend.from.lighting, target, g_blend.value);
}

bool isStateTransitionActive() { return g_blend.requested || g_blend.running; }

float stateTransitionValue() { return g_blend.running ? g_blend.value : 1.0f; }

void setStateTransition(StateTransition setting) {
    if (!(setting.seconds >= 0)) setting.seconds = 0;  // NaN too
    setting.seconds = std::min(setting.seconds, 10.0f);
    g_setting = setting;
    g_set = true;
    log_stream::writeLine("STATE TRANSITION seconds=" + log_stream::formatDefault(setting.seconds) +
                          " curve=" + transitionCurveWord(setting.curve));
}

void applyStateTransitionSetting(const std::optional<StateTransition>& setting) {
    g_setting = setting.value_or(StateTransition{0.5f, TransitionCurve::Smooth});
    g_set = setting.has_value();
    // Only the request is cleared: if the blend was running, the next drive still makes the
    // closing step and hands back the live lists.
    g_blend.requested = false;
}

std::optional<StateTransition> captureStateTransitionSetting() {
    if (!g_set) return std::nullopt;
    return g_setting;
}

StateTransition currentStateTransition() { return g_setting; }

std::string transitionButtonText() {
    if (g_setting.seconds <= 0) return "Transition: cut  \u25BE";
    char seconds[32];
    // Two significant digits: 0.75 stays "0.75", 1.26 becomes "1.3" and 10 stays "10".
    std::snprintf(seconds, sizeof seconds, "%.2g", static_cast<double>(g_setting.seconds));
    return std::string("Transition: ") + seconds + " s \u00B7 " + transitionCurveLabel(g_setting.curve) + "  \u25BE";
}

// The hooks stay installed, and no closing step follows, because `running` is cleared too.
void resetStateTransition() {
    g_blend = Blend{};
    g_setting = StateTransition{0.5f, TransitionCurve::Smooth};
    g_set = false;
}

// A state without an environment part is passed over, whatever fog its lighting holds.
bool anySceneStateUsesFog(const std::vector<SceneState>& states) {
    for (const SceneState& s : states)
        if (s.environment && (s.lighting.fogActive() || s.lighting.aerialPerspectiveActive())) return true;
    return false;
}
