#pragma once
// The curves editor: a small painted control that shows the four tone curves and edits the
// one of the current channel with the mouse. It tells its parent when an edit begins,
// changes and ends with the numeric rows' messages, so a drag is one undo gesture.

#include "platform/wl/window.h"

namespace post_panel {

inline constexpr const char* kCurveEditorClass = "K4PentraxCurveEditor";

// Registers the class unless it is registered; false when it cannot be.
bool registerCurveEditorClass();
// The editor's child window under `parent` (0 when it cannot be made).
wl::WindowHandle createCurveEditor(wl::WindowHandle parent);

// The channel shown and edited: 0 RGB, 1 Red, 2 Green, 3 Blue.
int curveChannel();
void setCurveChannel(int channel);
// A point is being dragged.
bool curveDragActive();

}  // namespace post_panel
