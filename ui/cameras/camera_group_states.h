#pragma once
// The scene states of a camera group: binding them (menu choice, quick state), carrying a
// change to the group's cameras and to the view when the active card is one of them, and the
// cards' upkeep after undo or redo replaced the groups. UI thread only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/records/camera_records.h"

namespace cameras {

// "Group <name>: scene states <summary>. <n> camera(s) use(s) them[, <own> keep(s) ...]. Click
// a camera card to apply them."
std::string groupStatesStatus(const std::string& group, const std::string& summary, std::size_t inheriting,
                              std::size_t own);

// After a change of the group's binding: status, log, thumbnails, and the view when the active
// card belongs to the group.
void applyCameraGroupStates(std::size_t group);
// Binds the group's whole scene state in one undo step (nothing when unchanged).
void setGroupQuickState(std::size_t group, const std::string& name);
// The group menu's choice `id` in one undo step "Camera group states".
void chooseGroupStates(std::size_t group, std::uint32_t id);

// (previous name, restored name) for each index whose names differ, when both lists have the
// same non-zero length.
std::vector<std::pair<std::string, std::string>> groupRenames(const std::vector<CameraGroup>& previous,
                                                              const std::vector<CameraGroup>& current);
// Undo or redo replaced the groups: renames reach the render queue, the cards of groups whose
// states changed lose their thumbnails; logs "CAMERA GROUPS RESTORED".
void noteCameraGroupsRestored(const std::vector<CameraGroup>& previous);

}  // namespace cameras
