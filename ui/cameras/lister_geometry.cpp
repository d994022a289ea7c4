/*
 * Computes where the lister's parts lie and where a dragged card would land, from plain numbers
 * and without any state. Row tops and drop positions count from the start of the scrolled content;
 * adding the list top and taking off the scroll turns them into window positions. Painting and
 * pointer handling must use the same scroll value for the two to agree.
 */
#include "ui/cameras/lister_geometry.h"

#include <algorithm>
#include <cmath>

namespace cameras::lister {

int nearest(double v) { return static_cast<int>(std::lround(v)); }

wl::Size logicalSize(int width, int height, float scale) {
    // A scale of 0, a negative one or NaN counts as 1. At 1.5, 300 × 150 physical pixels become
    // 200 × 100.
    double s = scale > 0 ? scale : 1.0;
    return {nearest(width / s), nearest(height / s)};
}

wl::Rect rowRect(bool isGroup, bool indentedCard, int windowY, int W) {
    if (isGroup) return {10, windowY, std::max(W - 14, 40), windowY + kHeaderHeight};
    int left = indentedCard ? 24 : 10;
    return {left, windowY, left + kCardWidth, windowY + kCardHeight};
}

std::optional<wl::Rect> groupChipRect(const wl::Rect& header) {
    // Two fifths of the header's width, at most 150. A header 175 wide gives 70 and has a chip;
    // one 174 wide gives 69 and has none.
    int d = std::min(std::max((header.right - header.left) * 2 / 5, 0), 150);
    if (d <= 69) return std::nullopt;
    return wl::Rect{header.right - d - 44, header.top + 3, header.right - 44, header.bottom - 3};
}

bool hasNewGroupButton(int W) { return W >= kNewGroupButtonMinWidth; }

wl::Rect searchBoxRect(int W, float scale) {
    int x = nearest(29.0 * scale), y = nearest(65.0 * scale);
    int width = std::max(nearest((W - 107) * static_cast<double>(scale)), 1);
    return {x, y, x + width, y + nearest(24.0 * scale)};
}

int maxScroll(int contentHeight, int H) { return std::max(contentHeight - std::max(H - kListTop, 1), 0); }

wl::Rect scrollTrackRect(int contentHeight, int W, int H) {
    if (maxScroll(contentHeight, H) <= 0) return {};
    return {W - 12, kListTop, W, H};
}

wl::Rect scrollThumbRect(int contentHeight, int W, int H, int scroll) {
    wl::Rect track = scrollTrackRect(contentHeight, W, H);
    if (track.empty()) return {};
    int t = std::max(track.bottom - track.top, 1);
    // The thumb takes the share of the track that the view takes of the content. For H = 498 and
    // content 1000 the track is 400 and the thumb 160; at the largest scroll, 600, its top is 98 +
    // 600 * 240 / 600 = 338 and it ends at 498.
    int c = std::max(t * t / std::max(contentHeight, 1), 20);
    int top = kListTop + scroll * (t - c) / std::max(maxScroll(contentHeight, H), 1);
    return {track.left, top, track.right, top + c};
}

DropTarget dropTargetAt(const std::vector<DropRow>& rows, int y, int scroll, bool canReorder) {
    DropTarget target;
    y = std::max(y, kListTop);
    // The group of the last row that starts at or above the pointer.
    target.dropGroup = -1;
    for (const DropRow& row : rows)
        if (row.top - scroll + kListTop <= y) target.dropGroup = row.group;
    if (!canReorder || rows.empty()) return target;

    int c = y + scroll - kListTop;
    // A pointer below all rows counts as over the last one.
    std::size_t hit = rows.size() - 1;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (c < rows[i].top + rows[i].height) {
            hit = i;
            break;
        }
    const DropRow& row = rows[hit];
    target.reorder = true;
    target.dropGroup = row.group;
    if (row.isGroup) return target;  // joins the group last: the end of the list
    // Nothing goes above a home card: the drop lands below it and outside any group, before the
    // next ungrouped card, or at the end of the list when no such card follows directly.
    if (row.home) {
        target.dropGroup = -1;
        if (hit + 1 < rows.size() && !rows[hit + 1].isGroup && !rows[hit + 1].home && rows[hit + 1].group < 0)
            target.insertionIndex = rows[hit + 1].camera;
        target.indicatorY = row.top + 131;
        return target;
    }
    // The card's half decides the side. For camera 4 with its top at 200, content y 263 inserts at
    // 4 with the line at 197, and 264 inserts at 5 with the line at 331.
    bool upperHalf = c < row.top + 64;
    target.insertionIndex = upperHalf ? row.camera : row.camera + 1;
    target.indicatorY = upperHalf ? row.top - 3 : row.top + 131;
    return target;
}

std::string dragLabelText(const std::string& cameraName, bool reorder, int dropGroup, int currentGroup,
                          const std::string& targetGroupName) {
    if (reorder && dropGroup == currentGroup) return "Move " + cameraName + " here";
    std::string where = dropGroup == -1 ? "No group" : dropGroup < -1 ? "\u2014" : targetGroupName;
    return cameraName + "  \u2192  " + where;
}

}  // namespace cameras::lister
