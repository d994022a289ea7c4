#include "storage/texture_cache_folder.h"

#include "app/process/switches.h"
#include "storage/cache_root.h"

std::filesystem::path textureCacheFolder() {
    std::optional<std::string> store = switches::text("HALCYTE_CONTENT_STORE");
    if (store && *store == "0") return storage::cacheRootPath() / "texture-cache";
    std::filesystem::path folder = store && !store->empty() ? std::filesystem::path(*store) : storage::cacheRootPath() / "content";
    return folder / "textures";
}
