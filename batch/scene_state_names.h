#pragma once
// The texts and lookups of the four scene-state names bound to a camera or a camera group
// (scene, lighting, layout, materials): their summary and the states they really name.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/records/scene_state.h"
#include "batch/scene_state_resolution.h"

namespace batch {

// The names that are not empty, in order, joined by " · "; with a list of states, " ?" follows
// each name that no state of the list has. Empty when all four are empty.
std::string summarizeSceneStateNames(const std::array<std::string, 4>& names,
                                     const std::vector<SceneState>* states = nullptr);

struct BoundSceneState {
    int stateIndex = -1;
    std::uint8_t parts = 0;  // the state's parts within what its slot may carry
    unsigned slot = 0;
};

// The parts a slot may carry: 31 (scene), 7 (lighting), 8 (layout), 16 (materials).
std::uint8_t sceneStateSlotMask(unsigned slot);
// The state's parts as a mask of kEnvironmentPart ... kMaterialsPart.
std::uint8_t sceneStateParts(const SceneState& state);

// Each slot whose name equals a state's name exactly and whose state carries a part the
// slot may carry; names no state has go into `missing` when given.
std::vector<BoundSceneState> listBoundSceneStates(const std::array<std::string, 4>& names,
                                                  const std::vector<SceneState>& states,
                                                  std::vector<std::string>* missing = nullptr);

}  // namespace batch
