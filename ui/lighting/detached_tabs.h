#pragma once
// The Lights, Materials and Objects tabs follow a linked host unless the user detaches one.
// A detached tab's host changes are kept here, merged per light, layer or instance, and
// handed back to the session as one delta when the tab is re-attached.

#include <array>
#include <cstdint>
#include <map>
#include <optional>

#include "live/edit_records.h"
#include "platform/wl/wl_types.h"

// Tab indexes: 1 Lights, 2 Materials, 3 Objects (0 is never used).
struct TabLock {
    wl::WindowHandle bannerText = 0, detachButton = 0, liveLinkButton = 0;
    bool detached = false;
    bool lockedToHost = false;
    std::uint64_t pending = 0;
};

struct DetachedTabBuffers {
    std::map<std::uint32_t, LiveLightEdit> lights;
    std::map<std::uint32_t, LiveMaterialEdit> materialEdits;
    std::map<std::uint32_t, LiveAssignment> assignments;
    std::map<std::uint32_t, bool> visibility;
};

std::array<TabLock, 4>& tabLocks();
DetachedTabBuffers& detachedTabBuffers();
// The delta re-attached tabs hand back until the session takes it.
std::optional<LiveDelta>& pendingReattachDelta();

// Merge rules of one kept change into its buffer.
void bufferLightEdit(std::map<std::uint32_t, LiveLightEdit>& buffer, const LiveLightEdit& edit);
void bufferMaterialEdit(std::map<std::uint32_t, LiveMaterialEdit>& buffer, const LiveMaterialEdit& edit);
void bufferAssignment(std::map<std::uint32_t, LiveAssignment>& buffer, const LiveAssignment& assignment);

// Moves the parts of detached tabs out of an update into their buffers.
void bufferDetachedTabChanges(LiveDelta& delta);
// Moves tab 1, 2 or 3's buffers into the pending re-attach delta.
void reattachTabChanges(int tab);
std::optional<LiveDelta> takeReattachDelta();
// Empties one tab's buffers without applying them.
void dropTabBuffers(int tab);
// Every tab attached again with nothing kept, and no re-attach delta.
void resetDetachedTabs();

bool materialsLockedToHost();
bool objectsLockedToHost();
bool lightsLockedToHost();
