#pragma once
// Light select groups: the parsed groups of the light-select text expanded into the groups
// a frame renders, one pass (or two) per group with every other light switched off.

#include <cstdint>
#include <string>
#include <vector>

#include "app/records/light_select.h"

namespace render_output {

struct LightGroup {
    std::string name;
    bool sun = false;
    bool environment = false;
    bool emissive = false;
    std::vector<bool> lights;        // one per scene light
    std::vector<bool> viewerLights;  // one per viewer light

    bool empty() const;
};

// "each" (alone) gives Sun, Environment, Emissive, L0.., U0..; otherwise the parsed groups
// in order and, when anything is left, the remainder "other" ("other_unassigned" when a
// group is called other).
std::vector<LightGroup> expandLightGroups(const std::vector<LightSelectGroup>& parsed, std::uint32_t sceneLights,
                                          std::uint32_t viewerLights);

// "ls_" + group name + suffix.
std::string lightGroupOutputName(const LightGroup& group, const std::string& suffix);

}  // namespace render_output
