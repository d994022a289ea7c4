#pragma once
// Where shared content and the texture cache files live: the content store's "textures"
// folder, or the cache root's "texture-cache" folder when the content store is switched off.

#include <filesystem>

// The content store of the cache folder `base`: HALCYTE_CONTENT_STORE when it names a
// folder, `base`/"content" when it is unset or empty, and the empty path when it is "0"
// (the store switched off). Creates nothing.
std::filesystem::path contentStoreFolder(const std::filesystem::path& base);

// The content store's "textures" folder beneath the cache root, or the cache root's
// "texture-cache" folder without a store. Creates nothing.
std::filesystem::path textureCacheFolder();
