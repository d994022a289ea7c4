#pragma once
// The colour correction of a diffuse map: its neutral test, its JSON form and how it changes a
// linear colour. The record itself is the project's `MaterialColorCorrection`.

#include <array>

#include <nlohmann/json_fwd.hpp>

#include "app/records/material_override.h"

namespace materials {

using ColorCorrection = MaterialColorCorrection;

// Neutral: no invert and hue, saturation, tint strength, brightness and contrast exactly 0
// and gamma exactly 1 (the tint colour is not looked at; a NaN is never neutral).
bool isNeutralColorCorrection(const ColorCorrection& cc);
nlohmann::json colorCorrectionJson(const ColorCorrection& cc);
// Invert, hue / saturation / tint in HSL, brightness and contrast, gamma, then a clamp to
// 0..1. The colour is changed in place and returned.
std::array<float, 3> applyColorCorrection(const ColorCorrection& cc, std::array<float, 3>& colour);

}  // namespace materials
