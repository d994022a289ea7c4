#pragma once
// One edit of one material layer as the host sends it, and the metal decision of a
// metalness value. The live edit parser fills the records; the renderer applies them once
// the check pass has accepted the whole batch.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "app/records/material_override.h"
#include "app/records/vector3.h"

// The colour correction of a material edit is the record a material override carries;
// an absent member keeps its default.
using LiveColourCorrection = MaterialColorCorrection;

// One edit of one material layer; only the engaged members change the layer.
// `color` and `map` are exclusive.
struct LiveMaterialEdit {
    std::uint32_t layer = 0;  // 1..65535
    std::optional<Vec3f> color;
    std::optional<std::filesystem::path> map;  // absolute
    std::optional<float> roughness;
    std::optional<bool> metal;
    std::optional<float> ior;
    std::optional<float> reflectionIor;
    std::optional<float> metalness;
    std::optional<Vec3f> transmission;
    std::optional<Vec3f> reflection;
    std::optional<float> normalScale;
    std::optional<Vec3f> emission;
    std::optional<float> opacity;
    std::optional<LiveColourCorrection> cc;

    friend bool operator==(const LiveMaterialEdit&, const LiveMaterialEdit&) = default;
};

struct LiveMetalness {
    bool metal = false;
    float partial = 0.0f;
    std::uint32_t record = 0;  // 0 = no record
};

// Metal from a metalness value: 0.5 and up is metal; on a layer whose row names a valid
// record (and has no glass, pure-diffuse or mirror bits) only 1.0 is metal and lower values
// become the record's partial metalness. `words` is the live material word table.
LiveMetalness decideLiveMetalness(std::span<const std::uint32_t> words, std::span<const std::uint32_t> layerFaceWord,
                                  std::uint32_t layer, float value,
                                  const std::function<bool(std::uint32_t record)>& isValidRecordIndex);
