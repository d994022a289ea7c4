#pragma once
// The completion tables of a streamed scene: the face table (four words per face, in the
// whole scene's order), the check that a session folder's scene.owners.json describes the
// stream's models and instances, and the scene asset built from the folder's materials.bin.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "live/ingest/scene_ingest.h"
#include "scene/asset.h"


// A zeroed face table for `faces` faces; empty when it cannot be allocated.
std::vector<std::uint32_t> allocateDirectFaceTable(std::uint64_t faces);

// Throws one sentence when the folder's scene.owners.json names other models, another
// order or another instance count than the stream's whole scene.
void checkSessionOwners(const std::filesystem::path& folder, const scene_ingest::WholeScene& scene);

// The streamed scene's asset from the folder's materials.bin: the owners are checked, the
// face table read and handed to the server's block store, and the folder's tables loaded.
std::unique_ptr<Asset> buildDirectRefineAsset(const std::filesystem::path& folder, const scene_ingest::WholeScene& scene,
                                              scene_ingest::Ingest& server);

// The streamed scene's asset from the stream's tables: the PLAN face records go to the block
// store and, in whole-scene order, into `faceTable` (reused when prepared, else allocated).
std::unique_ptr<Asset> buildDirectMaterialsAsset(const scene_ingest::IngestTables& tables,
                                                 const scene_ingest::WholeScene& scene, scene_ingest::Ingest& server,
                                                 std::vector<std::uint32_t>& faceTable);
