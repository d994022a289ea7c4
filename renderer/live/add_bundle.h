#pragma once
// Add bundles: folders that describe objects added to a running scene (meshes with their
// instances, per-face records and normals, and optionally new material layers with full
// rows, records, composites, a reflection bitmap and lobe maps). Reading only; a bundle
// that fails to read is dropped whole, while failures of the optional material files are
// logged and leave the rest of the bundle in place.

#include <filesystem>
#include <vector>

#include "renderer/live/add_bundle_records.h"

// The switches that turn optional files off (each on unless its variable begins with "0").
struct AddBundleSwitches {
    bool textures = true;  // HALCYTE_LIVE_ADD_TEXTURES: records, material rows, composites
    bool maps = true;      // HALCYTE_LIVE_ADD_MAPS: composites, reflection, lobe maps
    bool lobeMaps = true;  // HALCYTE_LIVE_LOBE_MAPS: the lobe maps file
};
// The process's switches, read once.
const AddBundleSwitches& addBundleSwitches();

// Reads one bundle folder. `octahedralNormals` says whether the running scene stores
// octahedral shading normals. Throws one sentence (see the source) when the bundle fails.
AddBundle readAddBundle(const std::filesystem::path& folder, bool octahedralNormals);
AddBundle readAddBundle(const std::filesystem::path& folder, bool octahedralNormals, const AddBundleSwitches& switches);

// The pieces, in the order readAddBundle calls them.
std::vector<AddLayerRow> readAddLayers(const std::filesystem::path& folder);
std::vector<AddMaterialRow> readAddMaterialRows(const std::filesystem::path& folder, std::size_t layerRows,
                                                const AddBundleSwitches& switches);
void readAddComposites(const std::filesystem::path& folder, AddBundle& bundle, const AddBundleSwitches& switches);
void readAddReflections(const std::filesystem::path& folder, std::vector<AddMaterialRow>& rows,
                        const AddBundleSwitches& switches);
void readAddLobeMaps(const std::filesystem::path& folder, std::vector<AddMaterialRow>& rows,
                     const AddBundleSwitches& switches);
