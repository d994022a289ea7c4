#pragma once
// The material edit file (".hmat", format "PentraxMaterial"): the editable look of one scene
// material as the editor saves and loads it. The reader is strict and takes versions 1 to 4;
// the writer writes version 1.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace materials {

inline constexpr std::uintmax_t kMaterialEditFileSizeCap = 1048576;  // 1 MiB, accepted
inline constexpr std::size_t kMaterialEditNameUnits = 128;
inline constexpr std::size_t kMaterialEditSourceUnits = 1024;

struct MaterialEditFile {
    std::string name;                // 1..128 UTF-16 units
    std::uint32_t tint = 0xFFFFFF;   // sRGB bytes: red in bits 0-7, green 8-15, blue 16-23
    bool roughnessOverride = false;  // the roughness replaces the material's own
    float roughness = 0.65f;         // 0.04..1
    float normalStrength = 1.0f;     // 0..10
    std::string sourceMaterial;      // the scene material it was saved from; at most 1024 units
    std::uint32_t hostLayerCount = 0;  // "k4Material"."layers"."items" of versions 3 and 4

    friend bool operator==(const MaterialEditFile&, const MaterialEditFile&) = default;
};

// Reads an edit file; every fault throws with one sentence (the JSON layer's own error for
// missing or mistyped members, the file system's for a size that cannot be read).
MaterialEditFile readMaterialEditFile(const std::filesystem::path& path);

// Writes the record as a version 1 file through a temporary file and one rename. A record
// outside the reader's limits throws "Cannot save invalid Halcyte Material" before the disk
// is touched; a failed rename throws "Replace output file" and keeps the old file.
void writeMaterialEditFile(const std::filesystem::path& path, const MaterialEditFile& file);

// The required number member, finite within lo..hi: "Halcyte Material field must be a
// number" / "Halcyte Material value out of range".
double readMaterialNumber(const nlohmann::json& object, const char* key, double lo, double hi);

// Throws "Halcyte Material does not support field: <name>" for the first member (in the
// object's order) whose name is not allowed; names compare exactly.
void rejectUnknownMaterialFields(const nlohmann::json& object, std::initializer_list<std::string_view> allowed);

}  // namespace materials
