#pragma once
// The two validators every source of 96-byte light records goes through.

#include <cstdint>
#include <vector>

#include "scene/scene_light.h"

// Throws std::runtime_error with the first failed check of one light record.
// `tableWords` is the number of words of the light data table it may refer to.
void validateSceneLight(const SceneLight& light, bool sourceVisibility, std::uint64_t tableWords);

// Throws std::runtime_error when a table entry that a light refers to is invalid.
void validateLightTables(const std::vector<SceneLight>& lights, const std::vector<LightTableRow>& table);
