#pragma once
// The geometry files of an add bundle: meshes, vertices, faces, per-face records, normals
// and instances.

#include <filesystem>

#include "renderer/live/add_bundle_records.h"

// Reads them into `bundle`. `octahedralNormals` says whether the running scene stores
// octahedral shading normals. Throws one sentence (see the source) when a file fails.
void readAddGeometry(const std::filesystem::path& folder, bool octahedralNormals, AddBundle& bundle);
