#pragma once
// Tiling, offset and rotation of a layer's texture coordinates on top of the placement
// that came with the scene. The coordinates live in the face records (words 0-2, one
// vertex per word, u in the low and v in the high half float); a placement reads them
// back, remembers the coordinates from before it and writes the transformed ones, so a
// later change starts again from the originals and a removed placement restores them.
// The GPU reads and writes are passed in, so the steps run against any record store.

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <vector>

#include "app/records/material_override.h"
#include "renderer/live/layer_records.h"
#include "renderer/scene_build/live_material_helpers.h"

// The binary16 bits of a float, rounded to nearest even; overflow gives infinity and any
// NaN gives 0x7E00 with its sign.
std::uint16_t uvHalf(float value);

// The three coordinate words of one face under a transform (see the steps in the source).
void transformFaceUvs(const UvTransform& transform, const std::uint32_t source[3], std::uint32_t destination[3]);

// The transform an override asks for; false when it names none of the five UV fields.
bool uvTransformOf(const MaterialOverride& override, UvTransform& transform);

struct UvPlacementSteps {
    // The layer's current face runs (empty when it has none).
    std::function<std::vector<FaceRun>(std::uint32_t layer)> layerFaceRuns;
    // The runs' face records, 4 words per face in run order.
    std::function<std::vector<std::uint32_t>(std::span<const FaceRun>)> readBack;
    // Writes face records in run order back to the runs.
    std::function<void(std::span<const FaceRun>, std::span<const std::uint32_t>)> upload;
};

// Makes the UV placements of `overrides` current; `placements` is the live state's map by
// layer. Logs a "UV PLACEMENT" line per layer written. True when any face was written.
bool applyUvPlacements(std::span<const MaterialOverride> overrides, std::map<std::uint32_t, UvPlacement>& placements,
                       const UvPlacementSteps& steps);
