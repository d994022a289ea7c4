#pragma once
// Early albedo caches: a K4BC cache with only the albedo array of a full cache (its layer
// data copied byte for byte), stamped against the scene's payload-free materials.bin, so
// that the main program can start before the surface layers are done.

#include "scene/texture_bc_cache.h"

#include <filesystem>
#include <vector>

namespace texc {

struct EarlyAlbedoSource {
    std::filesystem::path file;  // an existing cache, or stream mode's partial output
    bool sharing = false;        // the file is still being written elsewhere
    std::uint64_t fileSize = 0;  // bytes of the file the records point into (their bound)
    texture_bc::ArrayEntry entry;
    std::vector<texture_bc::LayerEntry> layers;
    std::filesystem::path materials;
    std::filesystem::path output;
};

// `early-albedo <cache> <materials.bin> <out>`: returns 0, throws on failure.
int earlyAlbedo(const std::filesystem::path& cache, const std::filesystem::path& materials,
                const std::filesystem::path& output);

// Writes the early cache through "<output>.partial" and one rename. Throws "early albedo:
// not an albedo array", "early albedo: materials.bin does not match the layers", "early
// albedo: materials.bin is not payload-free", "early albedo: a layer lies outside its
// source", and the file messages.
void buildEarlyAlbedoCache(const EarlyAlbedoSource& source);

}  // namespace texc
