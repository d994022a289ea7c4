#pragma once
// The sample room's material records (material-records.bin): the rug's layer record takes its
// base colour from a bitmap file beside the scene, which the texture service compresses and
// serves, as an exporter's records name their maps.

#include "support/scene_writer.h"

#include <filesystem>

namespace sample_room {

// The rug's bitmap, beside the scene file (copies of a scene folder take its top files).
inline constexpr const char* kRugBitmap = "rug-kilim.png";

// Writes the rug's bitmap and material-records.bin into `folder` (the scene's faces written).
void writeMaterialRecords(const std::filesystem::path& folder, const scene_writer::Scene& scene);

}  // namespace sample_room
