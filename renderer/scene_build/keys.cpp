/*
 * Finds for each mesh whether it is opaque and builds a key from its geometry, counts and flags.
 * The opaque flags must be computed first, since they go into the keys. Each parallel task writes
 * only its own element of a vector sized beforehand, so no lock is needed.
 */
#include "renderer/scene_build/keys.h"

#include "renderer/core/parallel.h"

namespace {

constexpr std::uint32_t kAlphaCutout = 0x40000000u;

}  // namespace

std::vector<std::uint8_t> computeOpaqueFlags(const Asset& scene) {
    // Bytes rather than vector<bool>, whose packed bits would make tasks for neighbouring meshes
    // write the same memory. A mesh without triangles stays opaque.
    std::vector<std::uint8_t> opaque(scene.meshes.size(), 1);
    const std::uint64_t faces = scene.faceRecords.size() / 4;
    parallelForEach(scene.meshes.size(), [&](std::size_t m) {
        const AssetMesh& mesh = scene.meshes[m];
        // The sum is taken in 64 bits so it cannot wrap; triangles past the face records are not
        // read and leave the mesh opaque.
        const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(mesh.firstTriangle) + mesh.triangleCount, faces);
        for (std::uint64_t t = mesh.firstTriangle; t < end; ++t)
            if (scene.faceRecords[4 * t + 3] & kAlphaCutout) {
                opaque[m] = 0;
                return;
            }
    });
    return opaque;
}

MeshKey computeMeshKey(const Asset& scene, std::uint32_t m, std::uint32_t buildFlags, bool opaque) {
    const AssetMesh& mesh = scene.meshes[m];
    MeshKey key;
    key.laneA = kMeshKeyLaneA;
    key.laneB = kMeshKeyLaneB;
    key.vertexCount = mesh.vertexCount;
    key.triangleCount = mesh.triangleCount;
    key.flags = buildFlags | (opaque ? MeshKey::kOpaque : 0u);
    const std::uint64_t vertexWords = 3 * (std::uint64_t(mesh.firstVertex) + mesh.vertexCount);
    const std::uint64_t indexWords = 3 * (std::uint64_t(mesh.firstTriangle) + mesh.triangleCount);
    // Returning here keeps the hash from reading past the tables. Five vertices from vertex 10
    // need 3 * 15 = 45 position words.
    if (vertexWords > scene.positions.size() || indexWords > scene.indices.size()) {
        key.flags |= MeshKey::kInvalid;
        return key;
    }
    // Both calls work on the same two lanes, so swapping them would change the keys. Twelve bytes
    // are the three 4-byte words of a vertex or triangle.
    meshHash(key.laneA, key.laneB, scene.positions.data() + 3 * std::uint64_t(mesh.firstVertex),
             12 * std::uint64_t(mesh.vertexCount));
    meshHash(key.laneA, key.laneB, scene.indices.data() + 3 * std::uint64_t(mesh.firstTriangle),
             12 * std::uint64_t(mesh.triangleCount));
    return key;
}

std::vector<MeshKey> computeMeshKeys(const Asset& scene, std::uint32_t buildFlags,
                                     const std::vector<std::uint8_t>& opaque) {
    std::vector<MeshKey> keys(scene.meshes.size());
    parallelForEach(scene.meshes.size(), [&](std::size_t m) {
        // A mesh beyond the end of the opaque vector counts as not opaque.
        keys[m] = computeMeshKey(scene, static_cast<std::uint32_t>(m), buildFlags, m < opaque.size() && opaque[m]);
    });
    return keys;
}
