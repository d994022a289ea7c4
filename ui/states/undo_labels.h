#pragma once
// The labels of undo records, and the Undo and Redo buttons and Edit menu items that show
// the history.

#include <string>
#include <vector>

#include "platform/wl/wl_types.h"

// "Exposure", "Camera view" … ; "Setting" for a key without a label.
std::string undoKeyLabel(int key);
// The bracket's label when it has one; else the one label of the keys (camera view and
// camera environment aside) followed by " change"; else "Edit".
std::string undoRecordLabel(const std::vector<int>& keys, const std::string& bracketLabel);

// Commands of the Undo and Redo items and buttons.
inline constexpr int kUndoCommand = 930, kRedoCommand = 931, kUndoButtonCommand = 503, kRedoButtonCommand = 504;

// Texts and enabled states of the Undo and Redo buttons.
void refreshUndoButtons();
// Rewrites the Undo and Redo items of a menu about to open.
void refreshEditMenuUndo(wl::MenuHandle menu);
