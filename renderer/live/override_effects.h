#pragma once
// The effects of material overrides that the material tables do not carry: the metal flag
// of a layer's faces (at metalness 1; a lower one is the partial metalness the rows carry),
// the hiding of a layer whose opacity is 0, and the cut-out flag of the faces of a layer
// whose opacity lies between 0 and 1 (the rows carry the opacity; the flag makes the device
// offer the faces' crossings to the kernels, which keep that share). Each is applied
// while an override asks for it and reverted to the state from before the first override
// when the override goes away or no longer applies. The GPU steps are passed in.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "app/records/material_override.h"
#include "renderer/scene_build/live_material_helpers.h"

// The members of the live state these effects read and change.
struct OverrideEffectTables {
    std::span<const std::uint32_t> materialWords;            // rows of 28 words, then records
    std::vector<std::uint32_t>* layerFaceWord = nullptr;     // bit 27 pure diffuse, 28 glass, 29 metal
    std::span<const std::vector<FaceRun>> layerFaceRuns;
    std::span<const std::uint8_t> layerMixed;                // faces disagree on their flags
    std::span<const std::uint8_t> layerUsed;                 // opacity can be edited
    std::set<std::uint32_t>* hiddenLayers = nullptr;
    std::map<std::uint32_t, std::uint8_t>* metalOverrides = nullptr;   // metal bit before the first override
    std::map<std::uint32_t, std::uint8_t>* cutoutOverrides = nullptr;  // hidden state before the first override
    std::set<std::uint32_t>* partlyOpaqueLayers = nullptr;  // layers whose faces took the cut-out flag
};

struct OverrideEffectSteps {
    // Flips bit 29 of every face of the layer and of its face word.
    std::function<void(std::uint32_t layer, bool metal)> writeLayerMetal;
    // Rebuilds the meshes owning these faces (after hiddenLayers or their cut-out flags changed).
    std::function<void(const std::vector<FaceRun>& runs)> rebuildMeshesOf;
    // Sets or clears bit 30 (cut-out) of every face of the layer and of its face word.
    std::function<void(std::uint32_t layer, bool cutout)> writeLayerCutout;
};

// Whether the live state lets layer u take metal flag v: a valid layer with faces that
// agree on their flags; to become metal also no delta mirror, glass or pure-diffuse faces.
bool liveMetalAllowed(const OverrideEffectTables& tables, std::uint32_t layer, bool metal);

// Applies and reverts the metal and opacity effects of `overrides`; true when anything
// changed (the caller restarts accumulation).
bool applyOverrideMetalAndOpacity(std::span<const MaterialOverride> overrides, OverrideEffectTables& tables,
                                  const OverrideEffectSteps& steps);
