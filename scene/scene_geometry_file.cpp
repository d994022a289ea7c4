/*
 * Reads the meshes and instances of a PGR1 scene file into an Asset in two passes. The first pass
 * visits only the mesh heads, adds up the counts, and checks them against the file length and the
 * machine's capacity before the large arrays are allocated. The second pass reads the data, in
 * parallel when that is enabled and the file size is known, otherwise serially. Errors leave as
 * exceptions and nothing is rolled back, so the asset may be partly filled after one.
 */
#include "scene/scene_geometry_file.h"

#include "app/process/switches.h"
#include "scene/parallel_scene_read.h"
#include "scene/scene_capacity.h"
#include "scene/scene_read_context.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace {

constexpr std::uint32_t kMaxEntries = 16777216;

std::uint32_t magicWord(const char* text) {
    std::uint32_t w;
    std::memcpy(&w, text, 4);
    return w;
}

// Expects counts from the first pass, already accepted by the capacity check, so the reserved
// arrays never need to grow while meshes are appended.
void readSerially(std::ifstream& in, const SceneCounts& counts, std::uint32_t meshCount, std::uint32_t instanceCount,
                  Asset& asset) {
    asset.positions.reserve(3 * counts.vertices);
    asset.indices.reserve(3 * counts.triangles);
    asset.faceColours.reserve(counts.triangles);
    asset.meshes.reserve(meshCount);
    // A failbit left on the stream would make seekg do nothing. Offset 16 is the first mesh, just
    // after the four header words.
    in.clear();
    in.seekg(16);
    std::uint64_t vertices = 0, triangles = 0;
    for (std::uint32_t m = 0; m < meshCount; ++m) {
        std::uint32_t vt[2];
        readSceneWords(in, vt, 2);
        if (vt[0] == 0 || vt[1] == 0) throw sceneError("Invalid mesh size");
        // The running totals are the mesh's first vertex and first triangle: after a mesh of 4
        // vertices and 2 triangles the next starts at 4 and 2. The capacity limits keep both
        // within 32 bits.
        asset.meshes.push_back({static_cast<std::uint32_t>(vertices), static_cast<std::uint32_t>(triangles), vt[0], vt[1]});
        std::size_t p = asset.positions.size();
        asset.positions.resize(p + 3 * std::size_t(vt[0]));
        readSceneVectors(in, asset.positions.data() + p, vt[0]);
        std::size_t i = asset.indices.size();
        asset.indices.resize(i + 3 * std::size_t(vt[1]));
        readSceneWords(in, asset.indices.data() + i, 3 * std::uint64_t(vt[1]));
        std::uint32_t largest = *std::max_element(asset.indices.begin() + i, asset.indices.end());
        // Indices stay relative to their own mesh, so the largest must be below its vertex count.
        if (largest >= vt[0]) throw sceneError("Invalid mesh indices");
        std::size_t c = asset.faceColours.size();
        asset.faceColours.resize(c + vt[1]);
        readSceneWords(in, asset.faceColours.data() + c, vt[1]);
        vertices += vt[0];
        triangles += vt[1];
    }
    asset.instances.reserve(instanceCount);
    for (std::uint32_t i = 0; i < instanceCount; ++i) {
        std::uint32_t mesh;
        readSceneWords(in, &mesh, 1);
        if (mesh >= meshCount) throw sceneError("Invalid instance");
        RaytracingInstanceDesc d;
        readSceneWords(in, d.transform, 12);
        // The low 24 bits hold the mesh number and the top 8 the mask, so mesh 5 gives 0xFF000005.
        // The header limit of 16777216 meshes keeps the number out of the mask bits.
        d.idAndMask = mesh | 0xFF000000u;
        asset.instances.push_back(d);
    }
}

}  // namespace

bool parallelSceneReadEnabled() {
    auto v = switches::text("HALCYTE_PARALLEL_SCENE_READ");
    // Only a value starting with '0' turns it off; unset or empty leaves it on.
    return !(v && !v->empty() && (*v)[0] == '0');
}

void readSceneGeometry(const std::filesystem::path& sceneFile, Asset& asset,
                       std::chrono::steady_clock::time_point& timingMark) {
    SceneReadScope scope(sceneFile, "the scene geometry (PGR1 meshes and instances)");
    std::ifstream in = openSceneFile(sceneFile);
    std::uint32_t head[4];
    readSceneWords(in, head, 4);
    if (head[0] != magicWord("PGR1") || head[1] < 1 || head[1] > kMaxEntries || head[2] < 1 ||
        head[2] > kMaxEntries || head[3] >= head[2])
        throw sceneError("Invalid PGR1 header");
    asset.movingInstance = head[3];
    const std::uint32_t meshCount = head[1], instanceCount = head[2];

    // First pass: eight bytes per mesh, seeking over the rest.
    // The heads grow with what the file really holds; a count alone never sizes them.
    std::error_code sizeError;
    const std::uint64_t sizeForReserve = std::filesystem::file_size(sceneFile, sizeError);
    std::vector<MeshHead> heads;
    // The smallest mesh takes 36 bytes: 8 for its head, 12 for one vertex, 16 for one triangle. A
    // 3600-byte file thus reserves at most 100 heads, whatever its header claims.
    if (!sizeError) heads.reserve(std::min<std::uint64_t>(meshCount, sizeForReserve / 36));
    SceneCounts counts;
    counts.meshes = meshCount;
    counts.instances = instanceCount;
    std::uint64_t offset = 16;
    for (std::uint32_t m = 0; m < meshCount; ++m) {
        in.seekg(static_cast<std::streamoff>(offset));
        std::uint32_t vt[2];
        readSceneWords(in, vt, 2);
        if (vt[0] == 0 || vt[1] == 0) throw sceneError("Invalid mesh size");
        heads.push_back({vt[0], vt[1]});
        counts.vertices += vt[0];
        counts.triangles += vt[1];
        counts.largestMesh = std::max<std::uint64_t>(counts.largestMesh, vt[1]);
        // A triangle takes 12 bytes of indices and 4 of colour. Four vertices and two triangles
        // make 88 bytes, moving the offset from 16 to 104.
        offset += 8 + 12ull * vt[0] + 16ull * vt[1];
    }
    std::error_code ec;
    const std::uint64_t fileSize = std::filesystem::file_size(sceneFile, ec);
    const bool sizeKnown = !ec;
    // An instance is one mesh word and twelve transform words, 52 bytes. Both missing and extra
    // bytes are rejected.
    if (sizeKnown && fileSize != offset + 52ull * instanceCount)
        throw sceneError("Incomplete scene file (mesh / instance sizes do not match its length)");

    std::string spill = checkSceneCapacity(counts);
    if (!spill.empty()) asset.notices.push_back(spill);

    if (parallelSceneReadEnabled() && sizeKnown) {
        logAssetTiming(timingMark, "geometry-header");
        GeometryReadResult r = readSceneGeometryParallel(sceneFile, heads, instanceCount, asset);
        if (!r.ok) {
            // The failure happened in the parallel read, so this stream is marked failed before it
            // is handed to the error function.
            in.setstate(std::ios::failbit);
            throwSceneFileError(in);
        }
        if (r.badIndex) throw sceneError("Invalid mesh indices");
        if (r.badInstance) throw sceneError("Invalid instance");
    } else {
        readSerially(in, counts, meshCount, instanceCount, asset);
    }
    logAssetTiming(timingMark, "geometry");
}
