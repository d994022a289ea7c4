#pragma once
// Taking the live studio as an undo snapshot and writing values back into it; card
// thumbnails are kept apart from the snapshots.

#include <cstddef>
#include <string>
#include <vector>

#include "ui/states/undo_state.h"

// The live studio as a snapshot, thumbnails moved into the store; and the restore of the
// present values (undo applies a record's before, redo its after).
UndoSnapshot takeUndoSnapshot();
void applyUndoSnapshot(const UndoValues& values);

// Card thumbnails, kept out of snapshots: by card name and its occurrence among the cards of
// that name. Emptied whole when it passes 512 entries.
struct UndoThumbnailKey {
    std::string name;
    int occurrence = 0;
    friend auto operator<=>(const UndoThumbnailKey&, const UndoThumbnailKey&) = default;
};
std::size_t undoThumbnailStoreSize();
void clearUndoThumbnailStore();
void storeCardThumbnails(std::vector<CameraBookmark>& cards);
void restoreCardThumbnails(std::vector<CameraBookmark>& cards);
