#pragma once
// materials.bin (material head, face records, RGBA8 layers), materials.preview, the
// shading-normal files and the choice of texture storage at load.

#include "scene/asset.h"
#include "scene/scene_load_state.h"

#include <fstream>
#include <memory>

namespace texture_bc { class CacheFile; }

// Reads the material head (or the preview stub, or the stream's head), sets the head
// members of the asset and the state, and reads or adopts the face records. The stream
// is left just after the face records.
void readMaterialCache(Asset& asset, SceneLoadState& state, std::ifstream& materials, std::uint64_t triangles);

// The usable block-compressed cache of the folder, or nothing (with its log line).
std::shared_ptr<texture_bc::CacheFile> openBcTextureCache(const std::filesystem::path& folder,
                                                          std::uint32_t textureSize, std::uint32_t layerCount,
                                                          std::uint32_t faceChecksum);

// Records-only, BC cache, RGBA8 from materials.bin or the preview's grey; then the face checks.
void chooseTextureStorage(Asset& asset, SceneLoadState& state, std::ifstream& materials);
void checkFaceAssignments(const Asset& asset, const SceneLoadState& state);

// The RGBA8 word of a fallback colour (sRGB-encoded r, g, b; linear alpha).
std::uint32_t recordFallbackColour(const float rgba[4]);

void readShadingNormals(Asset& asset, const SceneLoadState& state);
