#pragma once
// BSDF records: the record a material row points at (row word 24, bits 10-31: its position
// in 16-byte units from the start of the rows table) and what it changes in the row's
// BSDF. The words the kernels read and what they mean are in docs/SHADING.md. Header only.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernels/path/absorption.h"
#include "kernels/path/material_tables.h"
#include "kernels/path/translucency.h"
#include "kernels/path/water.h"
#include "kernels/shading/vec.h"

namespace path {

namespace bsdf_record {

// Word 0: what the record brings.
enum Flag : std::uint32_t {
    kBase = 0x1,        // base colour, roughness, metalness
    kSpecular = 0x2,    // the reflection layer's weight, colour and index
    kCoat = 0x4,        // a clear coat over the whole material
    kSheen = 0x8,       // a sheen over the material (words 20-24)
    kRoughGlass = 0x10, // the roughness of a glass face's interface
    kAbsorption = 0x20, // a glass's absorption per scene unit (words 16-18)
    kFittedCoat = 0x40, // a clear coat with its albedo fit, as material overrides write it
    kEdge = 0x80,       // a metal's colour towards grazing angles
    kAnisotropy = 0x4000, // the GGX lobe's anisotropy and its rotation (words 32, 33)
    kPartialMetal = 0x800, // the metalness that live edits give the record (word 58)
    kEmissive = 0x1000, // emission of a row that has none of its own (live self-illumination)
    kLobeMaps = 0x2000, // reflection-map slices drive the values (words 64-67)
};

namespace word {
inline constexpr std::uint32_t kFlags = 0;
inline constexpr std::uint32_t kBaseColour = 1;       // 1-3
inline constexpr std::uint32_t kRoughness = 4;
inline constexpr std::uint32_t kMetalness = 5;
inline constexpr std::uint32_t kSpecularWeight = 6;
inline constexpr std::uint32_t kSpecularColour = 7;   // 7-9
inline constexpr std::uint32_t kSpecularIor = 10;
inline constexpr std::uint32_t kCoatWeight = 12;
inline constexpr std::uint32_t kCoatColour = 13;      // 13-15
inline constexpr std::uint32_t kGlassRoughness = 15;  // glass faces, which take no coat
inline constexpr std::uint32_t kCoatRoughness = 16;
inline constexpr std::uint32_t kCoatIor = 17;
inline constexpr std::uint32_t kAbsorption = 16;     // 16-18: glass faces, which take no coat
inline constexpr std::uint32_t kFittedCoatWeight = 2;
inline constexpr std::uint32_t kFittedCoatIor = 7;
inline constexpr std::uint32_t kFittedCoatColour = 8;     // 8-10
inline constexpr std::uint32_t kFittedCoatRoughness = 11;
inline constexpr std::uint32_t kFittedCoatFit = 20;       // 20-23
inline constexpr std::uint32_t kSheenColour = 20;     // 20-22 (words the fitted coat's fit takes)
inline constexpr std::uint32_t kSheenGlossiness = 23;
inline constexpr std::uint32_t kSheenWeight = 24;
inline constexpr std::uint32_t kEdgeColour = 28;      // 28-30
inline constexpr std::uint32_t kAnisotropy = 32;      // -1..1
inline constexpr std::uint32_t kAnisotropyRotation = 33;  // degrees
inline constexpr std::uint32_t kPartialMetalness = 58;
inline constexpr std::uint32_t kEmission = 60;        // 60-62
inline constexpr std::uint32_t kLobeSlices = 64;      // 64-66: 1-based reflection-map slices
inline constexpr std::uint32_t kLobeMask = 67;        // u32: which values each slice drives
}  // namespace word
inline constexpr std::uint32_t kWords = 68;  // the words the kernels read for the BSDF
// Translucent records (flag 0x20000) whose word 140 has bit 3 let shadows through: the
// scene build puts their faces into the shadow structure like coloured glass. A record that
// also shades its face as translucent (translucency::kFlag) stops them: its lobe carries
// that light.
inline constexpr std::uint32_t kTranslucent = 0x20000;
inline constexpr std::uint32_t kShadowWord = 140;
inline constexpr std::uint32_t kShadowBit = 0x08;

// Lobe-map mask bits: slice 1 drives 0x00F, slice 2 0x030, slice 3 0x1C0. A colour takes
// the map's RGB; a value the channel of its bit's place in the group (R, G, B, A).
enum MapTarget : std::uint32_t {
    kMapBaseColour = 0x001,      // slice 1, RGB
    kMapRoughness = 0x002,       // slice 1, G
    kMapMetalness = 0x004,       // slice 1, B
    kMapSpecularWeight = 0x008,  // slice 1, A
    kMapCoatWeight = 0x010,      // slice 2, R
    kMapCoatRoughness = 0x020,   // slice 2, G
    kMapSpecularColour = 0x040,  // slice 3, RGB
    kMapEdgeColour = 0x080,      // slice 3, RGB
    kMapGlassRoughness = 0x100,  // slice 3, B
};

}  // namespace bsdf_record

// A record's values, sanitised; the defaults change nothing.
struct BsdfRecord {
    std::uint32_t flags = 0;
    V3 baseColour{1, 1, 1};
    float roughness = 0;
    float metalness = 0;
    float specularWeight = 1;
    V3 specularColour{1, 1, 1};
    float specularIor = 1.5f;
    float coat = 0;
    V3 coatColour{1, 1, 1};
    float coatRoughness = 0;
    float coatIor = 1.5f;
    bool coatFitted = false;  // coatFit holds the coat's albedo fit
    float coatFit[4] = {0, 0, 0, 0};
    V3 edge{1, 1, 1};
    float glassRoughness = 0;
    V3 emission;  // radiance, each component at least 0
    V3 absorption;  // per scene unit, inside glass
    V3 sheen;       // the sheen's colour times its weight (black: none)
    float sheenGlossiness = 0;
    float anisotropy = 0;          // -1..1
    float anisotropyRotation = 0;  // radians
    V3 translucency;               // thin translucency's colour (black: none)
    bool water = false;            // glass faces: waves and absorption of the water block
    WaterRecord waterBlock;
};

// Whether the record of row `rowIndex` lets shadows through (read straight from the table:
// shadow rays ask at every surface they meet).
inline bool recordTransmitsShadow(const MaterialTables& t, std::uint32_t rowIndex) {
    if (!t.rows || !t.rows->data) return false;
    auto word = [&](std::uint64_t index, std::uint32_t& v) {
        if ((index + 1) * 4 > t.rows->size) return false;
        std::memcpy(&v, t.rows->data + index * 4, 4);
        return true;
    };
    std::uint32_t flags24 = 0, flags = 0, shadow = 0;
    if (!word(std::uint64_t(rowIndex) * trace_layout::kRowWords + trace_layout::row::kReflectionFlags, flags24)) return false;
    const std::uint64_t first = std::uint64_t(flags24 >> 10) * 4;
    if (first == 0 || !word(first, flags) || !(flags & bsdf_record::kTranslucent)) return false;
    if (flags & translucency::kFlag) return false;
    return word(first + bsdf_record::kShadowWord, shadow) && (shadow & bsdf_record::kShadowBit);
}

// A record's emitted radiance word: at least 0, and a value that is not finite emits nothing.
inline float recordRadiance(float x) { return x > 0 && x <= 3.0e38f ? x : 0.0f; }

// Whether row `r` has a record that emits, and its emission as readBsdfRecord gives it
// (its lobe maps are not read).
inline bool readRecordEmission(const MaterialTables& t, const MaterialRow& r, V3& emission) {
    namespace b = bsdf_record;
    namespace w = b::word;
    const std::uint32_t position = r.u(trace_layout::row::kReflectionFlags) >> 10;
    if (position == 0 || !t.rows || !t.rows->data) return false;
    const std::uint64_t first = std::uint64_t(position) * 16;
    auto word = [&](std::uint32_t k) {
        float v = 0;
        const std::uint64_t byte = first + std::uint64_t(k) * 4;
        if (byte + 4 <= t.rows->size) std::memcpy(&v, t.rows->data + byte, 4);
        return v;
    };
    if (!(shading::bitsOf(word(w::kFlags)) & b::kEmissive)) return false;
    emission = V3{recordRadiance(word(w::kEmission)), recordRadiance(word(w::kEmission + 1)),
                  recordRadiance(word(w::kEmission + 2))};
    return true;
}

// The record of row `r`, with its lobe maps read at uv; false when the row has none.
inline bool readBsdfRecord(const MaterialTables& t, const MaterialRow& r, const float uv[2], float footprint,
                           BsdfRecord& out) {
    namespace b = bsdf_record;
    namespace w = b::word;
    const std::uint32_t position = r.u(trace_layout::row::kReflectionFlags) >> 10;
    if (position == 0 || !t.rows || !t.rows->data) return false;
    float v[b::kWords];
    const std::uint64_t first = std::uint64_t(position) * 16;
    for (std::uint32_t k = 0; k < b::kWords; ++k) {
        const std::uint64_t byte = first + std::uint64_t(k) * 4;
        if (byte + 4 <= t.rows->size) std::memcpy(&v[k], t.rows->data + byte, 4);
        else v[k] = 0;
    }
    const std::uint32_t flags = shading::bitsOf(v[w::kFlags]);
    if (flags == 0) return false;

    using shading::clamp01;
    auto colour = [&](std::uint32_t k) { return V3{clamp01(v[k]), clamp01(v[k + 1]), clamp01(v[k + 2])}; };
    auto index = [&](std::uint32_t k, float fallback) { return v[k] > 1.0001f && v[k] <= 100.0f ? v[k] : fallback; };
    BsdfRecord& o = out;
    o = BsdfRecord{};
    o.flags = flags;
    if (flags & b::kBase) {
        o.baseColour = colour(w::kBaseColour);
        o.roughness = clamp01(v[w::kRoughness]);
        o.metalness = clamp01(v[w::kMetalness]);
    }
    if (flags & b::kSpecular) {
        o.specularWeight = clamp01(v[w::kSpecularWeight]);
        o.specularColour = colour(w::kSpecularColour);
        o.specularIor = index(w::kSpecularIor, 1.5f);
    }
    if (flags & b::kCoat) {
        o.coat = clamp01(v[w::kCoatWeight]);
        o.coatColour = colour(w::kCoatColour);
        o.coatRoughness = clamp01(v[w::kCoatRoughness]);
        o.coatIor = index(w::kCoatIor, 1.5f);
    }
    if (flags & b::kFittedCoat) {
        // Its words stand in for the record's own coat.
        o.coat = clamp01(v[w::kFittedCoatWeight]);
        o.coatColour = colour(w::kFittedCoatColour);
        o.coatRoughness = clamp01(v[w::kFittedCoatRoughness]);
        o.coatIor = index(w::kFittedCoatIor, 1.5f);
        o.coatFitted = true;
        for (std::uint32_t k = 0; k < 4; ++k) o.coatFit[k] = v[w::kFittedCoatFit + k];
    }
    // A live edit's metalness stands over the record's own.
    if (flags & b::kPartialMetal) o.metalness = clamp01(v[w::kPartialMetalness]);
    if (flags & b::kEdge) o.edge = colour(w::kEdgeColour);
    if (flags & b::kRoughGlass) o.glassRoughness = clamp01(v[w::kGlassRoughness]);
    if (flags & b::kAbsorption) o.absorption = recordAbsorption(v + w::kAbsorption);
    if (flags & b::kAnisotropy) {
        const float a = v[w::kAnisotropy], degrees = v[w::kAnisotropyRotation];
        o.anisotropy = a > -1 ? (a < 1 ? a : 1.0f) : -1.0f;
        o.anisotropyRotation = std::isfinite(degrees) ? std::fmod(degrees, 360.0f) * (shading::kPi / 180) : 0.0f;
    }
    if ((flags & b::kSheen) && !(flags & b::kFittedCoat)) {
        o.sheen = colour(w::kSheenColour) * clamp01(v[w::kSheenWeight]);
        o.sheenGlossiness = clamp01(v[w::kSheenGlossiness]);
    }
    if (flags & translucency::kFlag) o.translucency = recordTranslucency(t, first);
    if (flags & water::kFlag) o.water = readWaterRecord(t, first, o.waterBlock);
    if (flags & b::kEmissive) {
        o.emission = V3{recordRadiance(v[w::kEmission]), recordRadiance(v[w::kEmission + 1]), recordRadiance(v[w::kEmission + 2])};
    }

    if (flags & b::kLobeMaps) {
        const std::uint32_t mask = shading::bitsOf(v[w::kLobeMask]);
        static constexpr std::uint32_t kGroups[3] = {0x00F, 0x030, 0x1C0};
        static constexpr std::uint32_t kFirstBit[3] = {0, 4, 6};
        for (std::uint32_t g = 0; g < 3; ++g) {
            const std::uint32_t bits = mask & kGroups[g];
            const float slice = v[w::kLobeSlices + g];
            if (!bits || !(slice >= 1 && slice <= 65536.0f)) continue;
            float rgba[4];
            if (!t.reflectionMap(static_cast<std::uint32_t>(slice), uv, footprint, rgba)) continue;
            const V3 rgb{clamp01(rgba[0]), clamp01(rgba[1]), clamp01(rgba[2])};
            auto channel = [&](std::uint32_t bit) {
                std::uint32_t place = 0;
                while (place < 4 && (1u << (kFirstBit[g] + place)) != bit) ++place;
                return clamp01(rgba[place < 4 ? place : 0]);
            };
            if (bits & b::kMapBaseColour) o.baseColour *= rgb;
            if (bits & b::kMapRoughness) o.roughness *= channel(b::kMapRoughness);
            if (bits & b::kMapMetalness) o.metalness *= channel(b::kMapMetalness);
            if (bits & b::kMapSpecularWeight) o.specularWeight *= channel(b::kMapSpecularWeight);
            if (bits & b::kMapCoatWeight) o.coat *= channel(b::kMapCoatWeight);
            if (bits & b::kMapCoatRoughness) o.coatRoughness *= channel(b::kMapCoatRoughness);
            if (bits & b::kMapSpecularColour) o.specularColour *= rgb;
            if (bits & b::kMapEdgeColour) o.edge *= rgb;
            if (bits & b::kMapGlassRoughness) o.glassRoughness *= channel(b::kMapGlassRoughness);
        }
    }
    return true;
}

}  // namespace path
