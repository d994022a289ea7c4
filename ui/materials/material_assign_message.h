#pragma once
// The materialAssign message that writes a studio assignment back to the Live Link host.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/viewer_material.h"

namespace materials {

// One object a materialAssign message names: its key and name in the objects model and its
// first instance range.
struct MaterialAssignTarget {
    std::string key, name;
    std::uint32_t first = 0, count = 0;
};

// The message as UTF-8 JSON; a viewer material goes as "to"."create", else "to"."layer" is the
// target layer. An invalid viewer material throws "Invalid Halcyte Material".
std::string makeMaterialAssignMessage(std::uint64_t id, const std::vector<MaterialAssignTarget>& targets, bool everywhere,
                                      const std::string& fromName, std::uint32_t fromLayer, const std::string& toName,
                                      std::uint32_t toLayer,
                                      const std::optional<material_lister::ViewerMaterial>& create = std::nullopt);

}  // namespace materials
