#pragma once
// The block-compressed texture cache file materials.k4bc, as the scene loader sees it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace texture_bc {

struct LayerEntry {
    std::uint32_t format = 0;  // 71 = BC1
    std::uint32_t flags = 0;   // bit 2: punch-through alpha
};

struct ArrayEntry {
    std::uint32_t kind = 0;  // 1 albedo; 2, 3, 4 surface arrays
    std::uint32_t size = 0;
    std::uint32_t layerCount = 0;
    std::uint32_t faceChecksum = 0;
    std::vector<LayerEntry> layers;
};

class CacheFile {
public:
    // Opens and validates the cache; throws std::runtime_error starting "texture_bc: ".
    explicit CacheFile(const std::filesystem::path& path);

    // The first difference between the sources recorded in the cache and the scene's own
    // files, or an empty text when the cache is current.
    std::string checkStale(const std::filesystem::path& sceneFolder) const;
    int findArray(std::uint32_t kind) const;
    std::uint32_t countLayersOfKind(int arrayIndex, std::uint32_t format) const;

    const std::filesystem::path& path() const { return path_; }
    const std::vector<ArrayEntry>& arrays() const { return arrays_; }

private:
    std::filesystem::path path_;
    std::vector<ArrayEntry> arrays_;
};

}  // namespace texture_bc
