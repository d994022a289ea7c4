#pragma once
// Writes the scene folder and project of a room description (the JSON that
// vrscene_writer.py turns into a V-Ray export) straight from the file formats, with the
// test-tree scene writer: the reference that a converted export of the same room must
// render like.

#include <filesystem>

namespace vrscene_room {

// Writes scene.pgr and its tables and "room.pstudio" into `folder` (created when missing);
// returns the project's path. Throws std::runtime_error for a description it cannot read.
std::filesystem::path writeReference(const std::filesystem::path& roomJson, const std::filesystem::path& folder);

}  // namespace vrscene_room
