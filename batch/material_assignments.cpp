/*
 * Keeps a list of per-object material swaps compact and turns it into renderer layer moves.
 * Insertion joins a new swap to an earlier one that ended on its starting material, so a chain on
 * one object stays a single entry. Resolution looks up layers and instances through the callbacks
 * it is given.
 */
#include "batch/material_assignments.h"

#include <algorithm>

namespace material_lister {

void insertMaterialAssignment(std::vector<MaterialAssignment>& list, const MaterialAssignment& assignment) {
    if (assignment.from == assignment.to || assignment.object.empty()) return;
    // With {lamp, A to B} in the list, adding {lamp, B to C} leaves {lamp, A to C}; adding {lamp,
    // C to A} after that leaves no entry for lamp.
    const auto earlier = std::find_if(list.begin(), list.end(), [&](const MaterialAssignment& e) {
        return e.object == assignment.object && e.to == assignment.from;
    });
    if (earlier == list.end()) {
        list.push_back(assignment);
        return;
    }
    // Built before the erase, which invalidates `earlier`.
    MaterialAssignment merged{earlier->object, earlier->from, assignment.to};
    list.erase(earlier);
    // Back on its own material: the object needs no assignment.
    if (merged.from != merged.to) list.push_back(std::move(merged));
}

std::vector<LayerReassignment> resolveMaterialAssignments(const std::vector<MaterialAssignment>& list,
                                                          const ObjectInstanceRanges& objectInstanceRanges,
                                                          const MaterialLayerByName& materialLayerByName,
                                                          std::uint64_t* unresolved) {
    std::vector<LayerReassignment> resolved;
    std::uint64_t missing = 0;
    for (const MaterialAssignment& a : list) {
        LayerReassignment move;
        move.source = materialLayerByName(a.from);
        move.target = materialLayerByName(a.to);
        // Layer 0 is the lookup's answer for an unknown name, so it never becomes the source or
        // target of a move.
        if (move.source == 0 || move.target == 0) {
            ++missing;
            continue;
        }
        if (a.object != "*") {
            std::optional<std::vector<FaceRun>> ranges = objectInstanceRanges(a);
            // Empty runs would mean every instance.
            if (!ranges || ranges->empty()) {
                ++missing;
                continue;
            }
            move.instanceRuns = std::move(*ranges);
        }
        resolved.push_back(std::move(move));
    }
    if (unresolved) *unresolved = missing;
    return resolved;
}

}  // namespace material_lister
