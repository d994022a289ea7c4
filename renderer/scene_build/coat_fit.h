#pragma once
// The coat fit a material override writes beside its coat (record words 20-23): four
// coefficients of the coat's directional albedo, as kernels/shading/coat_fit.h defines
// them, looked up bilinearly in a table over eight indices of refraction and 21
// roughnesses. tools/coat_fit derives the table; renderer/scene_build/coat_fit_table.cpp holds it.

#include <array>

#include "renderer/scene_build/coat_fit_table.h"

// The four coefficients for a coat of roughness (clamped to 0..1) and index (clamped to
// 1.1..3.0): bilinear between the two IOR knots around the index and the two roughness
// samples around the roughness.
std::array<float, 4> coatLobeFit(float roughness, float ior);
