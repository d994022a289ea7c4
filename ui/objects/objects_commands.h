#pragma once
// The Objects tab's commands: the handler the shell's command chain calls and the filter modes.

#include <cstdint>
#include <string>

namespace objects_ids {
inline constexpr int kTab = 2700, kSearch = 2701, kShowAll = 2702, kIsolate = 2703, kFrame = 2704, kHide = 2705,
                     kFrameScene = 2706, kSelectRow = 2722, kClearSearch = 2723, kFilter = 2725,
                     kFilterModeFirst = 2730, kFilterModeLast = 2734, kRestoreDeleted = 2736, kRename = 2740,
                     kDelete = 2741, kPick = 5860, kPickHint = 5861, kPickState = 5862;
inline constexpr int kTreeControl = 2720;
inline constexpr int kSearchChanged = 768;  // the edit's text-changed notification
}  // namespace objects_ids

// 0: not an Objects command; 1: handled, refresh the labels; 2: handled, nothing more.
int handleObjectsTabCommand(int id, int code);
// Sets the filter mode (0..4) with its caption, log line and rows.
void setObjectFilterMode(int mode);
// The Filter button's caption and the menu item of a mode.
std::string objectFilterCaption(int mode);
std::string objectFilterMenuText(int mode);
// Whether an item passes the current filter mode (deleted items pass none).
bool objectPassesFilter(std::uint32_t item);
