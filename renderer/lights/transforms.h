#pragma once
// Checks of a light transform set before the renderer takes it.

#include <cstdint>
#include <vector>

#include "renderer/lights/overrides.h"

// Checks every entry in index order and drops the identities. Throws "Light transform
// names a light the scene does not have" or "Invalid light transform" (an element not
// finite or above 1e7 in magnitude, a determinant outside (1e-9, 1e9): mirrors and
// collapsing transforms are refused).
LightTransformSet normaliseLightTransforms(LightTransformSet set, std::size_t sceneLightCount);

// Moves each named scene light and checks the result with validateSceneLight against the
// scene light data table (tableWords words); its message is thrown.
void checkTransformedLights(const LightTransformSet& set, const std::vector<SceneLight>& sceneLights,
                            std::uint64_t tableWords);

// Same indices in the same order and all twelve floats equal.
bool sameLightTransforms(const LightTransformSet& a, const LightTransformSet& b);
