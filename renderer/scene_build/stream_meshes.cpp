// A batch of streamed meshes: every check first (pointers, repeats, limits, indices, face
// records and the bottom-level sizes), so that a refused batch changes nothing; then the
// buffers grow, the data goes through the upload piece, the per-mesh tables and the mesh
// ranges table grow, each mesh gets its bottom level and the instances waiting for it bind.

#include <chrono>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "renderer/core/parallel.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/stream_ops.h"
#include "renderer/scene_build/stream_sizing.h"

namespace {

using sgpu::ResourceStates;

// What checkMesh learns about one mesh. It carries a status instead of throwing, so the caller can
// report failures in batch order after the parallel pass.
struct MeshCheck {
    // Lowest x, y, z, followed by highest x, y, z.
    float box[6];
    bool opaque = true;
    int status = 0;  // 0 good, 1 bad indices, 2 bad material layer
};

// Only reads the mesh and returns its findings by value, so meshes can be checked in parallel. The
// caller must already have refused null positions or indices and zero counts, as neither is tested
// here.
MeshCheck checkMesh(const StreamMesh& m, std::uint32_t layers) {
    MeshCheck c;
    constexpr float kHuge = std::numeric_limits<float>::max();
    // The box starts inside out, so the first vertex sets both its low and its high corner.
    for (int k = 0; k < 3; ++k) c.box[k] = kHuge, c.box[3 + k] = -kHuge;
    for (std::uint64_t v = 0; v < m.vertexCount; ++v)
        for (int k = 0; k < 3; ++k) {
            const float x = m.positions[3 * v + k];
            c.box[k] = std::min(c.box[k], x);
            c.box[3 + k] = std::max(c.box[3 + k], x);
        }
    // Indices are relative to the mesh's own vertices, so comparing the largest one is enough:
    // with 4 vertices, 3 passes and 4 is refused. The loop counts in 64 bits because three times a
    // 32-bit face count can exceed 32 bits.
    std::uint32_t largest = 0;
    for (std::uint64_t i = 0; i < std::uint64_t(m.faceCount) * 3; ++i) largest = std::max(largest, m.indices[i]);
    if (largest >= m.vertexCount) c.status = 1;
    // Without records there is no layer to check, and opacity comes from the sender's flag alone.
    if (!m.faceRecords) {
        c.opaque = !m.nonOpaqueWithoutRecords;
        return c;
    }
    for (std::uint64_t f = 0; f < m.faceCount; ++f) {
        const std::uint32_t word = m.faceRecords[4 * f + 3];
        if (!stream_sizing::faceRecordValid(word, layers)) c.status = 2;
        if (stream_sizing::faceRecordNonOpaque(word)) c.opaque = false;
    }
    return c;
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string ms1(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ms);
    return text;
}

}  // namespace

// Appends a batch of new meshes behind those already held; a mesh number is its position in
// meshRecords. The source arrays are read here and their pointers kept in s.sources for
// checkStreamEnd, so they must outlive this call. Face records and normals may be null, in which
// case zeros are uploaded.
void Renderer::appendStreamMeshes(std::span<const StreamMesh> meshes) {
    // 1.
    StreamSceneState& s = StreamSceneOps::begunState(*this);
    if (meshes.empty()) return;
    // 2.
    gpu::checkDeviceRemoved(core_.device.get(), "Stream meshes");
    gpu::OperationScope operation("stream scene");
    const auto start = std::chrono::steady_clock::now();

    // 3. Quick checks; a model may come once in the whole stream, this batch included.
    std::uint64_t batchVertices = 0, batchFaces = 0;
    std::unordered_set<std::uint32_t> batchModels;
    for (const StreamMesh& m : meshes) {
        if (m.vertexCount == 0 || m.faceCount == 0 || !m.positions || !m.indices || !m.colours)
            throw std::runtime_error("Invalid stream mesh");
        // meshOfModel is filled only in step 7, so it cannot reveal a model repeated within this
        // batch; the local set does that.
        if (s.meshOfModel.count(m.model) || !batchModels.insert(m.model).second)
            throw std::runtime_error("Stream mesh sent twice (model " + std::to_string(m.model) + ")");
        batchVertices += m.vertexCount;
        batchFaces += m.faceCount;
    }
    // 4. Limits.
    const std::uint64_t vertices = s.totalVertices + batchVertices, faces = s.totalFaces + batchFaces;
    if (scene_.build.meshRecords.size() + meshes.size() > stream_sizing::kMeshLimit ||
        vertices * 12 > stream_sizing::kBufferLimit || faces * 16 > stream_sizing::kBufferLimit)
        throw std::runtime_error("This scene is larger than the graphics API allows (one GPU buffer of at most 4 GB)");

    // 5. Full checks, one task per mesh, reported in batch order; then the bottom-level sizes,
    // which need only counts and flags, so that a mesh too large for one structure is refused
    // before anything changes.
    std::vector<MeshCheck> checks(meshes.size());
    // Tasks write only their own element of `checks`, which already has its full size, so no lock
    // is needed.
    parallelForEach(meshes.size(), [&](std::size_t i) { checks[i] = checkMesh(meshes[i], s.layers); });
    for (std::size_t i = 0; i < meshes.size(); ++i) {
        if (checks[i].status == 1)
            throw std::runtime_error("Invalid mesh indices (stream model " + std::to_string(meshes[i].model) + ")");
        if (checks[i].status == 2)
            throw std::runtime_error("Invalid material layer assignment (stream model " + std::to_string(meshes[i].model) +
                                     ")");
    }
    for (std::size_t i = 0; i < meshes.size(); ++i)
        StreamSceneOps::checkBlasSize(*this, meshes[i].vertexCount, meshes[i].faceCount, checks[i].opaque);

    // 6. Growth, at most once per buffer.
    auto clock = std::chrono::steady_clock::now();
    resetCommandList();
    // Bytes for the whole stream, not just this batch, in slot order: positions, indices, colours,
    // face records, normals. With 1000 faces the last four are 12000, 4000, 16000 and 12000.
    const std::uint64_t needed[kStreamBufferCount] = {vertices * 12, faces * 12, faces * 4, faces * 16, faces * 12};
    bool replaced = false;
    // The call stands left of the ||, so it runs for every slot; the other way round, the first
    // replaced buffer would stop the rest from growing.
    for (int i = 0; i < kStreamBufferCount; ++i) replaced = StreamSceneOps::ensure(*this, i, needed[i]) || replaced;
    // A replaced buffer means a copy from the old one has been recorded. It has to finish before
    // new data is written behind it, and the upload then starts on a fresh command list.
    if (replaced) {
        StreamSceneOps::sampleVram(*this);
        submitAndWait();
        resetCommandList();
    }
    s.stats.growMs += msSince(clock);

    // 7. Upload through the piece, mesh by mesh.
    clock = std::chrono::steady_clock::now();
    StreamSceneOps::stageOpen(*this);
    StreamGeometry& g = *stream_.geometry;
    for (int i = 0; i < kStreamBufferCount; ++i)
        transitionBarrier(g.slots[i].resource.get(), ResourceStates::NonPixelShaderResource, ResourceStates::CopyDest);
    std::vector<std::uint32_t> batch;
    batch.reserve(meshes.size());
    for (std::size_t i = 0; i < meshes.size(); ++i) {
        const StreamMesh& m = meshes[i];
        // Taken before the totals advance, so the mesh starts where the previous one ended. With
        // 1000 vertices and 400 faces held, positions go to byte 12000 and indices to byte 4800; a
        // mesh of 100 vertices and 50 faces then moves the totals to 1100 and 450.
        const std::uint64_t v = s.totalVertices, f = s.totalFaces;
        StreamSceneOps::stageCopy(*this, g.slots[0].resource.get(), v * 12, m.positions, std::uint64_t(m.vertexCount) * 12);
        StreamSceneOps::stageCopy(*this, g.slots[1].resource.get(), f * 12, m.indices, std::uint64_t(m.faceCount) * 12);
        StreamSceneOps::stageCopy(*this, g.slots[2].resource.get(), f * 4, m.colours, std::uint64_t(m.faceCount) * 4);
        StreamSceneOps::stageCopy(*this, g.slots[3].resource.get(), f * 16, m.faceRecords, std::uint64_t(m.faceCount) * 16);
        StreamSceneOps::stageCopy(*this, g.slots[4].resource.get(), f * 12, m.normals, std::uint64_t(m.faceCount) * 12);
        s.totalVertices += m.vertexCount;
        s.totalFaces += m.faceCount;
        const std::uint32_t mesh = static_cast<std::uint32_t>(scene_.build.meshRecords.size());
        scene_.build.meshRecords.push_back(
            AssetMesh{static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(f), m.vertexCount, m.faceCount});
        scene_.build.meshBounds.insert(scene_.build.meshBounds.end(), checks[i].box, checks[i].box + 6);
        // An empty entry keeps scene_.blas in step with the mesh numbers until buildBlas fills it.
        scene_.blas.emplace_back();
        scene_.blasBook.snapshot.push_back(nullptr);
        scene_.blasBook.opaque.push_back(checks[i].opaque ? 1 : 0);
        s.meshOfModel[m.model] = mesh;
        s.modelOfMesh.push_back(m.model);
        // Pointers only; the arrays themselves are not copied.
        s.sources.push_back(StreamMeshSource{m.positions, m.indices, m.colours, m.faceRecords, m.normals});
        batch.push_back(mesh);
    }
    // `needed` was computed from the totals including this batch, so it is now exactly what the
    // buffers hold.
    for (int i = 0; i < kStreamBufferCount; ++i) g.slots[i].used = needed[i];
    for (int i = 0; i < kStreamBufferCount; ++i)
        transitionBarrier(g.slots[i].resource.get(), ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);

    // 8. The mesh ranges table, whole.
    std::vector<std::uint32_t> firsts(2 * scene_.build.meshRecords.size());
    for (std::size_t m = 0; m < scene_.build.meshRecords.size(); ++m) {
        firsts[2 * m] = scene_.build.meshRecords[m].firstVertex;
        firsts[2 * m + 1] = scene_.build.meshRecords[m].firstTriangle;
    }
    // The old table is kept alive rather than destroyed at once, since work already recorded may
    // still refer to it.
    if (scene_.meshFirstEntries) core_.keptAlive.push_back(std::move(scene_.meshFirstEntries));
    scene_.meshFirstEntries = uploadBuffer(firsts.data(), firsts.size() * 4, "mesh ranges (stream)");
    // The wait comes before the staging is released, because the copies read from it, and before
    // the bottom levels, which are built from the uploaded positions and indices.
    submitAndWait();
    releaseKeptResources(core_.uploadStaging);
    scene_.meshCount = static_cast<std::uint32_t>(scene_.build.meshRecords.size());
    scene_.build.vertexCount = s.totalVertices;
    scene_.build.faceCount = s.totalFaces;
    const double uploadMs = msSince(clock);
    s.stats.uploadMs += uploadMs;

    // 9. Bottom levels.
    clock = std::chrono::steady_clock::now();
    StreamSceneOps::buildBlas(*this, batch);
    const double blasMs = msSince(clock);
    s.stats.blasMs += blasMs;

    // 10. Instances that waited for these meshes.
    for (const std::uint32_t mesh : batch) {
        const auto parked = s.parked.find(s.modelOfMesh[mesh]);
        if (parked == s.parked.end()) continue;
        const sgpu::GpuVirtualAddress blas = scene_.blas[mesh]->getGPUVirtualAddress();
        for (const std::uint32_t i : parked->second) {
            RaytracingInstanceDesc& d = scene_.staticInstances[i];
            d.accelerationStructure = blas;
            const std::uint32_t mask = s.instanceMoving[i] ? 0u : s.instanceMask[i];
            // Keeps the instance index in the low 24 bits and replaces only the mask, which was 0
            // while the instance waited. A moving one stays at 0 even though it is now bound.
            d.idAndMask = (d.idAndMask & 0xFFFFFFu) | (mask << 24);
            scene_.instanceMesh[i] = mesh;
            s.instanceBound[i] = 1;
        }
        // The count drops by the list's length before the list is erased, so `waiting` remains the
        // number of parked instances. finishStreamScene refuses to end while it is above zero.
        s.waiting -= static_cast<std::uint32_t>(parked->second.size());
        s.parked.erase(parked);
        s.commitNeeded = s.instanceMeshesDirty = true;
    }

    // 11-12.
    live_.census.layerListsStale = true;
    s.stats.batches += 1;
    // Measured from the start of the call, so it covers the checks as well as growth, upload and
    // bottom levels.
    s.stats.lastBatchMs = msSince(start);
    StreamSceneOps::refreshStats(*this);
    const std::uint64_t vram = StreamSceneOps::sampleVram(*this);
    log_stream::writeLine("STREAM MESHES batch=" + std::to_string(s.stats.batches) + " meshes=" +
                          std::to_string(meshes.size()) + " vertices=" + std::to_string(batchVertices) +
                          " faces=" + std::to_string(batchFaces) + " total_meshes=" + std::to_string(s.stats.meshes) +
                          " total_faces=" + std::to_string(s.totalFaces) +
                          " committed_mb=" + std::to_string(s.stats.geometryCommittedBytes >> 20) +
                          " grow_copies=" + std::to_string(s.stats.growCopies) + " upload_ms=" + ms1(uploadMs) +
                          " blas_ms=" + ms1(blasMs) + " ms=" + ms1(s.stats.lastBatchMs) +
                          " vram_mb=" + std::to_string(vram >> 20));
}
