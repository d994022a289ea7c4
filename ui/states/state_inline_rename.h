#pragma once
// Renaming a scene state or a tab state in place: an edit over the list item or the tab's
// selector; Enter or leaving the edit keeps the name, Escape drops it.

#include <string>

#include "app/records/scene_state.h"
#include "platform/wl/window.h"

// Takes the typed name for what is renamed (kind 0 the scene state named `from`, kinds 1 to 5
// the tab state of category kind - 1): logs the outcome and shows its status.
void commitStateRename(int kind, const std::string& from, const std::string& typed, bool accepted);

// Opens the edit over the scene-state list's item `index`.
void renameSceneStateInline(int index);
// Opens the edit over the category's selector; without a shown tab state, says to choose one.
void renameTabStateInline(StateCategory category);
// Commands 6411 (keep) and 6412 (drop) end the open edit; 6413 is the edit's own.
bool inlineRenameCommand(int id);
// The focus window takes F2 as a rename: the scene-state list or a tab selector.
bool isStateRenameTarget(wl::WindowHandle window);
