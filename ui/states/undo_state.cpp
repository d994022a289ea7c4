/*
 * Holds the one undo history and the one set of studio hooks; the accessors return references into
 * these objects, so a change made through one shows through the rest.
 */
#include "ui/states/undo_state.h"

namespace {
UndoHistoryState g_state;
UndoStudioHooks g_hooks;
}  // namespace

UndoHistoryState& undoHistoryState() { return g_state; }
void setUndoStudioHooks(UndoStudioHooks hooks) { g_hooks = std::move(hooks); }
UndoStudioHooks& undoStudioHooks() { return g_hooks; }
const std::vector<UndoRecord>& undoRecords() { return g_state.undo; }
const std::vector<UndoRecord>& redoRecords() { return g_state.redo; }
bool applyingUndo() { return g_state.applying; }
int undoDepth() { return static_cast<int>(g_state.undo.size()); }
