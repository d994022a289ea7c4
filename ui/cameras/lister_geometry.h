#pragma once
// The camera lister's fixed layout in logical pixels (96 dots per inch): the header, the
// rows and their parts, the scrollbar, and where a dragged card would land. The window
// scales everything by its UI scale when it paints and divides pointer positions by it
// before they meet these rectangles.

#include "platform/wl/wl_types.h"

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cameras::lister {

// The header takes the window down to here; the rows start below.
inline constexpr int kListTop = 98;
inline constexpr int kCardWidth = 175, kCardHeight = 128, kHeaderHeight = 26;
// Windows narrower than this have no "New group" button.
inline constexpr int kNewGroupButtonMinWidth = 290;
inline constexpr int kNoIndicator = INT_MIN;

// Rounds to the nearest integer, halves away from zero.
int nearest(double v);

// The logical size of a client area of `width` × `height` physical pixels at `scale`.
wl::Size logicalSize(int width, int height, float scale);

// A row's rectangle at window y (its top − scroll + kListTop): a group header spans the
// width; a card of a group (not a home camera) is indented under the group's guide line.
wl::Rect rowRect(bool isGroup, bool indentedCard, int windowY, int W);
// The scene-state chip of a group header; none on headers too narrow for it.
std::optional<wl::Rect> groupChipRect(const wl::Rect& header);

bool hasNewGroupButton(int W);
// The search box in physical pixels for a logical width W at scale s.
wl::Rect searchBoxRect(int W, float scale);

int maxScroll(int contentHeight, int H);
// The scrollbar's track at the right edge of the list; empty when nothing scrolls.
wl::Rect scrollTrackRect(int contentHeight, int W, int H);
// The thumb inside the track, never shorter than 20; empty with the track.
wl::Rect scrollThumbRect(int contentHeight, int W, int H, int scroll);

// What a drop under the pointer needs to know of one listed row.
struct DropRow {
    bool isGroup = false;
    int group = -1;   // the header's group, or the camera's group (−1: none)
    int camera = -1;  // the card's camera index
    bool home = false;
    int top = 0, height = 0;  // in the scrolled content
};

struct DropTarget {
    int dropGroup = -2;  // −2 nothing, −1 no group, else a group index
    bool reorder = false;
    int insertionIndex = -1;          // −1: the end of the list
    int indicatorY = kNoIndicator;    // content y of the insertion line
};

// Where the dragged camera would go with the pointer at logical window y. `canReorder`
// says whether the dragged camera may change its place, not only its group.
DropTarget dropTargetAt(const std::vector<DropRow>& rows, int y, int scroll, bool canReorder);

// The label beside the pointer during a drag: "Move <name> here" when the drop keeps the
// camera in its group at a new place, else the name and where it would go.
std::string dragLabelText(const std::string& cameraName, bool reorder, int dropGroup, int currentGroup,
                          const std::string& targetGroupName);

}  // namespace cameras::lister
