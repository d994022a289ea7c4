#pragma once
// Which meshes own a list of face runs, by the live state's mesh table.

#include <cstdint>
#include <span>
#include <vector>

#include "renderer/live/scene_state.h"

// The ascending, distinct meshes whose face range meets any of the runs.
std::vector<std::uint32_t> meshesOfFaceRuns(const LiveSceneState& state, std::span<const FaceRun> runs);
