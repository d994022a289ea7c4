#pragma once
// What the undo history needs of the studio: the live studio as an undo snapshot, and each
// part written back by a restore. The shell installs it when it builds its windows.

struct UndoSnapshot;

namespace studio {

// Fills the undo history's studio hooks from the shell's live state.
void installUndoStudioHooks();
// The live studio as a snapshot (thumbnails left on the cards).
void takeLiveStudio(UndoSnapshot& snapshot);

}  // namespace studio
