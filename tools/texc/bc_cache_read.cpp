/*
 * Checks the fixed header of a cache file before handing the path to the full reader, then serves
 * single layers by reopening the path kept in the loaded cache.
 */
#include "tools/texc/bc_cache_read.h"

#include "tools/texc/texc_files.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace texc {

BcCache readBcCache(const std::filesystem::path& path) {
    {
        // The handle's lifetime ends with this block, before readCacheFile is given the same path.
        const ReadHandle file = openForRead(path);
        texture_bc::Header h;
        readAt(file, 0, &h, sizeof h);
        if (std::memcmp(h.magic, "K4BC", 4) != 0 || h.version != 1 || h.arrayCount < 1 ||
            h.arrayCount > texture_bc::kMaxArrays || h.fileSize != fileSizeOf(file))
            throw std::runtime_error("Not a K4BC cache");
    }
    return texture_bc::readCacheFile(path);
}

EncodedChain readLayerBlob(const BcCache& cache, std::uint32_t array, std::uint32_t layer) {
    // The array index is tested first because the layer test indexes cache.layers with it.
    if (array >= cache.layers.size() || layer >= cache.layers[array].size())
        throw std::runtime_error("No such layer " + std::to_string(layer) + " in array " + std::to_string(array));
    const texture_bc::LayerEntry& e = cache.layers[array][layer];
    EncodedChain chain;
    chain.format = e.format;
    chain.flags = e.flags;
    chain.blocks.resize(e.dataSize);
    const ReadHandle file = openForRead(cache.path);
    readAt(file, e.dataOffset, chain.blocks.data(), e.dataSize);
    return chain;
}

}  // namespace texc
