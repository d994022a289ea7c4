#pragma once
// The undo calls the widget kit's guards close, in a simple version: bracket depths and
// counts that the scene-state subsystem will later turn into undo records.

#include "platform/wl/wl_types.h"

#include <string>

struct UndoBracketCounts {
    int stepDepth = 0, unrecordedDepth = 0;
    int stepsEnded = 0, unrecordedEnded = 0, gesturesEnded = 0, historyCleared = 0, switchStepsEnded = 0;
    wl::WindowHandle gestureControl = 0;
    std::string lastSwitchStep;
};
const UndoBracketCounts& undoBracketCounts();
void resetUndoBracketCounts();

void beginUndoStep(const char* label, bool cameraView, wl::WindowHandle context);
void endUndoStep();
void beginUnrecordedChange();
void endUnrecordedChange();
void beginUndoGesture(wl::WindowHandle control, bool controlAsContext, bool keepWhileCaptured);
void endUndoGesture(wl::WindowHandle control);
void clearUndoHistory();

struct StateSwitchStep {
    std::string label;
    long long startNs = 0;
};
void startStateSwitchStep(StateSwitchStep& step, const char* label);
// Logs "STATE SWITCH STEP <label> ms=<ms>" when HALCYTE_STATE_PROBE asks for it.
void endStateSwitchStep(const StateSwitchStep& step);
bool stateProbeEnabled();
