#pragma once
// Completes a Direct session folder that the session writer made from a stream alone
// (scene.pgr, materials.bin, normals.bin) with what the preparation adds beside them: a
// prepared scene's side files (environment, lights, material tables) and the BC texture
// cache over materials.bin's layers, so the folder loads as a prepared scene.

#include <filesystem>

namespace session_folder {

void completeSessionFolder(const std::filesystem::path& folder);

}  // namespace session_folder
