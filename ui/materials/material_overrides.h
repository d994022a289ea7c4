#pragma once
// The editor's material override list: the one way an editor change enters it, the values
// write-back compares (an override merged over what the renderer draws), the colour
// conversions of the editor and the edit-gesture marks. UI thread only.

#include <array>
#include <cstdint>
#include <optional>

#include "app/records/material_override.h"
#include "renderer/renderer.h"
#include "ui/materials/material_edit_values.h"

namespace materials {

// The list's record of the selected layer, else a fresh one carrying the layer's name and the
// current surface's roughness.
MaterialOverride currentMaterialOverride();
// Puts an edited record into the list (an unedited one leaves it), one history step per
// gesture, and posts the list for the renderer. Ignores layers outside the scene and changes
// that change nothing.
void storeMaterialOverride(const MaterialOverride& o, bool gestureStep);
// The layer's reported surface; none for a viewer material or a layer never reported.
const MaterialSurfaceInfo* surfaceInfoForLayer(std::uint32_t layer);
MaterialColorCorrection selectedColorCorrection();
struct EmissionColour {
    Rgb colour;
    float intensity = 0;
};
EmissionColour selectedEmissionColor(const MaterialOverride& o);

// 0x00BBGGRR to linear RGB; hue in degrees, saturation and value in percent to linear RGB;
// one linear channel to its sRGB encoding.
Rgb colorRefToLinear(std::uint32_t colour);
Rgb hsvToLinear(float hue, float saturation, float value);
float linearToSrgb(float linear);

bool materialEditGestureActive();
void endMaterialEditGesture();
// The panel goes: what the renderer and the host told is forgotten; the override list, the
// name table and the selected layer stay.
void destroyMaterialEditor();

}  // namespace materials
