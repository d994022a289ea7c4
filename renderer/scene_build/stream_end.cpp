// The end of a stream: the material tables arrive (an in-place refine that leaves the
// geometry alone), the final face records replace the streamed ones mesh by mesh, the
// streamed geometry and instances are written into the final scene, and the stream ends by
// an in-place refine that keeps the stream's geometry buffers.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "renderer/core/parallel.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/stream_ops.h"
#include "renderer/scene_build/stream_sizing.h"

namespace {

using sgpu::ResourceStates;

// Elapsed time on the steady clock, which clock adjustments do not move, so a duration cannot come
// out negative.
double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One decimal is enough for the log line: 12.34 becomes 12.3. The text is cut at the 31 characters
// that fit beside the terminator.
std::string ms1(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ms);
    return text;
}

// Fills `count` elements of T, not bytes, from a source that the stream may have left null. A
// missing face record becomes four zero words, which means layer 0 without the non-opaque bit, a
// value faceRecordValid accepts. T must be trivially copyable and the two ranges must not overlap.
template <typename T>
void copyOrZero(T* to, const T* from, std::size_t count) {
    if (from) std::memcpy(to, from, count * sizeof(T));
    else std::memset(to, 0, count * sizeof(T));
}

}  // namespace

// Swaps in new material tables during the stream through refineInPlace, then takes the layer count
// from them. The refusals come first, so a rejected table set leaves the stream as it was. From
// here on appendStreamMeshes and applyStreamFacePatch check face records against the new count;
// records already uploaded are not checked again here.
void Renderer::applyStreamTables(const Asset& tables, std::uint32_t revision) {
    // 1-2.
    if (!stream_.state) throw std::runtime_error("No streamed scene");
    if (!tables.meshes.empty()) throw std::runtime_error("Stream tables must not carry geometry");
    // materialVersion 5 and up has to go with frame_.oct set, lower versions with it clear. The
    // normals already streamed are not converted here, so the tables must match them.
    if ((tables.materialVersion >= 5) != frame_.oct)
        throw std::runtime_error("Stream tables are of another material generation than the stream's normals");
    // 3. The tables replace the materials; the geometry stays.
    scene_.build.keepGeometryBuffers = true;
    // The flag has to come down on both ways out. Left set after a throw, it would still be in
    // force for a later refine.
    try {
        refineInPlace(tables, false, true);
    } catch (...) {
        scene_.build.keepGeometryBuffers = false;
        throw;
    }
    scene_.build.keepGeometryBuffers = false;
    // 4-5.
    StreamSceneState& s = *stream_.state;
    // materialRows is a flat array of words, so its length over kMaterialRowWords gives the rows.
    // The layer count is held at 1 or more while materialRowCount keeps the true number: an empty
    // table gives 0 rows and 1 layer, and zeroed face records, which name layer 0, still pass the
    // check.
    const std::uint32_t rows = static_cast<std::uint32_t>(tables.materialRows.size() / kMaterialRowWords);
    s.layers = std::max<std::uint32_t>(rows, 1);
    scene_.build.materialRowCount = rows;
    s.stats.tablesRevision = revision;
    s.commitNeeded = true;
    log_stream::writeLine("STREAM TABLES revision=" + std::to_string(revision) + " layers=" + std::to_string(s.layers));
}

// Overwrites the records of meshes already streamed, at their place in the shared buffer. Lookup
// and checks run over the full list before the copies, so a refused list alters neither the buffer
// nor the mesh tables. A patch must hold four words per triangle of its mesh, and its array must
// outlive this call, because checkStreamEnd reads it again through s.sources.
void Renderer::applyStreamFacePatch(std::span<const StreamFacePatch> patches) {
    // 1-2.
    StreamSceneState& s = StreamSceneOps::begunState(*this);
    if (patches.empty()) return;
    gpu::OperationScope operation("stream scene");
    const auto start = std::chrono::steady_clock::now();
    // 3-4. Every patch checked before anything changes.
    std::vector<std::uint32_t> meshOf(patches.size());
    for (std::size_t p = 0; p < patches.size(); ++p) {
        const auto found = s.meshOfModel.find(patches[p].model);
        if (found == s.meshOfModel.end() || !patches[p].faceRecords)
            throw std::runtime_error("Stream face patch for a model that has no mesh");
        meshOf[p] = found->second;
    }
    // One byte per patch rather than a packed bool vector, so that parallel tasks write to
    // separate memory locations and need no lock.
    std::vector<std::uint8_t> valid(patches.size(), 1), opaque(patches.size(), 1);
    parallelForEach(patches.size(), [&](std::size_t p) {
        const std::uint32_t faces = scene_.build.meshRecords[meshOf[p]].triangleCount;
        for (std::uint64_t f = 0; f < faces; ++f) {
            // The fourth word of a record carries both the layer and the opacity bit, so face 2 is
            // read at word 11. A single non-opaque face makes the whole mesh non-opaque.
            const std::uint32_t word = patches[p].faceRecords[4 * f + 3];
            if (!stream_sizing::faceRecordValid(word, s.layers)) valid[p] = 0;
            if (stream_sizing::faceRecordNonOpaque(word)) opaque[p] = 0;
        }
    });
    // Failures are reported after the parallel pass and in patch order, so the same list names the
    // same model whichever task finished first.
    for (std::size_t p = 0; p < patches.size(); ++p)
        if (!valid[p])
            throw std::runtime_error("Invalid material layer assignment (stream model " + std::to_string(patches[p].model) +
                                     ")");
    // 5-7.
    resetCommandList();
    StreamSceneOps::stageOpen(*this);
    sgpu::Resource* records = stream_.geometry->slots[kStreamFaceRecords].resource.get();
    transitionBarrier(records, ResourceStates::NonPixelShaderResource, ResourceStates::CopyDest);
    for (std::size_t p = 0; p < patches.size(); ++p) {
        const std::uint32_t mesh = meshOf[p];
        const AssetMesh& range = scene_.build.meshRecords[mesh];
        // Records take 16 bytes and are laid out by triangle number over the whole scene: a mesh
        // with firstTriangle 1000 and 200 triangles overwrites 3200 bytes from offset 16000.
        StreamSceneOps::stageCopy(*this, records, std::uint64_t(range.firstTriangle) * 16, patches[p].faceRecords,
                                  std::uint64_t(range.triangleCount) * 16);
        // Without this, checkStreamEnd would put the earlier records back into the final scene.
        s.sources[mesh].faceRecords = patches[p].faceRecords;
        // Opacity is a property of the bottom level, so the mesh is queued for a rebuild only when
        // its flag flips. The search keeps it from being listed twice when a later patch flips it
        // again while it is still queued.
        if (scene_.blasBook.opaque[mesh] != opaque[p]) {
            scene_.blasBook.opaque[mesh] = opaque[p];
            if (std::find(s.rebuildList.begin(), s.rebuildList.end(), mesh) == s.rebuildList.end())
                s.rebuildList.push_back(mesh);
        }
    }
    transitionBarrier(records, ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);
    submitAndWait();
    // 8.
    s.commitNeeded = true;
    // Patched records may name other layers than before, so what was derived from the old ones no
    // longer holds.
    live_.census.layerListsStale = true;
    s.stats.patchMs += msSince(start);
}

// Turns the streamed pieces into the arrays of an ordinary Asset, reading the CPU arrays the
// stream was given rather than the GPU buffers, so those pointers must still be valid here. The
// renderer's own state is only read. movingInstance comes from the caller and is checked last,
// once the instance rows exist.
void Renderer::checkStreamEnd(Asset& scene) {
    // 1-3.
    if (!stream_.state) throw std::runtime_error("No streamed scene");
    const StreamSceneState& s = *stream_.state;
    if (s.waiting > 0)
        throw std::runtime_error("The stream ended with " + std::to_string(s.waiting) +
                                 " instances whose mesh never arrived");
    if (scene_.build.meshRecords.empty() || scene_.staticInstances.empty())
        throw std::runtime_error("The stream ended without a mesh or an instance");
    // 4.
    scene.meshes = scene_.build.meshRecords;
    // A vertex takes 3 floats; a face takes 3 indices, 1 colour, 4 record words and 3 normals. The
    // arrays get their full size before the parallel copy, since a resize during it would move
    // them under the tasks.
    scene.positions.resize(s.totalVertices * 3);
    scene.indices.resize(s.totalFaces * 3);
    scene.faceColours.resize(s.totalFaces);
    scene.faceRecords.resize(s.totalFaces * 4);
    scene.shadingNormals.resize(s.totalFaces * 3);
    // 5.
    parallelForEach(scene.meshes.size(), [&](std::size_t m) {
        const AssetMesh& r = scene.meshes[m];
        const StreamMeshSource& src = s.sources[m];
        // Meshes own separate vertex and face ranges, which is what lets them be copied in
        // parallel. Indices are copied unchanged and stay relative to the mesh's first vertex.
        const std::size_t v = r.firstVertex, f = r.firstTriangle;
        copyOrZero(&scene.positions[3 * v], src.positions, std::size_t(r.vertexCount) * 3);
        copyOrZero(&scene.indices[3 * f], src.indices, std::size_t(r.triangleCount) * 3);
        copyOrZero(&scene.faceColours[f], src.colours, r.triangleCount);
        copyOrZero(&scene.faceRecords[4 * f], src.faceRecords, std::size_t(r.triangleCount) * 4);
        copyOrZero(&scene.shadingNormals[3 * f], src.normals, std::size_t(r.triangleCount) * 3);
    });
    // 6.
    scene.instances.assign(scene_.staticInstances.size(), RaytracingInstanceDesc{});
    for (std::size_t i = 0; i < scene.instances.size(); ++i) {
        RaytracingInstanceDesc& row = scene.instances[i];
        std::memcpy(row.transform, scene_.staticInstances[i].transform, sizeof row.transform);
        // The low 24 bits hold the mesh here, whereas the live descriptors made by place() hold
        // the instance's own index. The mask is the one that was sent, even for a moving instance
        // whose live mask is 0: mesh 5 with mask 0xFF gives 0xFF000005.
        row.idAndMask = (scene_.instanceMesh[i] & 0xFFFFFFu) | (std::uint32_t(s.instanceMask[i]) << 24);
    }
    // 7.
    if (scene.movingInstance >= scene.instances.size())
        throw std::runtime_error("The stream's moving instance is outside its instances");
}

// Commits what is pending, compares the result with the final scene, lets the staging go and
// refines over the kept buffers. `scene` needs the sizes that checkStreamEnd gives it. A mismatch
// is refused with the stream still in place, while a failing refine ends the stream as well.
void Renderer::finishStreamScene(const Asset& scene) {
    // 1.
    StreamSceneState& s = StreamSceneOps::begunState(*this);
    if (s.waiting > 0)
        throw std::runtime_error("The stream ended with " + std::to_string(s.waiting) +
                                 " instances whose mesh never arrived");
    // 2.
    const auto start = std::chrono::steady_clock::now();
    commitStreamBatch();
    // 3-4.
    if (scene.meshes.size() != scene_.build.meshRecords.size() || scene.instances.size() != scene_.staticInstances.size() ||
        scene.positions.size() / 3 != s.totalVertices || scene.faceColours.size() != s.totalFaces ||
        scene.movingInstance >= scene.instances.size())
        throw std::runtime_error("The stream's final scene does not match what was streamed");
    if ((scene.materialVersion >= 5) != frame_.oct)
        throw std::runtime_error("The stream's final tables are of another material generation than its normals");
    // 5. The stream's staging goes.
    if (s.descUpload) s.descUpload->unmap(0, nullptr);
    // The raw pointers lead into mapped memory, so they are cleared together with the buffers they
    // belong to.
    s.descUpload.reset();
    s.descPointer = nullptr;
    s.tlasScratch.reset();
    if (s.uploadPiece) s.uploadPiece->unmap(0, nullptr);
    s.uploadPiece.reset();
    s.uploadPointer = nullptr;
    s.compactedSizes.reset();
    s.compactedSizesReadback.reset();
    // 6.
    StreamSceneOps::refreshStats(*this);
    // A copy, because `s` refers into stream_.state, which is reset before the log line is
    // written.
    const StreamSceneStats stats = s.stats;
    // 7. The moving instance starts in the dynamic structure as the refine expects it.
    scene_.top.movingInstance = scene.movingInstance;
    // Both lists are replaced, not extended, so this one instance is the whole dynamic set. Its
    // descriptor is copied and the entry in staticInstances stays.
    scene_.top.dynamicIds = {scene.movingInstance};
    scene_.top.dynamicDescs = {scene_.staticInstances[scene.movingInstance]};
    scene_.build.vertexCount = s.totalVertices;
    scene_.build.faceCount = s.totalFaces;
    // 8. An ordinary scene on the stream's buffers, the stream over either way.
    scene_.build.keepGeometryBuffers = true;
    try {
        refineInPlace(scene, false, true);
    } catch (...) {
        scene_.build.keepGeometryBuffers = false;
        stream_.state.reset();
        throw;
    }
    scene_.build.keepGeometryBuffers = false;
    stream_.state.reset();
    // 9.
    log_stream::writeLine(
        "STREAM END meshes=" + std::to_string(stats.meshes) + " instances=" + std::to_string(stats.instances) +
        " faces=" + std::to_string(stats.faces) + " batches=" + std::to_string(stats.batches) +
        " commits=" + std::to_string(stats.commits) + " buffers=" + (stats.reservedMode ? "reserved" : "copy") +
        " geometry_used_mb=" + std::to_string(stats.geometryUsedBytes >> 20) +
        " geometry_committed_mb=" + std::to_string(stats.geometryCommittedBytes >> 20) +
        " grow_copies=" + std::to_string(stats.growCopies) + " grow_copy_mb=" + std::to_string(stats.growCopyBytes >> 20) +
        " grow_peak_mb=" + std::to_string(stats.growPeakBytes >> 20) + " tile_commits=" + std::to_string(stats.tileCommits) +
        " blas_before_mb=" + std::to_string(stats.blasBeforeBytes >> 20) +
        " blas_after_mb=" + std::to_string(stats.blasAfterBytes >> 20) + " blas_rebuilt=" + std::to_string(stats.blasRebuilt) +
        " upload_ms=" + ms1(stats.uploadMs) + " blas_ms=" + ms1(stats.blasMs) + " grow_ms=" + ms1(stats.growMs) +
        " patch_ms=" + ms1(stats.patchMs) + " commit_ms=" + ms1(stats.commitMs) +
        " vram_peak_mb=" + std::to_string(stats.vramPeakBytes >> 20) + " end_ms=" + ms1(msSince(start)));
}
