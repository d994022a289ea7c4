#pragma once
// Absorption inside glass: a BSDF record's absorption coefficients (words 16-18, per scene
// unit) and the Beer-Lambert factor of a stretch of the path inside the glass. A ray that
// meets the back of a glass face has travelled inside that glass from where it last
// entered, so the factor is taken at that hit over the hit's distance. Header only.

#include <cmath>

#include "kernels/shading/vec.h"

namespace path {

// The largest coefficient read (per scene unit): beyond it light through a millimetre of the
// glass is gone to float precision anyway.
inline constexpr float kMaxAbsorption = 1.0e4f;

// One coefficient of a record: at least 0; a word that is not finite absorbs nothing.
inline float absorptionCoefficient(float x) {
    if (!(x > 0) || !std::isfinite(x)) return 0.0f;
    return x < kMaxAbsorption ? x : kMaxAbsorption;
}
// Words 16-18 of a record, as read.
inline shading::V3 recordAbsorption(const float* words) {
    return {absorptionCoefficient(words[0]), absorptionCoefficient(words[1]), absorptionCoefficient(words[2])};
}

// exp(-sigma d) per channel: what light keeps over a distance d inside the glass.
inline shading::V3 transmittance(shading::V3 sigma, float distance) {
    return {std::exp(-sigma.x * distance), std::exp(-sigma.y * distance), std::exp(-sigma.z * distance)};
}

}  // namespace path
