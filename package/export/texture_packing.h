#pragma once
// The texture-cache files a prepared scene's material records need, taken from the caches
// that hold them or encoded on the spot.

#include "package/export/package_item.h"

#include <filesystem>
#include <vector>

// Looks in these folders, in order, for each referenced bitmap's cache file.
std::vector<std::filesystem::path> textureCandidateFolders(const std::filesystem::path& sceneFolder);

// Adds one "scene/texture-cache/kk/key.hbc" item per referenced bitmap that is found or
// encoded into `encodeFolder`; logs every texture left out and the summary. Never throws:
// unreadable records are logged and the items found so far stay.
void packSceneTextures(const std::filesystem::path& sceneFolder, const std::vector<std::filesystem::path>& folders,
                       const std::filesystem::path& encodeFolder, std::vector<PackageItem>& items);
