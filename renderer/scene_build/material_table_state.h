#pragma once
// What the renderer keeps of the material overrides and viewer materials it applied: the
// current list, the viewer layers and their fixed base, the live colour corrections, the
// emission mix and the flags that tell the frame to upload the effective tables.

#include <cstdint>
#include <array>
#include <map>
#include <vector>

#include "app/records/material_override.h"
#include "renderer/scene_build/viewer_material_rows.h"

struct MaterialTableState {
    std::vector<MaterialOverride> currentOverrides;
    std::vector<ViewerMaterialLayer> viewerMaterials;
    std::vector<std::uint32_t> viewerLayerWords;
    std::uint32_t viewerBaseLayer = 0;
    std::uint64_t viewerBaseWords = 0;
    std::uint64_t viewerBaseFloats = 0;
    bool viewerBaseFixed = false;
    std::map<std::uint32_t, MaterialColorCorrection> liveColourCorrections;
    // Per layer: the normal strength before the first live normal-scale edit (scales are relative to it).
    std::map<std::uint32_t, float> liveNormalStrength;
    std::map<std::uint32_t, std::array<float, 4>> emissionMix;  // key -> red, green, blue, intensity
    bool materialWordsDirty = false;
    bool emissionChanged = false;  // progressive emitters changed since the last frame
    bool layerParamsDirty = false;
    bool userMaterialEditPending = false;
};
