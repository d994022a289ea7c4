#pragma once
// The undo history: the brackets of undo_brackets.h make its records, undo and redo write
// them back. Its state and the studio's hooks are in undo_state.h, snapshots and the restore
// in undo_restore.h.

#include "ui/states/undo_brackets.h"
#include "ui/states/undo_restore.h"
#include "ui/states/undo_state.h"
