#pragma once
// Smooth switching between scene states: the setting, the starting look captured when a
// switch begins, and the blend the studio loop drives once per frame.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/records/lighting_settings.h"
#include "app/records/material_override.h"
#include "app/records/studio_project.h"
#include "app/records/viewer_light.h"

// t in 0..1 eased by the curve; a non-finite t counts as 1, another curve value as smooth.
float easeStateTransition(float t, int curve);
const char* transitionCurveWord(TransitionCurve curve);   // "smooth", "linear", "easeIn", "easeOut"
const char* transitionCurveLabel(TransitionCurve curve);  // "Smooth", "Linear", "Ease in", "Ease out"

struct TransitionSnapshot {
    LightingSettings lighting;
    std::vector<LightOverride> lights;
    std::vector<MaterialOverride> materials;
};

// What the blend reads from the studio; the clock answers steady seconds.
struct TransitionHooks {
    std::function<TransitionSnapshot()> live;
    std::function<double()> clock;
    std::function<bool()> cutOnly;  // viewport paused or the render page open
};
void setTransitionHooks(TransitionHooks hooks);
// The hooks' clock (steady seconds), which the switch probe shares.
double stateSwitchClockSeconds();

struct StateTransitionStep {
    bool blending = false;
    bool finished = false;
    std::optional<std::vector<LightOverride>> lights;
    std::optional<std::vector<MaterialOverride>> materials;
};

// What is on screen now: the live values, or while a blend runs the blended ones.
TransitionSnapshot captureTransitionSnapshot();
// Starts the blend from `before` to the live values; the duration, 0 for a cut.
double startStateTransition(const TransitionSnapshot& before);
StateTransitionStep driveStateTransition();
LightingSettings blendedLightingSettings(const LightingSettings& target);
bool isStateTransitionActive();
// The eased value of the frame while a blend runs, else 1.
float stateTransitionValue();

void setStateTransition(StateTransition setting);
void applyStateTransitionSetting(const std::optional<StateTransition>& setting);
std::optional<StateTransition> captureStateTransitionSetting();
StateTransition currentStateTransition();
// "Transition: cut  ▾" or "Transition: 0.5 s · Smooth  ▾".
std::string transitionButtonText();
// Forgets the setting and any blend (tests, a new studio).
void resetStateTransition();

// Whether some scene state carrying its environment turns volumetric fog or aerial
// perspective on, so the renderer can load its atmosphere kernels ahead of a switch.
bool anySceneStateUsesFog(const std::vector<SceneState>& states);
