#pragma once
// The render history dialog's texts and geometry: the list rows and the A/B note, the slots
// after a deletion, the fitted image rectangle and the divider of the compare view, and the
// only ways the dialog reaches a history file (a plain file name inside the history folder).

#include "platform/wl/wl_types.h"
#include "ui/cameras/render_history.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace render_history {

using cameras::RenderHistoryEntry;

// Slot values: 0.. an entry, -1 nothing, -2 (B only) the current viewport image.
inline constexpr int kNoSlot = -1, kViewportSlot = -2;
inline constexpr const char* kNoRendersRow = "No final renders yet: finished high-quality stills appear here.";

std::string formatHistoryRow(const RenderHistoryEntry& entry, int index, int a, int b);
std::string historySlotLabel(const std::vector<RenderHistoryEntry>& entries, int index, const std::string& prefix);
// "A: ...\r\nB: ..."
std::string historyNote(const std::vector<RenderHistoryEntry>& entries, int a, int b);
// A slot after row `deleted` went: that row empties it, later rows move up, -2 stays.
int slotAfterDelete(int slot, int deleted);

// The image fitted into the client area, centred; the client area while no image is known.
wl::Rect compareImageRect(int clientWidth, int clientHeight, int imageWidth, int imageHeight);
// The divider's fraction for a pointer x (a rectangle narrower than 2 counts as 1 wide).
float splitFromPointer(int x, const wl::Rect& image);
int splitPixel(const wl::Rect& image, float split);

// The file of a history name, none unless the name is a plain file name (an index that
// others can write must not lead the dialog outside the folder).
std::optional<std::filesystem::path> historyFile(const std::filesystem::path& folder, const std::string& name);
// Copies the entry's image to `target` through a temporary file beside it and one rename.
// Throws with a sentence for the message box.
void saveHistoryImageAs(const std::filesystem::path& folder, const RenderHistoryEntry& entry,
                        const std::filesystem::path& target);

}  // namespace render_history
