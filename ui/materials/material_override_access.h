#pragma once
// The editor's overrides and material names by layer, as the write-back code reads and changes
// them. UI thread only.

#include <algorithm>
#include <cstdint>
#include <string>

#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_state.h"

namespace materials {

// The layer's override in the editor's list, or null.
inline MaterialOverride* overrideOf(std::uint32_t layer) {
    auto& list = materialEditor().overrides;
    const auto it = std::find_if(list.begin(), list.end(), [&](const MaterialOverride& o) { return o.layer == layer; });
    return it == list.end() ? nullptr : &*it;
}

// Drops the layer's override once nothing of it is edited any more.
inline void removeIfUnedited(std::uint32_t layer) {
    std::erase_if(materialEditor().overrides, [&](const MaterialOverride& o) { return o.layer == layer && !o.isEdited(); });
}

// Hands the editor's overrides to the studio (project and renderer).
inline void publishOverrides() {
    if (const auto& post = materialEditorHost().postOverrides) post(materialEditor().overrides);
}

// The layer's raw host material name, or empty.
inline std::string rawName(std::uint32_t layer) {
    const auto& names = materialEditor().materialMap;
    const auto it = names.find(layer);
    return it == names.end() ? std::string() : it->second;
}

}  // namespace materials
