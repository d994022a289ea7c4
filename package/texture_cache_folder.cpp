#include "package/texture_cache_folder.h"

#include "app/switches.h"

#include <cstdlib>

namespace {

// The program's cache root: HALCYTE_CACHE_DIR, else the per-user cache folder
// ($XDG_CACHE_HOME/halcyte, relative values ignored, else ~/.cache/halcyte).
// The storage settings file may name another root; that choice belongs to the
// storage folders and is not consulted here.
std::filesystem::path cacheRoot() {
    std::optional<std::string> configured = switches::text("HALCYTE_CACHE_DIR");
    if (configured && !configured->empty()) return *configured;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / "halcyte";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && home[0] ? home : "/tmp") / ".cache" / "halcyte";
}

}  // namespace

std::filesystem::path textureCacheFolder() {
    std::optional<std::string> store = switches::text("HALCYTE_CONTENT_STORE");
    if (store && *store == "0") return cacheRoot() / "texture-cache";
    std::filesystem::path folder = store && !store->empty() ? std::filesystem::path(*store) : cacheRoot() / "content";
    return folder / "textures";
}
