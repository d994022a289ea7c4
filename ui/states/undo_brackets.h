#pragma once
// The undo brackets every studio edit passes through. An outermost bracket compares the
// studio before and after and records what changed as one undo step; an unrecorded change
// makes the history forget what it changed; a gesture is the bracket of one control's drag
// or quick repeated steps. The history itself is in undo_history.h.

#include "platform/wl/wl_types.h"

#include <string>

struct UndoBracketCounts {
    int stepDepth = 0, unrecordedDepth = 0;
    int stepsEnded = 0, unrecordedEnded = 0, gesturesEnded = 0, historyCleared = 0, switchStepsEnded = 0;
    wl::WindowHandle gestureControl = 0;
    std::string lastSwitchStep;
};
// Counts of the calls, for tests; the depths follow the history's own.
const UndoBracketCounts& undoBracketCounts();
UndoBracketCounts& mutableUndoBracketCounts();
void resetUndoBracketCounts();

void beginUndoStep(const char* label, bool includeCameraView, wl::WindowHandle context);
void endUndoStep();
void beginUnrecordedChange();
void endUnrecordedChange();
// Opens the gesture of a control; `captureBound`: it lasts while the control holds the
// mouse capture; `controlIsContext`: quick repeats of the control merge into one record.
void beginUndoGesture(wl::WindowHandle control, bool captureBound, bool controlIsContext);
// Closes the gesture of that control (0: of any control).
void endUndoGesture(wl::WindowHandle control);
// Closes the control's gesture once its change is final (not while `stillChanging`).
void settleUndoGesture(wl::WindowHandle control, bool stillChanging);
// Closes a gesture whose control no longer drags.
void closeStaleUndoGesture();
// Applies the newest undo (redo) record; false when there was none or a bracket is open.
bool undoStep();
bool redoStep();
int undoDepth();
void clearUndoHistory();

struct StateSwitchStep {
    std::string label;
    long long startNs = 0;
};
void startStateSwitchStep(StateSwitchStep& step, const char* label);
// Logs "STATE SWITCH STEP <label> ms=<ms>" when HALCYTE_STATE_PROBE asks for it.
void endStateSwitchStep(const StateSwitchStep& step);
bool stateProbeEnabled();
