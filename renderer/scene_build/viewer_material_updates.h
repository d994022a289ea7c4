#pragma once
// Small in-place updates of the renderer's material tables: where viewer layers start,
// viewer colours merged into the override list, the clay word kept, the emission values
// of a progressively loaded scene, and the equality that lets a repeated list change nothing.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "app/records/material_override.h"
#include "renderer/scene_build/viewer_material_rows.h"

// max(ceil(words / 28), parameter layers).
std::uint64_t viewerLayerBaseOf(std::uint64_t materialWords, std::uint64_t parameterLayers);

// The packed layer bits of a viewer material given its source layer's word.
std::uint32_t packedLayerBits(const ViewerMaterialLayer& layer, std::uint32_t sourceWord);

// Field-by-field equality of two lists (floats compared as floats: a NaN is never equal).
bool sameViewerMaterials(std::span<const ViewerMaterialLayer> a, std::span<const ViewerMaterialLayer> b);

// The overrides with every non-glass viewer material's colour as the base colour of its
// layer (base + i): an override of that layer without a colour takes it; a layer without
// an override gets a default override carrying it.
std::vector<MaterialOverride> mergeViewerMaterialColours(std::span<const MaterialOverride> overrides,
                                                         std::span<const ViewerMaterialLayer> layers,
                                                         std::uint32_t baseLayer);

// The part of a clay settings word the renderer keeps: bits 17-22 and 25-31 when bit 17 is
// set, else 0.
std::uint32_t clayKeepWord(std::uint32_t word);

struct ProgressiveEmitter {
    std::uint32_t layer = 0;
    std::array<float, 4> values{};
};

// Writes each record's four values into words 4-7 of its layer's row in every table given
// (null tables are skipped). Every record is checked against every table first: a layer
// below 2 or a row past a table's end refuses the whole list with "Progressive emitter
// outside the preview's slots" and nothing is written. True when any value changed.
bool writeProgressiveEmitters(std::span<const ProgressiveEmitter> records, std::span<std::vector<std::uint32_t>*> tables);
