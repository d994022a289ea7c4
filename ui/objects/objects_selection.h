#pragma once
// The Objects selection: rows, the gizmo's item, the material lister's items, the outline in
// the viewport and the pick state log line.

#include <cstdint>
#include <string>
#include <vector>

void selectObjectRow(int row, bool outline);
// One item for the transform gizmo (a multi-selection is left as it is).
void selectObjectItem(std::uint32_t item);
// The objects that use a material, under a label.
void selectObjectItems(const std::vector<std::uint32_t>& items, const std::string& label);
void clearObjectsSelection();
// The selection as items (the gizmo's view of it).
std::vector<std::uint32_t> selectedObjectItems();
void updateObjectsOutline();
void logObjectPickState();
// Scrolls the tree so that the row shows.
void scrollObjectRowIntoView(int row);
// The first row showing the item, or -1.
int firstRowOfItem(std::uint32_t item);
