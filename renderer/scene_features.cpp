/*
 * Turns a feature mask into text by using each bit's number as an index into a fixed name table.
 */
#include "renderer/scene_features.h"

namespace {

// Position is the bit number, so reordering would rename features: mask 0x5 gives
// "water,texture-graph".
constexpr const char* kFeatureNames[14] = {"water",  "interior",   "texture-graph", "composite", "detail",
                                           "lobe-maps", "clay",    "elements",      "clouds",    "post-grade",
                                           "anisotropy", "disabled", "translucency", "texture-chunks"};

}  // namespace

std::string sceneFeatureNames(std::uint32_t mask) {
    std::string names;
    for (int bit = 0; bit < 14; ++bit) {
        if (!(mask & (1u << bit))) continue;
        if (!names.empty()) names += ",";
        names += kFeatureNames[bit];
    }
    return names.empty() ? "none" : names;
}
