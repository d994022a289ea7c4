/*
 * Decides which lister rows are shown, in what order and where, and words their labels, working
 * only from the values passed in and the geometry's own fields. Logical sizes are scaled to pixels
 * first, and cell positions, content height, scroll limits and hit tests all derive from the same
 * row step, column count and header height. Painting and mouse handling therefore agree as long as
 * they use the same geometry and scroll offset. A list is treated as a grid with one column.
 */
#include "ui/materials/material_lister_layout.h"

#include <algorithm>
#include <cmath>

#include "platform/os/text_case.h"

namespace materials {

ListerEntry makeListerEntry(std::uint32_t layer, std::string name, bool isViewer) {
    // The lower-case copy must be made before the name is moved away; search and sorting both use
    // it.
    std::string folded = text_case::lowerCase(name);
    return {layer, std::move(name), isViewer, std::move(folded)};
}

// True means hide. A row has to pass both the text search and the filter, and foldedSearch must
// already be lower case.
bool materialRowHidden(const ListerEntry& entry, const ListerEntryFacts& facts, const std::string& foldedSearch,
                       int filterMode) {
    if (!foldedSearch.empty() && entry.folded.find(foldedSearch) == std::string::npos) return true;
    using material_lister::ViewerMaterialKind;
    switch (filterMode) {
        case 1: return !facts.usedByObjects;
        case 2: return !facts.edited;
        case 3: return !entry.isViewer;
        case 4:
            // A scene material whose surface is still unknown is hidden here and in the metal
            // filter, and can appear once its info has arrived.
            return entry.isViewer ? facts.viewerKind != ViewerMaterialKind::Glass
                                  : !(facts.surfaceKnown && facts.surfaceGlass);
        case 5:
            return entry.isViewer ? facts.viewerKind != ViewerMaterialKind::Metal
                                  : !(facts.surfaceKnown && facts.surfaceMetal);
        default: return false;
    }
}

// Viewer materials come first, then names without regard to case. The layer number settles equal
// names, so the order does not vary between rebuilds.
void sortListerEntries(std::vector<ListerEntry>& entries) {
    std::sort(entries.begin(), entries.end(), [](const ListerEntry& a, const ListerEntry& b) {
        if (a.isViewer != b.isViewer) return a.isViewer;
        if (a.folded != b.folded) return a.folded < b.folded;
        return a.layer < b.layer;
    });
}

// Rounds to the nearest pixel, halves away from zero: 34 at scale 1.25 is 42.5 and gives 43.
int listerPixels(int logical, float scale) { return static_cast<int>(std::lround(logical * static_cast<double>(scale))); }

int ListerGeometry::headerHeight() const { return listerPixels(64, scale); }
int ListerGeometry::rowStep() const { return listerPixels(grid ? 110 : 34, scale); }
// At least 1 even in a very narrow window, because other methods divide by it. At scale 1 a width
// of 400 gives (400 - 4) / 92 = 4 columns.
int ListerGeometry::columns() const {
    if (!grid) return 1;
    return std::max(1, (clientWidth - listerPixels(4, scale)) / std::max(1, listerPixels(92, scale)));
}
int ListerGeometry::cellWidth() const { return grid ? listerPixels(92, scale) : clientWidth - listerPixels(4, scale); }

// At scale 1 with 4 grid columns and no scroll, index 5 falls in column 1, row 1: left 94, top
// 174, right 186, bottom 284.
wl::Rect ListerGeometry::cellRect(std::size_t index, int scroll) const {
    const int cols = columns();
    const int c = static_cast<int>(index % cols), r = static_cast<int>(index / cols);
    const int w = cellWidth(), step = rowStep(), two = listerPixels(2, scale);
    return {two + c * w, r * step + headerHeight() - scroll, (c + 1) * w + two, (r + 1) * step + headerHeight() - scroll};
}

int ListerGeometry::contentHeight() const {
    const std::size_t cols = static_cast<std::size_t>(columns());
    // Rounds up so a part-filled last row counts: 9 entries in 4 columns make 3 rows.
    return rowStep() * static_cast<int>((entries + cols - 1) / cols);
}

int ListerGeometry::maxScroll() const { return std::max(0, headerHeight() + contentHeight() - clientHeight); }
int ListerGeometry::clamp(int scroll) const { return std::clamp(scroll, 0, maxScroll()); }
// Half a row less than the visible area, so some context stays in view after paging, but never
// less than one row.
int ListerGeometry::page() const { return std::max(rowStep(), clientHeight - rowStep() / 2 - headerHeight()); }

// Moves by the smallest amount that uncovers the cell; a cell already in full view leaves the
// offset as it is, apart from clamping.
int ListerGeometry::scrollToShow(std::size_t index, int scroll) const {
    const wl::Rect cell = cellRect(index, scroll);
    if (cell.top < headerHeight())
        scroll -= headerHeight() - cell.top;
    else if (cell.bottom > clientHeight)
        scroll += cell.bottom - clientHeight;
    return clamp(scroll);
}

wl::Rect ListerGeometry::thumbRect(int scroll) const {
    const int view = clientHeight - headerHeight(), content = contentHeight();
    // An empty rectangle means no thumb: everything fits, or there is no room below the header.
    if (view <= 0 || view >= content) return {};
    // With a view of 400 and content of 1600 the thumb is 100 high; at the largest scroll, 1200,
    // it sits 300 below the header and ends exactly at the bottom. The products are 64-bit so long
    // lists do not overflow.
    const int thumb = std::max(listerPixels(20, scale), static_cast<int>(static_cast<long long>(view) * view / content));
    const int top = headerHeight() +
                    static_cast<int>(static_cast<long long>(scroll) * (view - thumb) / std::max(1, content - view));
    return {clientWidth - listerPixels(10, scale), top, clientWidth, top + thumb};
}

int ListerGeometry::entryAt(wl::Point p, int scroll) const {
    // Cells scrolled up beneath the header still have rectangles there, so points in the header
    // are rejected before the search.
    if (p.y < headerHeight() || p.y >= clientHeight || p.x < 0 || p.x >= clientWidth) return -1;
    for (std::size_t i = 0; i < entries; ++i)
        if (cellRect(i, scroll).contains(p)) return static_cast<int>(i);
    return -1;
}

// Anchored to the ball's lower right corner and widened per digit: at scale 1 a count of 12 gives
// 2 * 7 + 8 = 22 by 16 pixels.
wl::Rect listerBadgeRect(int x, int y, int ballSide, std::size_t count, float scale) {
    const int digits = static_cast<int>(std::to_string(count).size());
    const int right = x + ballSide, bottom = y + ballSide;
    return {right - digits * listerPixels(7, scale) - listerPixels(8, scale), bottom - listerPixels(16, scale), right,
            bottom};
}

std::string viewerKindLabel(material_lister::ViewerMaterialKind kind) {
    using material_lister::ViewerMaterialKind;
    if (kind == ViewerMaterialKind::Glass) return "Halcyte glass";
    if (kind == ViewerMaterialKind::Metal) return "Halcyte metal";
    return "Halcyte material";
}

// Gives "unused" for zero, "1 object" for one and "3 objects" for three, preceded by the kind and
// a middle dot when there is a kind label.
std::string listerRightColumn(const std::string& kindLabel, std::size_t count) {
    std::string text = count == 0 ? "unused" : std::to_string(count) + (count == 1 ? " object" : " objects");
    return kindLabel.empty() ? text : kindLabel + " \u00B7 " + text;
}

}  // namespace materials
