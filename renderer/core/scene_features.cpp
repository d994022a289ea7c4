/*
 * Condenses packed material and texture data into small values: a feature mask, its readable name
 * list, a word of texture array counts and a layer record. Mask and name list share one bit order,
 * so a new feature bit needs its name at the same position in the table. The functions keep no
 * state of their own.
 */
#include "renderer/core/scene_features.h"

#include <cmath>
#include <cstring>

namespace {

constexpr const char* kFeatureNames[14] = {"water",      "interior",  "texture-graph", "composite", "detail",
                                           "lobe-maps",  "clay",      "elements",      "clouds",    "post-grade",
                                           "anisotropy", "disabled",  "translucency",  "texture-chunks"};
constexpr std::size_t kRowWords = 28;

}  // namespace

std::uint32_t computeSceneFeatures(const std::vector<std::uint32_t>& words, const std::vector<std::uint32_t>& headers) {
    using namespace scene_feature;
    const std::size_t rows = words.size() / kRowWords;
    const std::size_t headerCount = headers.size() / 4;
    // The row count also takes in whole 28-word stretches of the extension words, so the header
    // count is what ends the loop before them.
    const std::size_t n = std::min(rows, headerCount);
    std::uint32_t mask = rows > 0 && words[27] != 0 ? composite : 0;
    if ((headerCount > 0 && headers[3] != 0) || headerCount > 2049) mask |= textureChunks;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t* row = &words[i * kRowWords];
        if (row[7] & 0x40u) mask |= interior;
        if (i >= 1 && (headers[4 * i] & 0x39F0u)) mask |= textureGraph;
        const std::uint32_t c = row[24];
        if (c < 1024) continue;
        // Bits 10 and up count four-word units from the start of the array: c = 0x2C00 gives 11,
        // so the flags are read from word 44.
        const std::uint64_t index = 4 * std::uint64_t(c >> 10);
        if (index >= words.size()) {
            // An offset past the end turns on every feature the flag word could have named, so the
            // mask errs towards too many features.
            mask |= water | detail | lobeMaps | anisotropy | translucency;
            continue;
        }
        const std::uint32_t f = words[index];
        if (f & (1u << 21)) mask |= water;
        if (f & (1u << 20)) mask |= detail;
        if (f & (1u << 13)) mask |= lobeMaps;
        if (f & (1u << 14)) mask |= anisotropy;
        if (f & ((1u << 16) | (1u << 17))) mask |= translucency;
    }
    return mask;
}

std::string sceneFeatureNames(std::uint32_t mask) {
    std::string names;
    for (int bit = 0; bit < 14; ++bit) {
        if (!(mask & (1u << bit))) continue;
        if (!names.empty()) names += ",";
        names += kFeatureNames[bit];
    }
    return names.empty() ? "none" : names;
}

std::uint32_t textureChunkWord(std::uint32_t albedoArrays, std::uint32_t surfaceArrays) {
    if (albedoArrays <= 1 && surfaceArrays <= 1) return 0;
    const std::uint32_t a = (albedoArrays == 0 ? 1 : albedoArrays) & 0xFFu;
    const std::uint32_t s = (surfaceArrays == 0 ? 1 : surfaceArrays) & 0xFFu;
    // Three albedo arrays and no surface array give (1 << 8) | 3 = 259.
    return (s << 8) | a;
}

void describeLayerHeader(const std::vector<std::uint32_t>& headers, std::uint32_t layer, LayerInformation& info) {
    info = LayerInformation{};
    if (layer == 0 || 4 * (std::uint64_t(layer) + 1) > headers.size()) return;
    const std::uint32_t word0 = headers[4 * std::size_t(layer)];
    info.hasSurface = word0 & 1u;
    info.hasSecondMap = (word0 >> 1) & 1u;
    float value;
    std::memcpy(&value, &headers[4 * std::size_t(layer) + 3], 4);
    if (std::isfinite(value) && value >= 0.04f && value <= 1.0f) info.reflectance = value;
}
