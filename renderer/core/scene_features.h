#pragma once
// The kernel feature bits of a scene and of a frame, with their names. The scene build
// computes the scene's own mask (which expensive material features its materials use at
// all, and whether its textures span several arrays); the frame driver adds clay, render
// elements, clouds, the post grade and "disabled". Also the texture chunk word of layer
// header 0 and the layer-header query of the studio's layer inspection.

#include <cstdint>
#include <string>
#include <vector>

namespace scene_feature {
inline constexpr std::uint32_t water = 0x1, interior = 0x2, textureGraph = 0x4, composite = 0x8, detail = 0x10,
                               lobeMaps = 0x20, clay = 0x40, elements = 0x80, clouds = 0x100, postGrade = 0x200,
                               anisotropy = 0x400, disabled = 0x800, translucency = 0x1000, textureChunks = 0x2000;
}

// The scene mask of the material words (28-word rows, then the extension words) and the
// layer headers (4 words each; entry 0 global, entry j for material row j).
std::uint32_t computeSceneFeatures(const std::vector<std::uint32_t>& materialWords,
                                   const std::vector<std::uint32_t>& layerHeaders);

// The names of the set bits among bits 0 to 13 in bit order, joined by ","; "none" when
// none of them is set.
std::string sceneFeatureNames(std::uint32_t mask);

// 0 when both sets have at most one array, else (surface << 8) | albedo with each count
// taken as 1 when 0 and kept to its low 8 bits.
std::uint32_t textureChunkWord(std::uint32_t albedoArrays, std::uint32_t surfaceArrays);

// The studio's layer information record as the layer-header query fills it.
struct LayerInformation {
    std::uint8_t hasSurface = 0;
    std::uint8_t hasSecondMap = 0;
    float reflectance = 0.65f;
    std::uint16_t u0 = 0;
    float c0[3] = {0.5f, 0.5f, 0.5f};
    std::uint16_t u1 = 0;
    std::uint8_t b0 = 0;
    float ior = 1.5f;
    std::uint8_t b1 = 0;
    std::uint64_t q0 = 0;
    std::uint32_t w0 = 0;
    std::uint8_t b2 = 0;
    float c1[3] = {1.0f, 1.0f, 1.0f};
    std::uint8_t b3 = 0;
    std::uint64_t q1 = 0;
    std::uint32_t w1 = 0;
    std::uint16_t u2 = 0;
    float f0 = 1.0f;
    std::uint8_t b4 = 0;
    std::uint64_t q2 = 0;
    float f1[2] = {1.0f, 1.0f};
    float f2[2] = {1.0f, 0.0f};
    std::uint64_t q3 = 0;
    float f3[2] = {1.0f, 0.0f};
    std::uint32_t w2 = 0;
    std::uint8_t b5 = 0;
    std::uint64_t q4 = 0;
    std::uint64_t q5 = 0;
    std::uint32_t w3 = 0;
};

// Resets the record, then reads header `layer` (not 0) when it lies wholly inside the
// layer headers: the two flags from bits 0 and 1 of word 0, the reflectance from word 3
// read as a float when it is finite and within 0.04 .. 1.
void describeLayerHeader(const std::vector<std::uint32_t>& layerHeaders, std::uint32_t layer, LayerInformation& info);
