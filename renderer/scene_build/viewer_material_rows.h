#pragma once
// Materials made in the studio drawn by the renderer: one material layer per viewer
// material appended after everything the scene's material word table holds (a row, a
// parameter entry and, for rough glass, a record), and the studio's reassignments applied
// to the faces of a loaded scene before a batch render.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "renderer/scene_build/live_material_helpers.h"

class Asset;

struct ViewerMaterialLayer {
    std::uint32_t baseLayer = 0;  // 0 or an invalid number: a new material
    std::uint8_t kind = 0;        // 1 metal, 2 glass
    float colour[3] = {0.5f, 0.5f, 0.5f};
    float roughness = 0.5f;
    float ior = 1.5f;
};

struct ViewerBatchResult {
    std::uint32_t meshesChanged = 0;
    std::uint64_t facesChanged = 0;
    std::uint64_t instancesInvolved = 0;
};

// The face-word flag bits (16-31) of a viewer layer: the base's bits 16-29 when it has a
// valid base layer, else bit 29 for metal, bit 28 for glass and the roughness byte in 16-23.
std::uint32_t viewerMaterialFlags(const ViewerMaterialLayer& layer, std::uint32_t baseFaceWord, bool hasBase);

// The record of a new dielectric: a clear dielectric layer of the material's index (kept
// within kDielectricLayerIors) and roughness over its Lambert base, with its albedo fit,
// which weighs the base so that a white material keeps what the layer does not reflect.
inline constexpr float kDielectricLayerIors[2] = {1.1f, 3.0f};
std::array<std::uint32_t, 52> dielectricLayerRecord(const ViewerMaterialLayer& layer);

// Appends one row (28 words) and one parameter entry (4 words) per viewer layer after
// firstLayer rows, and the records of the new rough glasses and dielectrics after them. A
// new metal's row reflects white: its colour comes in as the layer's base colour.
void appendViewerMaterialRows(std::span<const ViewerMaterialLayer> layers, std::uint32_t firstLayer,
                              std::vector<std::uint32_t>& words, std::vector<std::uint32_t>& params,
                              std::uint32_t baseLayerCount);

// Applies viewer materials and reassignments to a loaded scene: faces re-pointed, rows
// appended. Throws "Too many materials (the renderer takes 65,535 layers)" before any change.
ViewerBatchResult prepareViewerMaterialsBatch(Asset& asset, std::span<const ViewerMaterialLayer> layers,
                                              std::span<const LayerReassignment> assignments);
