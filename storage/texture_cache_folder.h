#pragma once
// Where the texture cache files live: the content store's "textures" folder, or the
// cache root's "texture-cache" folder when the content store is switched off.

#include <filesystem>

// HALCYTE_CONTENT_STORE names the content store folder; unset or empty means the
// cache root's "content" folder; "0" switches the content store off. Creates nothing.
std::filesystem::path textureCacheFolder();
