#pragma once
// Per-layer records of live material edits that the live scene state keeps by layer id.
// The material appliers own their contents; the baseline only creates the maps empty.

#include <array>
#include <cstdint>
#include <vector>

#include "app/records/vector3.h"
#include "scene/live_layer_faces.h"

// A layer whose material a live edit changed or an addition created.
struct LiveLayer {
    std::uint32_t layer = 0;
    std::uint8_t kind = 0;  // 0 plain, 1 metal, 2 glass
    Vec3f colour{0.8f, 0.8f, 0.8f};  // its colour, as the addition or a later live edit gave it
    float roughness = 0.5f;
    float ior = 1.5f;
};

// A bitmap a live edit asked the texture service for, not yet bound to its layer.
struct LiveBitmapRequest {
    std::uint32_t handle = 0;
};

// Tiling, offset and rotation (degrees) of a layer's texture coordinates.
struct UvTransform {
    float tilingU = 1.0f;
    float tilingV = 1.0f;
    float offsetU = 0.0f;
    float offsetV = 0.0f;
    float rotation = 0.0f;
    friend bool operator==(const UvTransform&, const UvTransform&) = default;
};

// The UV placement a layer shows: the transform, the layer's face runs when it was applied,
// and the coordinate words (3 per face, in run order) from before it and as written.
struct UvPlacement {
    UvTransform transform;
    std::vector<FaceRun> runs;
    std::vector<std::uint32_t> base;
    std::vector<std::uint32_t> written;
};
