#pragma once
// The 96-byte light record that every light source produces and the kernels
// read: 24 four-byte words, all floats except `type` and `flags`. Live light
// edits carry the same fields in the same order.

#include <array>
#include <cstdint>

#include "app/records/vector3.h"

struct SceneLight {
    Vec3f position;               // words 0-2: centre in world units
    std::uint32_t type = 0;       // word 3: 0 sphere, 1 rect, 2 disc, 3 point or spot, 4 directional, 5 cylinder
    Vec3f color;                  // words 4-6: linear RGB, each >= 0
    float radiance = 0.0f;        // word 7: intensity scale
    Vec3f axisU;                  // words 8-10
    float radius = 0.0f;          // word 11
    Vec3f axisV;                  // words 12-14
    float area = 0.0f;            // word 15
    Vec3f normal;                 // words 16-18
    std::uint32_t flags = 0;      // word 19
    float directional = 0.0f;     // word 20
    float diffuse = 1.0f;         // word 21: diffuse contribution multiplier
    float specular = 1.0f;        // word 22: specular contribution multiplier
    float padding = 0.0f;         // word 23: spot drop-off, or the word offset of the light's data

    friend bool operator==(const SceneLight&, const SceneLight&) = default;
};

static_assert(sizeof(SceneLight) == 96, "a light record is 24 four-byte words");

// One 96-byte row of the light data table that lights refer to by word offset (IES
// profiles, light textures, light extras): 24 words of floats.
using LightTableRow = std::array<std::uint32_t, 24>;
