#pragma once
// The commands of the per-tab state rows, the reference buttons of the States tab, the
// scene-state selector, and the two camera commands (Bind to camera, layout from visibility).
// They reach the studio through the scene-state hooks.

#include <string>
#include <vector>

#include "app/records/state_parts.h"

// The category of a row or reference command (616–618, 2716/2717, 892–897, 2710–2715, 161–163,
// 3800–3804), -1 for any other id.
int categoryOfStateCommand(int id);
int tabMenuButtonId(StateCategory category);

// The name cut to 120 units, unchanged when free and not forced, else followed by " N"
// from 1 (forced) or 2 upwards until no state of the list has it.
std::string uniqueStateName(const std::vector<SceneState>& list, const std::string& name, bool alwaysNumber);
// "no scene state uses it", or "used by " and up to four master names (", ..." for more).
std::string tabStateUsersText(const StateSets& sets, StateCategory category, const std::string& name);

// A new tab state of the category from the live values, named after its display name and
// the first free number; answers its index, -1 when the category is full.
int newTabStateFromCurrent(StateCategory category);
// A copy of the tab state named "<name> copy" (made unique); answers its name, empty when refused.
std::string duplicateTabState(StateCategory category, const std::string& name);

// The category's shown tab state, -1 (and the store reset to it) when there is none.
int shownTabStateIndex(StateCategory category);
// The row's selector text, with " (modified)" against the live capture.
std::string tabSelectorText(StateCategory category, const SceneState& live);
std::string sceneStateSelectorText();

// Handles the row, reference, selector and camera commands; false for any other id.
bool tabStateCommand(int id, int code);
