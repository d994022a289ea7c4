#pragma once
// Picking objects in the viewport for the Objects tab, and the viewport selections mirrored
// into it.

#include <cstdint>
#include <optional>
#include <string>

// A selection event of the viewer: the instance under the click (-1 background) and the
// material under it (-1 none).
struct ObjectSelectionEvent {
    std::int64_t instance = -1;
    std::int64_t material = -1;
};

// Turns pick mode on or off; a reason ("Esc", "right-click") is logged and reported.
void setObjectPickMode(bool on, const std::optional<std::string>& reason);
bool isObjectPickMode();
// The viewport's pick click: the result that follows adds to the selection when `add`.
void setPendingObjectPick(bool add);
// Consumes a pending pick; false when it did not handle the event.
bool onObjectPicked(const ObjectSelectionEvent& event);
// Mirrors an ordinary viewport selection (Ctrl+click) into the tab.
void selectObjectOfInstance(const ObjectSelectionEvent& event);
void selectPickedObject(std::uint32_t item, std::int64_t instance, bool add);
