#pragma once
// The table work of material overrides: the whole list checked first, then the effective
// parameter words with colour-correction entries, and the row and record changes (water
// records, coat and rough glass, emission mix) over copies of the material word table. Pure functions over
// plain vectors; the renderer decides which tables they start from and uploads the result.

#include <array>
#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/records/material_override.h"

// Throws "Invalid material override" for the first override that names layer 0, a layer
// at or beyond paramLayers, a layer named before in the list, or a value outside its range
// (or not finite). Nothing else happens.
void checkMaterialOverrides(std::span<const MaterialOverride> overrides, std::uint32_t paramLayers);

// True for the identity correction (the tint colour does not matter).
bool isIdentityCorrection(const MaterialColorCorrection& cc);

// The 12-word colour-correction entry.
std::array<std::uint32_t, 12> buildColourCorrectionEntry(const MaterialColorCorrection& cc,
                                                         const std::optional<Vec3f>& baseColour,
                                                         std::uint32_t tint);

// The effective parameter words of a checked list over the host's words: tint, normal
// strength and roughness per override, then one colour-correction entry per layer that
// needs one (live corrections and overrides with a correction or base colour).
std::vector<std::uint32_t> buildOverrideParameters(std::span<const MaterialOverride> overrides,
                                                   std::span<const std::uint32_t> layerParams,
                                                   const std::map<std::uint32_t, MaterialColorCorrection>& liveCorrections);

// The water key of a material name: CRC-32 of its UTF-16 units as bytes (units from 128 up
// as "?"), or the layer number when the name is empty.
std::uint32_t waterNameKey(const std::string& name, std::uint32_t layer);

struct OverrideWaterHint {
    bool hasAbsorption = false;
    std::array<float, 3> absorption{0, 0, 0};  // per metre
    bool hasShadow = false;
    std::array<float, 3> shadowColour{0, 0, 0};
    float shadowOn = 0.0f;
};

// Turns a layer's row into water of `type` (1-4) with a new 192-word record, or (type 0)
// takes the water off its record. Returns bit 0 when a record was appended and bit 8 when
// the layer became newly water.
std::uint32_t buildWaterRecord(std::vector<std::uint32_t>& words, std::uint32_t layer, std::uint32_t layerCount,
                               std::uint32_t type, std::uint32_t key, std::uint32_t recordWords, bool keepIor,
                               const OverrideWaterHint* hint);

struct EmissionMixEntry {
    std::array<float, 3> colour{1, 1, 1};
    float intensity = 1.0f;
};

// A light-mix group's colour for an emissive layer (keys 0x10000 and 0x10000 + layer).
std::array<float, 3> mixEmissionGroup(const std::map<std::uint32_t, EmissionMixEntry>& mix, std::uint32_t layer,
                                      std::array<float, 3> rgb);
// The emission mix over the rows of layers 1 .. layerCount - 1.
void applyEmissionMix(const std::map<std::uint32_t, EmissionMixEntry>& mix, std::vector<std::uint32_t>& words,
                      std::uint32_t layerCount);

struct OverrideRowContext {
    std::uint32_t layerCount = 0;   // layers the overrides may change
    std::uint32_t recordWords = 0;  // the scene's record size (0: 52 for water records)
    std::function<bool(std::uint32_t layer)> glassOf;
    std::function<const OverrideWaterHint*(std::uint32_t layer)> waterHintOf;
};

// The row and record changes of a checked override list on a copy of the material word
// table, in ascending layer order: water records, IOR, refraction and reflection colours,
// emission, water parameters, the coat and rough-glass lobes (a record another row shares
// is copied before it changes) and the metalness, as the record's partial metalness (flag
// 0x800, word 58) of every layer but glass. True when a layer became newly water.
bool applyOverrideRows(std::span<const MaterialOverride> overrides, std::vector<std::uint32_t>& words,
                       const OverrideRowContext& context);
