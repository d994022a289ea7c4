#pragma once
// The material editor's refresh pass and the predicates the commands and the painting share:
// whether the selection can be edited, whether its colour comes from a map, its water values,
// the colour chooser and the packing of linear colours into display bytes.

#include <cstdint>
#include <optional>
#include <string>

#include "ui/materials/material_overrides.h"

namespace materials {

// Refresh helpers shared with painting and commands.
bool isSelectedMaterialEditable();
bool selectedMaterialHasMap();
bool materialEditorLocked();
struct WaterParameters {
    bool water = false;
    float windDirection = 0, caustics = 0;
    Rgb colour{0, 0, 0};
};
WaterParameters selectedWaterParameters(const MaterialOverride& o);
std::string waterTypeLabel(const MaterialOverride& o);
std::uint32_t linearToSrgbColorRef(float r, float g, float b);
std::optional<std::uint32_t> chooseMaterialColor(std::uint32_t initial);
MaterialSurfaceInfo selectedSurfaceInfo();
std::string materialUsedByText();
std::string materialHostApplyText();
// The refresh pass itself (the editor state calls it through its refresher while the panel exists).
void refreshMaterialEditorPanel(bool force);
void refreshMaterialEditor();
void refreshMaterialEditorIfOpen();

void loadMaterialEditorRows(bool keepHueSaturationValue);

}  // namespace materials
