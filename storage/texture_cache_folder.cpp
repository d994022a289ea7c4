/*
 * Chooses the folders for shared content and textures from one switch and the cache root. An empty
 * store path is the signal that makes textureCacheFolder fall back to the root.
 */
#include "storage/texture_cache_folder.h"

#include "app/process/switches.h"
#include "storage/cache_root.h"

std::filesystem::path contentStoreFolder(const std::filesystem::path& base) {
    const std::optional<std::string> store = switches::text("HALCYTE_CONTENT_STORE");
    // "0" is tested first, as it would otherwise pass for a relative folder name.
    if (store && *store == "0") return {};
    return store && !store->empty() ? std::filesystem::path(*store) : base / "content";
}

std::filesystem::path textureCacheFolder() {
    const std::filesystem::path root = storage::cacheRootPath();
    const std::filesystem::path store = contentStoreFolder(root);
    return store.empty() ? root / "texture-cache" : store / "textures";
}
