#pragma once
// The fixed looks the lister's "+ New" menu creates viewer materials from, and the clay
// settings' menu texts and command effects. Plain data and functions.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "app/records/material_override.h"
#include "app/records/vector3.h"
#include "app/records/viewer_material.h"

namespace materials {

struct MaterialPreset {
    const char* id;
    const char* displayName;
    const char* group;
    material_lister::ViewerMaterialKind kind;
    Vec3f color;  // linear
    float roughness;
    float ior;
};

// The 29 presets in menu order, built once on first use (safe from any thread).
std::span<const MaterialPreset> materialPresets();
// 8-bit sRGB channels to linear values.
Vec3f srgb8ToLinear(int red, int green, int blue);
// The preset as a new viewer material: its display name, origin "preset:<id>", no parent.
material_lister::ViewerMaterial presetMaterial(const MaterialPreset& preset);

// Clay: the button text, which brightness item carries the check mark (2847 light, 2848
// neutral, 2849 dark), and the settings after one clay command 2808, 2809 or 2841..2849
// (`argument` only for 2809, whose bits 0..5 set the six flags).
std::string clayButtonLabel(const ClayOptions& clay);
int clayBrightnessItem(float albedo);
ClayOptions clayAfterCommand(ClayOptions clay, int id, int argument);

}  // namespace materials
