#pragma once
// The material lister's entries and geometry as plain functions: which entries the search
// and filter hide, their order, the grid and list cells, scrolling, the scrollbar thumb,
// the object-count badge and the kind labels. Lengths are physical pixels at UI scale s.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/viewer_material.h"
#include "platform/wl/wl_types.h"

namespace materials {

struct ListerEntry {
    std::uint32_t layer = 0;
    std::string name;
    bool isViewer = false;
    std::string folded;  // the name lower-cased, for the search and the order
};
ListerEntry makeListerEntry(std::uint32_t layer, std::string name, bool isViewer);

// What the filter needs to know of one entry.
struct ListerEntryFacts {
    bool usedByObjects = false;
    bool edited = false;
    std::optional<material_lister::ViewerMaterialKind> viewerKind;  // viewer entries
    bool surfaceKnown = false, surfaceGlass = false, surfaceMetal = false;
};

inline constexpr const char* kListerFilterNames[] = {"All materials",     "Used by objects", "Edited in Halcyte",
                                                     "Halcyte materials", "Glass",           "Metal"};

// Hidden when the lower-cased search text (`foldedSearch`, text_case::lowerCase of the field)
// is not part of the lower-cased name, else when the filter mode's condition fails (modes
// above 5 show everything).
bool materialRowHidden(const ListerEntry& entry, const ListerEntryFacts& facts, const std::string& foldedSearch,
                       int filterMode);
// Viewer materials first, then by name ignoring case; equal names keep their layer order.
void sortListerEntries(std::vector<ListerEntry>& entries);

// A logical length at scale s: rounded to the nearest pixel, halves away from zero.
int listerPixels(int logical, float scale);

struct ListerGeometry {
    float scale = 1;
    bool grid = true;
    int clientWidth = 0, clientHeight = 0;
    std::size_t entries = 0;

    int headerHeight() const;
    int rowStep() const;
    int columns() const;
    int cellWidth() const;
    wl::Rect cellRect(std::size_t index, int scroll) const;
    int contentHeight() const;
    int maxScroll() const;
    int clamp(int scroll) const;
    int page() const;
    // The scroll that brings the cell into view (then clamped).
    int scrollToShow(std::size_t index, int scroll) const;
    // The thumb's hit rectangle; empty when nothing scrolls.
    wl::Rect thumbRect(int scroll) const;
    // The entry under a client point in the content area, or -1.
    int entryAt(wl::Point p, int scroll) const;
};

// The object-count badge at the bottom-right corner of a grid ball of side B at (x, y).
wl::Rect listerBadgeRect(int x, int y, int ballSide, std::size_t count, float scale);
// "Halcyte glass|metal|material" for viewer kinds; for scene surfaces "glass", "emissive",
// "metal", "mapped" or empty (also without surface information).
std::string viewerKindLabel(material_lister::ViewerMaterialKind kind);
// The right column of list mode: count text, after the kind label and " · " when there is one.
std::string listerRightColumn(const std::string& kindLabel, std::size_t count);

}  // namespace materials
