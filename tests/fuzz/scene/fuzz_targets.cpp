/*
 * Feeds arbitrary bytes to three scene file readers and aborts the process when a reader accepts
 * data that breaks the rules its users index by. Each target hands the input over, swallows the
 * reader's own rejection and checks what was accepted, so a rejected input counts as a pass and
 * returns 0. The two targets that read from disk overwrite one fixed file per target on every
 * call, so calls to the same target must not overlap. The seed functions build valid files with
 * the test writers, and asBytes turns them into the byte vectors a driver takes.
 */
#include "fuzz_targets.h"

#include "app/process/switches.h"
#include "scene/asset.h"
#include "scene/material_records.h"
#include "scene/scene_geometry_file.h"
#include "scene/texture_bc_cache.h"
#include "support/bc_cache_writer.h"
#include "support/memory_folder.h"
#include "support/scene_writer.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace scene_fuzz {
namespace {

// The input's file, rewritten for every input: in memory when there is room (see memory_folder.h).
const std::filesystem::path& scratchFile() {
    // Initialised once, on the first call, so later inputs reuse the folder instead of making a
    // new one each time.
    static const std::filesystem::path path = test_support::memoryScratchFolder("scene-fuzz", 1u << 20) / "scene.pgr";
    return path;
}

}  // namespace

int packedSceneFile(const std::uint8_t* data, std::size_t size) {
    {
        // The inner scope closes and flushes the stream before the reader opens the file.
        // Truncating keeps the tail of a longer earlier input from surviving behind a shorter one.
        std::ofstream out(scratchFile(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    for (const char* mode : {"1", "0"}) {
        setenv("HALCYTE_PARALLEL_SCENE_READ", mode, 1);
        // Switch values are read once per process, so the value set above takes effect only after
        // this reset.
        switches::resetForTests();
        // One placeholder asset for every input; only the geometry members are used.
        static std::unique_ptr<Asset> asset = Asset::makeEmpty(2);
        // The asset is static, so it still holds what the previous input or mode loaded. Left in
        // place, old meshes and positions would be counted in the totals checked below.
        asset->positions.clear();
        asset->indices.clear();
        asset->faceColours.clear();
        asset->meshes.clear();
        asset->instances.clear();
        asset->notices.clear();
        auto mark = std::chrono::steady_clock::now();
        try {
            readSceneGeometry(scratchFile(), *asset, mark);
        } catch (const std::runtime_error&) {
            // Goes on to the other mode instead of returning, so both read paths see the input
            // even when the first rejects it. An exception that is not a runtime_error leaves the
            // function.
            continue;
        }
        // A file that reads must satisfy the invariants the renderer relies on.
        std::uint64_t vertices = 0, triangles = 0;
        // Meshes must lie back to back, each starting where the running totals stand. With meshes
        // of 8 and 24 vertices, the second needs firstVertex 8 and positions must hold 3 * 32 = 96
        // values.
        for (const AssetMesh& m : asset->meshes) {
            if (m.firstVertex != vertices || m.firstTriangle != triangles) std::abort();
            // Indices count from the start of their own mesh: a mesh of 4 vertices may use 0 to 3,
            // wherever its vertices lie in the shared array.
            for (std::uint64_t i = 3ull * m.firstTriangle; i < 3ull * (m.firstTriangle + m.triangleCount); ++i)
                if (asset->indices[i] >= m.vertexCount) std::abort();
            vertices += m.vertexCount;
            triangles += m.triangleCount;
        }
        if (asset->positions.size() != 3 * vertices || asset->faceColours.size() != triangles) std::abort();
        for (const RaytracingInstanceDesc& d : asset->instances)
            if (d.instanceId() >= asset->meshes.size()) std::abort();
        // This also demands at least one instance, because no index is below a size of 0.
        if (asset->movingInstance >= asset->instances.size()) std::abort();
    }
    return 0;
}

int materialRecords(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    try {
        const auto c = material_records::parse(bytes, -1, 0, false);
        // Every index the parse accepted must be usable.
        for (const auto& slot : c.slots)
            if (slot.bitmap() != 0xFFFFFFFFu && slot.bitmap() >= c.bitmaps.size()) std::abort();
        // Widened before the addition, since in 32 bits 0xFFFFFFFF + 2 would wrap to 1 and pass.
        // An empty range that starts exactly at the end of ops is allowed.
        for (const auto& p : c.programs)
            if (std::uint64_t(p.firstOp) + p.opCount > c.ops.size()) std::abort();
        for (const auto& l : c.layers) {
            // 0xFFFFFFFF marks an absent reference and is exempt, as for the bitmaps above and the
            // slots below. Any other value must index its table.
            if (l.program() != 0xFFFFFFFFu && l.program() >= c.programs.size()) std::abort();
            for (int s = 0; s < 8; ++s)
                if (l.slotReference(s) != 0xFFFFFFFFu && l.slotReference(s) >= c.slots.size()) std::abort();
        }
    } catch (const material_records::Error&) {
    }
    return 0;
}

int bcCacheFile(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = scratchFile().parent_path() / "materials.k4bc";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        const texture_bc::CacheFile cache = texture_bc::readCacheFile(path);
        // What the reader accepted must be safe to read layer by layer.
        if (cache.arrays.empty() || cache.arrays.size() > 8 || cache.layers.size() != cache.arrays.size()) std::abort();
        for (std::size_t a = 0; a < cache.arrays.size(); ++a) {
            const texture_bc::ArrayEntry& e = cache.arrays[a];
            // A power of two has a single bit set, so 8 & 7 is 0, while 12 & 11 is 8 and aborts.
            // Zero would pass that bit test and is caught by the minimum of 4.
            if (cache.layers[a].size() != e.layerCount || e.size < 4 || (e.size & (e.size - 1))) std::abort();
            for (const texture_bc::LayerEntry& l : cache.layers[a]) {
                const std::uint32_t block = texture_bc::blockBytes(l.format);
                // The offset is tested first, so that size - dataOffset cannot wrap below zero;
                // adding offset and size instead could overflow. With 100 bytes and an offset of
                // 90, at most 10 bytes of data fit.
                if (block == 0 || l.dataOffset > size || l.dataSize > size - l.dataOffset ||
                    l.dataSize != texture_bc::layerDataBytes(e.size, e.mipCount, block))
                    std::abort();
            }
        }
        // Nothing can be found under an absent folder, so the answer must start with "missing ".
        // Searching backwards from position 0 makes rfind a plain prefix test.
        if (cache.checkStale(path.parent_path() / "no-such-folder").rfind("missing ", 0) != 0) std::abort();
    } catch (const std::runtime_error& e) {
        // A filesystem error is a runtime_error too, but lacks the reader's prefix, so it aborts
        // here instead of passing as a rejection.
        if (std::string(e.what()).rfind("texture_bc: ", 0) != 0) std::abort();
    }
    return 0;
}

std::vector<std::string> packedSceneSeeds() {
    scene_writer::Scene cube = scene_writer::makeCubeScene();
    std::vector<std::string> seeds = {scene_writer::packedSceneBytes(cube)};
    // The second seed gains a copy of the first mesh and one more instance, which gives the checks
    // on running offsets another mesh to start from.
    cube.meshes.push_back(cube.meshes[0]);
    cube.instances.push_back({1, {}});
    seeds.push_back(scene_writer::packedSceneBytes(cube));
    return seeds;
}

// Puts at least one entry in each table set here, so mutations start from a file where the
// cross-references checked by materialRecords have something to point at.
std::vector<std::string> materialRecordsSeeds() {
    scene_writer::RecordsFile f;
    f.layers = {scene_writer::emptyRecordLayer(), scene_writer::emptyRecordLayer()};
    std::memset(f.layers[1].data(), 0, 8);
    // The explicit length keeps the zero bytes; the bare literal would end at the first one and
    // give an empty string. The 7 counts both zeros, and the name starts at offset 1.
    f.strings = std::string("\0a.png\0", 7);
    std::array<std::uint8_t, 96> bitmap{};
    bitmap[33] = 1;
    bitmap[44] = 1;
    f.bitmaps = {bitmap};
    f.slots = {std::array<std::uint8_t, 64>{}};
    std::array<std::uint8_t, 32> op{};
    op[0] = 1;
    f.ops = {op};
    std::array<std::uint8_t, 16> program{};
    program[4] = 1;
    f.programs = {program};
    f.params = {std::array<std::uint8_t, 16>{}};
    return {scene_writer::recordsBytes(f)};
}

std::vector<std::string> bcCacheSeeds() {
    bc_cache_writer::Array albedo, surface, roughness;
    albedo.size = 8;
    // Data lengths must match the mip chain. Size 8 has levels of 4 + 1 + 1 + 1 = 7 blocks, which
    // is 56 bytes at 8 per block and 112 at 16.
    albedo.layers = {{71, 4, std::string(56, '\x5A')}, {77, 1, std::string(112, '\x3C')}};
    surface.kind = 3;
    surface.format = 83;
    surface.size = 16;
    surface.layers = {{83, 0, {}}};
    roughness.kind = 4;
    roughness.format = 80;
    roughness.size = 16;
    roughness.layers = {{80, 0, {}}};
    return {bc_cache_writer::cacheBytes({albedo}), bc_cache_writer::cacheBytes({albedo, surface, roughness})};
}

std::vector<std::vector<std::uint8_t>> asBytes(const std::vector<std::string>& seeds) {
    std::vector<std::vector<std::uint8_t>> out;
    // Copies by iterator range, so zero bytes inside a seed are kept.
    for (const std::string& s : seeds) out.emplace_back(s.begin(), s.end());
    return out;
}

}  // namespace scene_fuzz
