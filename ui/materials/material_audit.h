#pragma once
// The side files of a scene folder that name its materials: "material-audit.json" (layer
// names, base-colour bitmaps, water hints) and the Blender exporter's
// "scene.vrscene.export.json" (technical names to the names the user gave).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "batch/scene_inputs.h"

namespace materials {

// An audit "layer": a whole number in 0..4294967295; anything else names no layer.
std::optional<std::uint32_t> auditLayer(const nlohmann::json& value);

// The ("layer", "material") entries of the audit beside a scene, in file order, as far as the
// file can be read: elements without a string material or a usable layer are skipped, and a
// layer that is not a number ends the list.
std::vector<std::pair<std::uint32_t, std::string>> readMaterialAudit(const std::filesystem::path& scenePath);

struct MaterialAuditTables {
    std::map<std::uint32_t, std::string> names;     // layer -> raw material name
    std::map<std::uint32_t, std::string> mapNames;  // layer -> base-colour bitmap; empty for a constant
    std::map<int, batch::WaterHint> waterHints;
    bool read = false;  // the audit was there and parsed
};

// The audit beside a scene as the editor keeps it. A damaged "surface_maps" element (not an
// object, a layer missing or not a number) clears the names; a layer number that names no
// layer skips its element.
MaterialAuditTables readMaterialAuditTables(const std::filesystem::path& scenePath);

struct BlenderExportNames {
    std::map<std::string, std::string> names;  // raw name -> display name
    bool blenderExport = false;                // the file declared the Blender export format
};

// "scene.vrscene.export.json" of the folder; empty when missing, foreign or damaged.
BlenderExportNames readBlenderExportNames(const std::filesystem::path& sceneFolder);

}  // namespace materials
