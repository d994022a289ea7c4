/*
 * Turns the four bound scene-state names into one line of text and matches them against a list of
 * states. Both jobs look names up through findStateByName, so of several states with equal names
 * the first is meant. A binding is the overlap of what the found state carries and what its slot
 * may carry.
 */
#include "batch/scene_state_names.h"

#include "batch/scene_state_resolution.h"

namespace batch {

std::string summarizeSceneStateNames(const std::array<std::string, 4>& names, const std::vector<SceneState>* states) {
    std::string summary;
    for (const std::string& name : names) {
        if (name.empty()) continue;
        if (!summary.empty()) summary += " \u00B7 ";
        summary += name;
        if (states && findStateByName(*states, name) < 0) summary += " ?";
    }
    return summary;
}

// Slots 0 to 2 have their own case; a higher number gets the materials mask.
std::uint8_t sceneStateSlotMask(unsigned slot) {
    switch (slot) {
        case 0: return 31;
        case 1: return kEnvironmentPart | kLightsPart | kPostPart;
        case 2: return kObjectsPart;
        default: return kMaterialsPart;
    }
}

std::uint8_t sceneStateParts(const SceneState& state) {
    return static_cast<std::uint8_t>((state.environment ? kEnvironmentPart : 0) | (state.lightsPart ? kLightsPart : 0) |
                                     (state.post ? kPostPart : 0) | (state.objectsPart ? kObjectsPart : 0) |
                                     (state.materialsPart ? kMaterialsPart : 0));
}

std::vector<BoundSceneState> listBoundSceneStates(const std::array<std::string, 4>& names,
                                                  const std::vector<SceneState>& states,
                                                  std::vector<std::string>* missing) {
    std::vector<BoundSceneState> bound;
    for (unsigned slot = 0; slot < 4; ++slot) {
        if (names[slot].empty()) continue;
        const int index = findStateByName(states, names[slot]);
        if (index < 0) {
            if (missing) missing->push_back(names[slot]);
            continue;
        }
        const std::uint8_t parts =
            sceneStateParts(states[static_cast<std::size_t>(index)]) & sceneStateSlotMask(slot);
        // A state with environment and objects has parts 1 + 8 = 9: the lighting slot keeps 9 & 7
        // = 1, the materials slot 9 & 16 = 0. An empty overlap is dropped without entering
        // `missing`, since the name itself was found.
        if (parts) bound.push_back({index, parts, slot});
    }
    return bound;
}

}  // namespace batch
