#pragma once
// The two rules of the user's material assignment list, shared by the studio and the batch
// renderer: how a new assignment enters the list, and how the list becomes layer moves.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/records/material_override.h"
#include "renderer/scene_build/live_material_helpers.h"

namespace material_lister {

// Adds `assignment` to the list: an object already moved onto the new `from` keeps one entry
// (its first `from` to the new `to`, moved to the end; dropped when that is the identity).
// An identity or an assignment without an object changes nothing.
void insertMaterialAssignment(std::vector<MaterialAssignment>& list, const MaterialAssignment& assignment);

// An assignment's instances: nothing (or an empty list) when its object is unknown.
using ObjectInstanceRanges = std::function<std::optional<std::vector<FaceRun>>(const MaterialAssignment&)>;
// A material's layer by name; 0 when no material has that name.
using MaterialLayerByName = std::function<std::uint32_t(const std::string&)>;

// The list as layer moves, in list order. "*" moves every instance; an assignment whose
// material names or instances are unknown is left out and counted in `unresolved`.
std::vector<LayerReassignment> resolveMaterialAssignments(const std::vector<MaterialAssignment>& list,
                                                          const ObjectInstanceRanges& objectInstanceRanges,
                                                          const MaterialLayerByName& materialLayerByName,
                                                          std::uint64_t* unresolved = nullptr);

}  // namespace material_lister
