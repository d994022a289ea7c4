// A stream commit: the bottom levels a face patch made stale are rebuilt, the instance ->
// mesh table is uploaded, the static structure is rebuilt over every instance, the scene
// bounds follow, and the picture restarts. A commit with nothing to do does nothing.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "renderer/core/parallel.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/stream_ops.h"

namespace {

// Brings the GPU scene in line with the changes gathered since the last commit and waits for it to
// finish. Rebuilt bottom levels get new addresses, so they come first, then the instances that
// point at them, then the static structure over those instances. What the old structure used is
// released only after the wait. Bounds are worked out on the CPU from the instances, with the work
// split into chunks of 65536 that are merged at the end.
constexpr std::size_t kInstanceChunk = 0x10000;

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

bool Renderer::commitStreamBatch() {
    // 1-2.
    StreamSceneState& s = StreamSceneOps::begunState(*this);
    if (!s.commitNeeded && s.rebuildList.empty()) return false;
    // 3.
    gpu::checkDeviceRemoved(core_.device.get(), "Stream commit");
    gpu::OperationScope operation("stream scene");
    const auto start = std::chrono::steady_clock::now();
    // The rebuild list is emptied midway. If a later step throws, this flag keeps the next call
    // from returning early with the static structure still out of date.
    s.commitNeeded = true;  // kept when the commit fails

    // 4. Bottom levels of meshes whose opacity changed; their instances follow.
    if (!s.rebuildList.empty()) {
        const auto clock = std::chrono::steady_clock::now();
        // The static structure in place still refers to these bottom levels, so they are held
        // through the submissions buildBlas makes and released after the new one is built.
        for (const std::uint32_t mesh : s.rebuildList) s.retiredBlas.push_back(std::move(scene_.blas[mesh]));
        StreamSceneOps::buildBlas(*this, s.rebuildList);
        // One byte per mesh makes the test in the loop below a plain lookup instead of a search
        // through the list for every instance.
        std::vector<std::uint8_t> rebuilt(scene_.blas.size(), 0);
        for (const std::uint32_t mesh : s.rebuildList) rebuilt[mesh] = 1;
        for (std::size_t i = 0; i < scene_.staticInstances.size(); ++i)
            if (s.instanceBound[i] && rebuilt[scene_.instanceMesh[i]])
                scene_.staticInstances[i].accelerationStructure = scene_.blas[scene_.instanceMesh[i]]->getGPUVirtualAddress();
        s.stats.blasRebuilt += static_cast<std::uint32_t>(s.rebuildList.size());
        s.rebuildList.clear();
        s.stats.blasMs += msSince(clock);
    }

    // 5. The instance -> mesh table.
    resetCommandList();
    if (s.instanceMeshesDirty && !scene_.instanceMesh.empty()) {
        // The old table is parked rather than dropped at the moment of replacement.
        if (scene_.instanceToMeshBuffer) core_.keptAlive.push_back(std::move(scene_.instanceToMeshBuffer));
        scene_.instanceToMeshBuffer =
            uploadBuffer(scene_.instanceMesh.data(), scene_.instanceMesh.size() * 4, "instance meshes (stream)");
        s.instanceMeshesDirty = false;
    }
    // 6.
    StreamSceneOps::buildStaticTlas(*this);
    submitAndWait();
    // These releases must follow submitAndWait: until then the GPU may still read the staging
    // memory, the retired bottom levels and the scratch.
    releaseKeptResources(core_.uploadStaging);
    releaseKeptResources(s.retiredBlas);
    s.tlasScratch.reset();
    // 7.
    StreamSceneOps::updateSceneBounds(*this);
    // 8. The next frame starts a new accumulation, the denoiser's history with it.
    scene_.motion.accumulated = false;
    scene_.motion.denoiserHistory = false;
    scene_.motion.nrdHistoryReset = true;
    frame_.objectMovedPending = true;
    if (passes_.nrd) passes_.nrd->requestHistoryReset();
    // 9.
    s.commitNeeded = false;
    s.stats.commits += 1;
    s.stats.lastCommitMs = msSince(start);
    s.stats.commitMs += s.stats.lastCommitMs;
    StreamSceneOps::refreshStats(*this);
    const std::uint64_t vram = StreamSceneOps::sampleVram(*this);
    // 10.
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.1f", s.stats.lastCommitMs);
    log_stream::writeLine("STREAM COMMIT n=" + std::to_string(s.stats.commits) + " meshes=" +
                          std::to_string(s.stats.meshes) + " instances=" + std::to_string(s.stats.instances) +
                          " waiting=" + std::to_string(s.waiting) + " faces=" + std::to_string(s.totalFaces) +
                          " tlas_mb=" + std::to_string(s.tlasBytes >> 20) +
                          " tlas_scratch_mb=" + std::to_string(s.tlasScratchBytes >> 20) + " ms=" + ms +
                          " vram_mb=" + std::to_string(vram >> 20));
    return true;
}

// Computes the world box and the triangle count of the bound instances. The count is stored in any
// case, but the bounds and the diagonal keep their former values when no usable box comes out.
void StreamSceneOps::updateSceneBounds(Renderer& r) {
    const StreamSceneState& s = *r.stream_.state;
    const auto& descs = r.scene_.staticInstances;
    const auto& meshes = r.scene_.build.meshRecords;
    const auto& bounds = r.scene_.build.meshBounds;
    constexpr float kHuge = std::numeric_limits<float>::max();
    struct Chunk {
        // Starts inverted, so the first point sets both ends, and a chunk without points changes
        // nothing when merged.
        float box[6] = {kHuge, kHuge, kHuge, -kHuge, -kHuge, -kHuge};
        std::uint64_t triangles = 0;
    };
    // 1-2.
    std::vector<Chunk> chunks((descs.size() + kInstanceChunk - 1) / kInstanceChunk);
    parallelForEach(chunks.size(), [&](std::size_t c) {
        Chunk& out = chunks[c];
        const std::size_t end = std::min(descs.size(), (c + 1) * kInstanceChunk);
        for (std::size_t i = c * kInstanceChunk; i < end; ++i) {
            if (!s.instanceBound[i]) continue;
            const std::uint32_t m = r.scene_.instanceMesh[i];
            // Counted per instance, so a mesh of 1000 triangles placed five times adds 5000.
            out.triangles += meshes[m].triangleCount;
            const float* b = &bounds[6 * m];
            // Skips a mesh whose box is inverted or holds NaN; written as a negation because a
            // comparison with NaN is false. Its triangles are counted already.
            if (!(b[0] <= b[3])) continue;
            const RaytracingInstanceDesc& d = descs[i];
            for (int corner = 0; corner < 8; ++corner) {
                // The bits of corner choose minimum or maximum per axis: corner 5 takes maximum x,
                // minimum y and maximum z. All eight are needed because a rotation can make any of
                // them the outermost.
                const float p[3] = {b[(corner & 1) ? 3 : 0], b[(corner & 2) ? 4 : 1], b[(corner & 4) ? 5 : 2]};
                for (int k = 0; k < 3; ++k) {
                    const float w = d.transform[k][0] * p[0] + d.transform[k][1] * p[1] + d.transform[k][2] * p[2] +
                                    d.transform[k][3];
                    out.box[k] = std::min(out.box[k], w);
                    out.box[3 + k] = std::max(out.box[3 + k], w);
                }
            }
        }
    });
    // 3.
    Chunk all;
    for (const Chunk& c : chunks) {
        all.triangles += c.triangles;
        for (int k = 0; k < 3; ++k) {
            all.box[k] = std::min(all.box[k], c.box[k]);
            all.box[3 + k] = std::max(all.box[3 + k], c.box[3 + k]);
        }
    }
    r.scene_.build.instancedTriangles = all.triangles;
    // 4.
    if (!(all.box[0] <= all.box[3])) return;
    // Doubles keep the squares of very large coordinates from overflowing.
    const double dx = double(all.box[3]) - all.box[0], dy = double(all.box[4]) - all.box[1],
                 dz = double(all.box[5]) - all.box[2];
    const double diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
    // An infinite or nearly pointlike scene would give a useless scale, so the earlier bounds
    // stay.
    if (!std::isfinite(diagonal) || diagonal <= 0.01) return;
    r.scene_.build.sceneDiagonal = static_cast<float>(diagonal);
    std::copy(all.box, all.box + 6, r.scene_.build.sceneBounds);
}
