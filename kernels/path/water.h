#pragma once
// Water: a glass face whose BSDF record has flag 0x200000 and the water block (words
// 176-191 of a record of at least 192 words, as the material overrides write it) is a
// smooth dielectric whose waves tilt its shading normal, with the block's absorption inside.
// The waves are four trains of sine waves in the face's plane, two of the large wave size
// and two of the small one, about the wind direction, their phases from the block's key;
// their slopes together never exceed the wave strength. docs/SHADING.md gives the words.
// Header only.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernels/path/absorption.h"
#include "kernels/path/material_tables.h"
#include "kernels/path/sample_streams.h"
#include "kernels/shading/vec.h"

namespace path {

namespace water {
inline constexpr std::uint32_t kFlag = 0x200000;   // record word 0: water
inline constexpr std::uint32_t kRecordWords = 192; // the block ends the record
inline constexpr std::uint32_t kStrength = 176;    // the waves' slope
inline constexpr std::uint32_t kSizes = 177;       // 177, 178: the large and small wavelength
inline constexpr std::uint32_t kWind = 180;        // radians about the world's z axis
inline constexpr std::uint32_t kKey = 183;         // u32: the waves' phases
inline constexpr std::uint32_t kAbsorption = 188;  // 188-190: per scene unit
inline constexpr float kMaxStrength = 4.0f;
}  // namespace water

struct WaterWaves {
    float strength = 0;          // 0: a flat surface
    float size[2] = {0, 0};      // wavelengths; 0: that pair of trains is off
    float wind = 0;              // radians
    std::uint32_t key = 0;
    bool on() const { return strength > 0 && (size[0] > 0 || size[1] > 0); }
};

struct WaterRecord {
    WaterWaves waves;
    V3 absorption;
};

// The water block of the record at byte `first` of the rows table; false when the table
// does not hold the whole record.
inline bool readWaterRecord(const MaterialTables& t, std::uint64_t first, WaterRecord& out) {
    if (first + std::uint64_t(water::kRecordWords) * 4 > t.rows->size) return false;
    float v[16];
    std::memcpy(v, t.rows->data + first + std::uint64_t(water::kStrength) * 4, sizeof v);
    auto word = [&](std::uint32_t k) { return v[k - water::kStrength]; };
    out = WaterRecord{};
    const float strength = word(water::kStrength);
    out.waves.strength = strength > 0 ? (strength < water::kMaxStrength ? strength : water::kMaxStrength) : 0.0f;
    for (std::uint32_t k = 0; k < 2; ++k) {
        const float size = word(water::kSizes + k);
        out.waves.size[k] = size > 1e-4f && size <= 1e4f ? size : 0.0f;
    }
    const float wind = word(water::kWind);
    out.waves.wind = std::isfinite(wind) ? std::fmod(wind, 6.28318531f) : 0.0f;
    std::memcpy(&out.waves.key, &v[water::kKey - water::kStrength], 4);
    out.absorption = recordAbsorption(&v[water::kAbsorption - water::kStrength]);
    return true;
}

// The normal n (facing the face's front) at p tilted by the waves: the height field
// h = sum of a_k sin(2 pi x_k / size_k + phase_k), x_k the position along train k's
// direction in the plane, each train's slope amplitude a quarter of the strength; the
// large trains run 20 degrees either side of the wind, the small ones 50.
inline V3 waveNormal(const WaterWaves& w, V3 p, V3 n) {
    const V3 wind{std::cos(w.wind), std::sin(w.wind), 0.0f};
    V3 tx = wind - n * shading::dot(wind, n);
    const float l = shading::length(tx);
    tx = l > 1e-3f ? tx * (1.0f / l) : shading::Frame::around(n).t;
    const V3 ty = shading::cross(n, tx);
    const float px = shading::dot(p, tx), py = shading::dot(p, ty);
    static constexpr float kCos[4] = {0.93969262f, 0.93969262f, 0.64278761f, 0.64278761f};
    static constexpr float kSin[4] = {0.34202014f, -0.34202014f, 0.76604444f, -0.76604444f};
    const float slope = 0.25f * w.strength;
    float sx = 0, sy = 0;
    for (std::uint32_t k = 0; k < 4; ++k) {
        const float size = w.size[k / 2];
        if (!(size > 0)) continue;
        const float phase = static_cast<float>(hashCombine(w.key, k) >> 8) * (6.28318531f / 16777216.0f);
        const float x = (px * kCos[k] + py * kSin[k]) / size;
        const float s = slope * std::cos(6.28318531f * (x - std::floor(x)) + phase);
        sx += s * kCos[k];
        sy += s * kSin[k];
    }
    return shading::normalize(n - tx * sx - ty * sy);
}

}  // namespace path
