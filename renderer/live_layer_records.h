#pragma once
// Per-layer records of live material edits that the live scene state keeps by layer id.
// The material appliers own their contents; the baseline only creates the maps empty.

#include <array>
#include <cstdint>

// A layer whose material a live edit changed or an addition created.
struct LiveLayer {
    std::uint32_t layer = 0;
};

// A bitmap a live edit asked the texture service for, not yet bound to its layer.
struct LiveBitmapRequest {
    std::uint32_t handle = 0;
};

// The UV placement of one layer: a 2 x 3 affine map of texture coordinates.
struct LayerUvTransform {
    std::array<float, 6> matrix{1, 0, 0, 0, 1, 0};
};
