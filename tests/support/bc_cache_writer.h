#pragma once
// Writes block-compressed texture caches (materials.k4bc) for tests and benchmarks, in the
// layout the texture compressor uses: header, array table, layer tables, then the layer
// data from a 4096-byte boundary, each layer on a 16-byte boundary.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bc_cache_writer {

struct Layer {
    std::uint32_t format = 71;
    std::uint32_t flags = 0;
    std::string data;  // every mip, mip 0 first; empty: zero bytes of the right length
};

struct Array {
    std::uint32_t kind = 1;
    std::uint32_t format = 0;
    std::uint32_t size = 4;
    std::uint32_t encodingMode = 0;
    std::uint64_t sourceSize = 0;
    std::uint64_t sourceTime = 0;
    std::uint8_t sourceHeader[16] = {};
    std::uint32_t faceChecksum = 0;
    std::vector<Layer> layers;
};

// The full chain's mip count of a side.
std::uint32_t mipCount(std::uint32_t size);
// Bytes of one layer's blocks (all mips).
std::uint64_t layerBytes(std::uint32_t size, std::uint32_t format);
// Fills the source fields of an array from a source file as it is now.
void stampSource(Array& array, const std::filesystem::path& source);

std::string cacheBytes(const std::vector<Array>& arrays);
// Writes the cache straight to a file (layer data streamed, for large caches).
void writeCache(const std::filesystem::path& path, const std::vector<Array>& arrays);

// The materials.k4bc of a streamed scene already written in `folder`: one albedo array of
// `layerCount` BC3 layers of `side` texels, each its own noise, every layer left to the
// streamer, stamped with the scene's face checksum and its materials.bin.
void writeStreamedAlbedo(const std::filesystem::path& folder, std::uint32_t side, std::uint32_t layerCount,
                         std::uint32_t faceChecksum);

}  // namespace bc_cache_writer
