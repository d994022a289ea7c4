#pragma once
// The names under which scene materials are shown and found again: the cleaned display name
// of an exporter's technical name, the exporter base of a 3ds-style name, and the match of a
// saved name against the names of a scene whose host renumbered its materials.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/materials/material_audit.h"

namespace materials {

// Mtl_<base>_<digits>_brdf gives Mtl_<base> (at least one character before "_<digits>");
// any other name, "_leaf" forms included, gives an empty base.
std::string mtlBrdfBaseName(std::string_view name);
// The same base as a view into `name`.
std::string_view mtlBrdfBase(std::string_view name);

// The display name of a raw scene material name: the Blender export table's entry, else (in a
// Blender export or with Blender as the linked host) the BRDF_ rule, else the Mtl_ rule on
// the name cut before its first "@".
std::string sceneMaterialDisplayName(std::string_view raw, const BlenderExportNames& exportNames,
                                     std::string_view linkedHostName);

// "Material " and the layer number: the name of a layer the audit does not name.
std::string fallbackMaterialName(std::uint32_t layer);
// The reverse: the decimal number after "Material " (leading digits only); 0 when no digits
// follow, the number does not fit in 32 bits or the name starts otherwise.
std::uint32_t layerOfFallbackMaterialName(std::string_view name);

// The scene name that stands for a saved name: the equal name, else the one scene name that
// shares the saved name's exporter base; nothing when there is none or more than one.
std::optional<std::string> matchSceneMaterialName(std::string_view saved, const std::vector<std::string>& sceneNames);

// The scene name table indexed once, so that each saved name is found by look-ups. The index
// refers to the table's texts: the table must outlive it, unchanged.
struct SceneMaterialNameIndex {
    std::unordered_map<std::string_view, std::uint32_t> firstLayerByName;  // lowest layer of each name
    struct Base {
        std::string_view name;  // the first scene name with this base
        std::uint32_t count = 0;
    };
    std::unordered_map<std::string_view, Base> byBase;
};
SceneMaterialNameIndex indexSceneMaterialNames(const std::map<std::uint32_t, std::string>& names);

struct SceneMaterialMatch {
    std::string name;  // the scene's name for it
    std::uint32_t layer = 0;
};
// The same match through the index, with the layer of the first table entry of that name.
std::optional<SceneMaterialMatch> findSceneMaterial(std::string_view saved, const SceneMaterialNameIndex& index);

}  // namespace materials
