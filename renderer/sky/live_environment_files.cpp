/*
 * Loads the map first and its importance table second, because the table's header stores a
 * checksum that is compared with the map's bytes just read. Each fault throws, so the caller gets
 * both vectors or neither. They are moved out, not copied.
 */
#include "renderer/sky/live_environment_files.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "scene/parallel_scene_read.h"
#include "scene/scene_read_context.h"

namespace {

// 2,097,152 floats, which is 8 MiB on disk.
constexpr std::uint64_t kMapFloats = 1024ull * 512 * 4;
constexpr std::uint32_t kEntries = 1024u * 512;
constexpr std::uint32_t kMagic = 0x31415645;  // "EVA1"

// Reinterprets the bits of a table word as a float; the copy avoids the undefined behaviour of a
// pointer cast.
float asFloat(std::uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

}  // namespace

LiveEnvironmentFiles readLiveEnvironmentFiles(const std::filesystem::path& folder) {
    std::vector<float> map(kMapFloats, 0.0f);
    const std::filesystem::path mapPath = folder / "environment.bin";
    {
        SceneReadScope scope(mapPath, "the environment map");
        std::ifstream in = openSceneFile(mapPath);
        if (!in.is_open()) throw std::runtime_error("Environment map not found: " + mapPath.string());
        readSceneBytes(in, map.data(), kMapFloats * 4);
        // The read above takes exactly the expected bytes, so anything still in the stream means
        // the file is too long.
        if (in.peek() != std::char_traits<char>::eof()) throw std::runtime_error("Environment map has the wrong size");
    }
    for (const float v : map) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        // Infinity or NaN, or below zero (-0.0 passes).
        if ((bits & 0x7F800000u) == 0x7F800000u || v < 0) throw std::runtime_error("Environment map has invalid pixels");
    }
    std::vector<std::uint32_t> entries(4ull * kEntries);
    {
        const std::filesystem::path tablePath = folder / "environment-alias.bin";
        SceneReadScope scope(tablePath, "the environment importance table");
        std::ifstream in = openSceneFile(tablePath);
        if (!in.is_open()) throw std::runtime_error("Environment importance table not found");
        std::uint32_t head[8];
        readSceneBytes(in, head, 32);
        // The size and format words are compared before the checksum, so a file of another kind is
        // rejected without summing 8 MiB. Words 6 and 7 of the header are read but not tested.
        if (head[0] != kMagic || head[1] != 1024 || head[2] != 512 || head[3] != kEntries || head[5] != 1 ||
            head[4] != parallelCrc32(map.data(), kMapFloats * 4))
            throw std::runtime_error("Invalid environment importance cache");
        readSceneBytes(in, entries.data(), entries.size() * 4);
        for (std::uint32_t i = 0; i < kEntries; ++i) {
            const std::uint32_t* e = &entries[4ull * i];
            const float probability = asFloat(e[1]), weight = asFloat(e[2]);
            // An alias is a texel index and must stay below 524,288, so that it can index the map
            // directly. The fourth word of an entry is passed on without a test.
            if (e[0] >= kEntries || !(std::isfinite(probability) && probability >= 0 && probability <= 1) ||
                !(std::isfinite(weight) && weight >= 0))
                throw std::runtime_error("Invalid environment sampling entry");
        }
    }
    return LiveEnvironmentFiles{std::move(map), std::move(entries)};
}
