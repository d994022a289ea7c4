// Host deformation: new vertex positions of meshes the host animates. The renderer keeps a
// CPU copy of each deformed mesh, recomputes its shading normals there, uploads positions
// and normals in one buffer per mesh, and refits the mesh's own BLAS (rebuilding it after
// 30 refits or a large change of extent).

#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "renderer/live/normal_packing.h"
#include "renderer/renderer.h"

namespace {

// The test is refits > 29 and is made before the next refit is counted, so a BLAS gets 30 refits
// and the following deformation rebuilds it.
constexpr std::uint32_t kRefitLimit = 29;
constexpr float kGrowLimit = 1.25f;
constexpr float kShrinkLimit = 0.8f;

// Holds the raw bits of a position and its packed normal, so corners match only when they are bit
// for bit equal. Positions 0.0 and -0.0 therefore count as different.
struct CornerKey {
    std::uint32_t x, y, z, normal;
    bool operator==(const CornerKey&) const = default;
};

struct CornerHash {
    std::size_t operator()(const CornerKey& k) const {
        // Mixes one 32-bit word at a time in the FNV-1a manner, then folds high bits down so that
        // they also influence the low bits of the result.
        std::uint64_t h = 1469598103934665603ull;
        for (std::uint32_t w : {k.x, k.y, k.z, k.normal}) h = (h ^ w) * 1099511628211ull;
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Vec {
    float x, y, z;
};
Vec sub(const float* a, const float* b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// The angle between two edges leaving a corner; 0 when either has no length.
float cornerAngle(Vec e1, Vec e2) {
    const float l1 = std::sqrt(dot(e1, e1)), l2 = std::sqrt(dot(e2, e2));
    if (l1 == 0 || l2 == 0) return 0;
    // Rounding can push the quotient slightly past 1 for parallel edges, where acos would return
    // NaN; the clamp prevents that.
    return std::acos(std::clamp(dot(e1, e2) / (l1 * l2), -1.0f, 1.0f));
}

// The emitter triangles of a deformed mesh follow its new positions (in the mesh's own
// coordinates): the list of the mesh's first emitter instance, faces inside the mesh only.
void moveEmitterTriangles(EmissiveSources& sources, const std::vector<std::uint8_t>& instanceFlags, const DeformEntry& e) {
    for (const std::uint32_t i : e.instances) {
        if (i >= instanceFlags.size() || !(instanceFlags[i] & 2)) continue;
        // The binary search needs sources.instances sorted by instance number. An instance without
        // an entry, or with a list number out of range, is passed over and the next one is tried.
        const auto it = std::lower_bound(sources.instances.begin(), sources.instances.end(), i,
                                         [](const EmitterInstance& entry, std::uint32_t id) { return entry.instance < id; });
        if (it == sources.instances.end() || it->instance != i || it->list >= sources.lists.size()) continue;
        for (EmissiveTriangle& t : sources.lists[it->list]) {
            // The subtraction wraps for a face before the mesh, which is why t.face is also
            // compared with firstFace directly. With firstFace 100 and 50 faces, faces 100 to 149
            // pass as local 0 to 49.
            const std::uint64_t local = std::uint64_t(t.face) - e.firstFace;
            if (t.face < e.firstFace || local >= e.faceCount) continue;
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t v = e.indices[3 * local + k];
                if (v >= e.vertexCount) continue;
                for (int a = 0; a < 3; ++a) t.vertex[k][a] = e.currentPositions[3 * std::size_t(v) + a];
            }
        }
        return;
    }
}

}  // namespace

// Gives corners with the same position and packed normal one shared group number, counted up in
// order of first appearance. Two triangles 0,1,2 and 2,1,3 with distinct positions and equal
// normals get groups 0,1,2,2,1,3 and the result 4. Every index must lie inside positions, and
// cornerNormals needs one entry per corner.
std::uint32_t groupCorners(const std::vector<float>& positions, const std::vector<std::uint32_t>& indices,
                           const std::vector<std::uint32_t>& cornerNormals, std::vector<std::uint32_t>& groups) {
    std::unordered_map<CornerKey, std::uint32_t, CornerHash> seen;
    seen.max_load_factor(1.0f);
    seen.reserve(indices.size());
    groups.resize(indices.size());
    for (std::size_t c = 0; c < indices.size(); ++c) {
        CornerKey key{};
        // Copies three floats over x, y and z in one go, so those members must stay adjacent and
        // in this order.
        std::memcpy(&key.x, &positions[3 * std::size_t(indices[c])], 12);
        key.normal = cornerNormals[c];
        // The size is taken before the insertion and so is the next free number. For a key already
        // present, emplace keeps the old entry and its number is used.
        const auto [it, added] = seen.emplace(key, static_cast<std::uint32_t>(seen.size()));
        groups[c] = it->second;
    }
    return static_cast<std::uint32_t>(seen.size());
}

// Rebuilds each corner's normal as the angle-weighted sum of the face normals in its group. The
// groups come from the positions and normals the mesh had when its entry was made, so smooth edges
// stay smooth and hard edges stay hard however it moves.
void recomputeCornerNormals(DeformEntry& e, bool octahedral) {
    if (e.groupCount == 0) return;
    const std::size_t faces = e.indices.size() / 3;
    // Each corner's weighted face normal, in parallel; then the sums per group in corner order.
    std::vector<float> weighted(3 * e.indices.size(), 0.0f);
    const float* p = e.currentPositions.data();
    // Each face writes only the nine floats of its own three corners, so the tasks need no lock.
    tbb::parallel_for(std::size_t(0), faces, [&](std::size_t f) {
        const float* v[3];
        for (int k = 0; k < 3; ++k) v[k] = p + 3 * std::size_t(e.indices[3 * f + k]);
        Vec n = cross(sub(v[1], v[0]), sub(v[2], v[0]));
        const float length = std::sqrt(dot(n, n));
        // A face without area has no direction; its corners keep weight zero and add nothing to
        // their groups.
        if (length == 0) return;
        n = {n.x / length, n.y / length, n.z / length};
        for (int k = 0; k < 3; ++k) {
            // The two edges go from corner k to the other two, wrapping round, so k = 2 uses
            // corners 0 and 1. Weighting by angle keeps the result independent of how a flat area
            // is split: a right isosceles triangle adds about 1.571, 0.785 and 0.785 times its
            // unit normal.
            const float angle = cornerAngle(sub(v[(k + 1) % 3], v[k]), sub(v[(k + 2) % 3], v[k]));
            float* out = &weighted[3 * (3 * f + k)];
            out[0] = n.x * angle;
            out[1] = n.y * angle;
            out[2] = n.z * angle;
        }
    });
    std::vector<float> sums(3 * std::size_t(e.groupCount), 0.0f);
    // This sum stays serial because several corners add to one group. The fixed order also gives
    // the same rounding on each run.
    for (std::size_t c = 0; c < e.indices.size(); ++c)
        for (int k = 0; k < 3; ++k) sums[3 * std::size_t(e.cornerGroups[c]) + k] += weighted[3 * c + k];
    tbb::parallel_for(std::size_t(0), e.indices.size(), [&](std::size_t c) {
        const float* s = &sums[3 * std::size_t(e.cornerGroups[c])];
        const float length = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
        // If the contributions cancel or are all zero, the corner keeps its previous packed normal
        // instead of dividing by zero.
        if (length == 0) return;
        const float x = s[0] / length, y = s[1] / length, z = s[2] / length;
        e.cornerNormals[c] = octahedral ? packNormalOctahedral(x, y, z) : packNormal101010(x, y, z);
    });
}

DeformStats Renderer::deformStats() const { return live_.deform ? live_.deform->stats : DeformStats{}; }

std::uint32_t Renderer::deformVertexCount(std::uint32_t instance) const {
    std::uint32_t mesh = 0;
    AssetMesh row;
    if (!meshOfInstance(instance, mesh, row))
        throw std::runtime_error("Deform instance " + std::to_string(instance) + " is not in the scene");
    return row.vertexCount;
}

// Checks all records first, then updates the CPU copies, uploads them, builds or refits each BLAS,
// re-points the instances and refreshes what depends on them. The order matters: normals need the
// new positions, the BLAS work needs the copied vertices, and the top level needs the final BLAS
// addresses.
void Renderer::applyHostDeformation(const std::vector<HostMeshDeform>& deforms, bool validateOnly) {
    using sgpu::ResourceStates;
    if (deforms.empty()) return;
    const auto start = std::chrono::steady_clock::now();

    // Validation: the first record of a mesh wins; meshes without faces are checked only.
    struct Collected {
        std::uint32_t mesh;
        AssetMesh row;
        std::vector<std::uint32_t> instances;
        // Points into the caller's vector, so it is valid only during this call.
        const HostMeshDeform* record;
    };
    std::vector<Collected> collected;
    for (const HostMeshDeform& d : deforms) {
        Collected c{};
        if (!meshOfInstance(d.instance, c.mesh, c.row, nullptr))
            throw std::runtime_error("Deform instance " + std::to_string(d.instance) + " is not in the scene");
        // Comes before the skips below, so a record for a mesh without faces, or for one already
        // collected, can still fail. Nothing has been changed at this stage.
        if (d.vertexCount != c.row.vertexCount)
            throw std::runtime_error("Deform instance " + std::to_string(d.instance) + " vertex count differs from its mesh");
        if (c.row.triangleCount == 0) continue;
        if (std::any_of(collected.begin(), collected.end(), [&](const Collected& o) { return o.mesh == c.mesh; })) continue;
        // The lookup is repeated with the list only for records that are kept, because collecting
        // the instances scans the whole table.
        meshOfInstance(d.instance, c.mesh, c.row, &c.instances);
        c.record = &d;
        collected.push_back(std::move(c));
    }
    if (validateOnly || collected.empty()) return;

    if (!live_.deform) live_.deform = std::make_shared<DeformState>();
    DeformState& state = *live_.deform;
    auto readRange = [&](sgpu::Resource* buffer, std::uint64_t offset, std::uint64_t bytes) {
        return readBufferRange(buffer, offset, bytes, "Deform readback");
    };
    // Runs parallel to collected: entries[k] belongs to collected[k]. The pointers are held while
    // later passes add entries, so the container must not move its values when it grows.
    std::vector<DeformEntry*> entries;
    for (const Collected& c : collected) {
        auto found = state.entries.find(c.mesh);
        // A mesh deformed before keeps its CPU copy and needs no readback; only its instance list
        // is renewed.
        if (found != state.entries.end()) {
            found->second.instances = c.instances;
            entries.push_back(&found->second);
            continue;
        }
        DeformEntry e;
        e.mesh = c.mesh;
        e.firstVertex = c.row.firstVertex;
        e.firstFace = c.row.firstTriangle;
        e.vertexCount = c.row.vertexCount;
        e.faceCount = c.row.triangleCount;
        e.instances = c.instances;
        const std::vector<std::uint32_t> positionWords =
            readRange(scene_.vertexBuffer.get(), 12ull * e.firstVertex, 12ull * e.vertexCount);
        e.currentPositions.resize(positionWords.size());
        std::memcpy(e.currentPositions.data(), positionWords.data(), positionWords.size() * 4);
        e.previousPositions = e.currentPositions;
        e.indices = readRange(scene_.indexBuffer.get(), 12ull * e.firstFace, 12ull * e.faceCount);
        // Normals are used only when the buffer covers the mesh's last face at 12 bytes per face.
        // Without them all corners carry 0, so grouping depends on position alone, and nothing is
        // copied to the normal buffer later.
        e.normals = scene_.shadingNormals &&
                    scene_.shadingNormals->getDesc().width >= 12ull * (std::uint64_t(e.firstFace) + e.faceCount);
        if (e.normals) e.cornerNormals = readRange(scene_.shadingNormals.get(), 12ull * e.firstFace, 12ull * e.faceCount);
        else e.cornerNormals.assign(3 * std::size_t(e.faceCount), 0u);
        const std::vector<std::uint32_t> records = readRange(scene_.materialFaces.get(), 16ull * e.firstFace, 16ull * e.faceCount);
        // One face with this bit is enough to make the whole geometry non-opaque, since each BLAS
        // here has a single geometry and one set of flags.
        for (std::size_t f = 0; f < e.faceCount; ++f)
            if (records[4 * f + 3] & 0x40000000u) e.opaque = false;
        // Must come before the grouping, which uses these indices to address positions without a
        // check. The throw also happens before the entry is stored, so a bad mesh leaves none
        // behind.
        for (const std::uint32_t i : e.indices)
            if (i >= e.vertexCount) throw std::runtime_error("Deform mesh index outside its vertices");
        e.groupCount = groupCorners(e.currentPositions, e.indices, e.cornerNormals, e.cornerGroups);
        ++state.stats.meshes;
        state.stats.vertices += e.vertexCount;
        state.stats.entryBytes += 4 * (3 * e.indices.size() / 3 + 2 * e.currentPositions.size() + e.cornerGroups.size());
        entries.push_back(&state.entries.emplace(c.mesh, std::move(e)).first->second);
    }

    // New positions, run by run.
    for (std::size_t k = 0; k < collected.size(); ++k) {
        DeformEntry& e = *entries[k];
        const HostMeshDeform& d = *collected[k].record;
        // Saved before the runs are applied. Vertices that no run covers keep their current
        // position, so a record may describe only part of the mesh.
        e.previousPositions = e.currentPositions;
        std::size_t read = 0;
        for (const HostVertexRun& run : d.runs) {
            const std::size_t floats = 3 * std::size_t(run.count);
            // Stops at the first run that leaves the mesh or needs more floats than were supplied;
            // earlier runs stay applied. With 100 vertices, first 98 and count 3 give 101 and end
            // the loop. The sum is 64-bit so it cannot wrap.
            if (std::uint64_t(run.first) + run.count > e.vertexCount || read + floats > d.positions.size()) break;
            std::memcpy(&e.currentPositions[3 * std::size_t(run.first)], &d.positions[read], floats * 4);
            read += floats;
        }
        e.stepped = true;
    }

    const auto normalsStart = std::chrono::steady_clock::now();
    for (DeformEntry* e : entries) recomputeCornerNormals(*e, frame_.oct);
    state.stats.lastNormalsMs = msSince(normalsStart);

    // Uploads and the refit or rebuild decision.
    std::vector<std::uint8_t> rebuild(entries.size(), 0);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        DeformEntry& e = *entries[k];
        // Positions come first, then three packed normals per face, both at 12 bytes per item. For
        // 100 vertices and 50 faces that is 1800 bytes, with the normals starting at 1200.
        const std::uint64_t bytes = (std::uint64_t(e.vertexCount) + e.faceCount) * 12;
        // The buffer stays with the entry and is replaced only when it is too small.
        if (!e.upload || e.upload->getDesc().width < bytes)
            e.upload = createBuffer(bytes, sgpu::HeapType::Upload, ResourceStates::GenericRead, false, "deform upload");
        void* mapped = nullptr;
        const sgpu::Range none{0, 0};
        gpu::throwIfFailed(e.upload->map(0, &none, &mapped), "Deform upload");
        std::memcpy(mapped, e.currentPositions.data(), 12ull * e.vertexCount);
        std::memcpy(static_cast<std::uint8_t*>(mapped) + 12ull * e.vertexCount, e.cornerNormals.data(), 12ull * e.faceCount);
        e.upload->unmap(0, nullptr);
        state.stats.uploadBytes += bytes;
        // Starting from inverted infinities lets the first vertex set both bounds.
        float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
        for (std::size_t v = 0; v < e.vertexCount; ++v)
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], e.currentPositions[3 * v + a]);
                hi[a] = std::max(hi[a], e.currentPositions[3 * v + a]);
            }
        const float d = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                  (hi[2] - lo[2]) * (hi[2] - lo[2]));
        // The size is the diagonal of the bounding box, compared with the one at the last build
        // and not at the last refit, so slow growth adds up. For a built size of 10, a diagonal
        // above 12.5 or below 8 rebuilds.
        if (!e.blas || e.refits > kRefitLimit || d > kGrowLimit * e.builtSize || d < kShrinkLimit * e.builtSize) {
            rebuild[k] = 1;
            e.builtSize = d;
        }
    }

    const auto gpuStart = std::chrono::steady_clock::now();
    // Sized once and not grown afterwards, because each input keeps a pointer to its element of
    // geometries.
    std::vector<sgpu::GeometryDesc> geometries(entries.size());
    std::vector<sgpu::BuildRaytracingAccelerationStructureInputs> inputs(entries.size());
    std::vector<ResourceRef> superseded;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        DeformEntry& e = *entries[k];
        sgpu::GeometryDesc& g = geometries[k];
        g.type = sgpu::GeometryType::Triangles;
        g.flags = e.opaque ? sgpu::GeometryFlags::Opaque : sgpu::GeometryFlags::None;
        g.triangles.transform3x4 = 0;
        g.triangles.indexFormat = sgpu::Format::R32_UINT;
        g.triangles.vertexFormat = sgpu::Format::R32G32B32_FLOAT;
        g.triangles.indexCount = 3 * e.faceCount;
        g.triangles.vertexCount = e.vertexCount;
        // Both addresses are offset to the mesh's own range, since its indices count from its
        // first vertex and not from the start of the shared buffer.
        g.triangles.indexBuffer = scene_.indexBuffer->getGPUVirtualAddress() + 12ull * e.firstFace;
        g.triangles.vertexBuffer = {scene_.vertexBuffer->getGPUVirtualAddress() + 12ull * e.firstVertex, 12};
        inputs[k].type = sgpu::AccelerationStructureType::BottomLevel;
        // AllowUpdate is set on each build because a later refit is possible only from a structure
        // built with it.
        inputs[k].flags = sgpu::AccelerationStructureBuildFlags::AllowUpdate |
                          sgpu::AccelerationStructureBuildFlags::PreferFastTrace;
        inputs[k].numDescs = 1;
        inputs[k].descsLayout = sgpu::ElementsLayout::Array;
        inputs[k].geometryDescs = &geometries[k];
        if (!rebuild[k]) continue;
        sgpu::RaytracingAccelerationStructurePrebuildInfo pre;
        core_.device->getRaytracingAccelerationStructurePrebuildInfo(inputs[k], &pre);
        // The old BLAS is set aside, not released, because instance descriptors still hold its
        // address until they are re-pointed below.
        if (e.blas) superseded.push_back(std::move(e.blas));
        e.blas = createBuffer(pre.resultDataMaxSizeInBytes, sgpu::HeapType::Default,
                              ResourceStates::RaytracingAccelerationStructure, true, "deform BLAS");
        // Takes the larger of the build and update needs, so the same scratch buffer also serves
        // the refits that follow.
        const std::uint64_t scratch = std::max(pre.scratchDataSizeInBytes, pre.updateScratchDataSizeInBytes);
        if (!e.blasScratch || e.blasScratch->getDesc().width < scratch)
            e.blasScratch = createBuffer(scratch, sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true,
                                         "deform BLAS scratch");
    }
    resetCommandList();
    // The shared buffers become copy targets for all meshes at once and go back to the readable
    // state before the builds, which read the vertices just copied.
    transitionBarrier(scene_.vertexBuffer.get(), ResourceStates::NonPixelShaderResource, ResourceStates::CopyDest);
    transitionBarrier(scene_.shadingNormals.get(), ResourceStates::NonPixelShaderResource, ResourceStates::CopyDest);
    for (DeformEntry* e : entries) {
        core_.list->copyBufferRegion(scene_.vertexBuffer.get(), 12ull * e->firstVertex, e->upload.get(), 0, 12ull * e->vertexCount);
        if (e->normals)
            core_.list->copyBufferRegion(scene_.shadingNormals.get(), 12ull * e->firstFace, e->upload.get(), 12ull * e->vertexCount,
                                    12ull * e->faceCount);
    }
    transitionBarrier(scene_.vertexBuffer.get(), ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);
    transitionBarrier(scene_.shadingNormals.get(), ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        DeformEntry& e = *entries[k];
        sgpu::BuildRaytracingAccelerationStructureDesc build;
        build.inputs = inputs[k];
        build.destAccelerationStructureData = e.blas->getGPUVirtualAddress();
        build.scratchAccelerationStructureData = e.blasScratch->getGPUVirtualAddress();
        if (rebuild[k]) {
            e.refits = 0;
            ++state.stats.rebuilds;
        } else {
            build.inputs.flags = build.inputs.flags | sgpu::AccelerationStructureBuildFlags::PerformUpdate;
            // Source and destination are the same buffer, so a refit works in place and the BLAS
            // address does not change.
            build.sourceAccelerationStructureData = e.blas->getGPUVirtualAddress();
            ++e.refits;
            ++state.stats.refits;
        }
        core_.list->buildRaytracingAccelerationStructure(&build, 0, nullptr);
        // Orders the build's writes before later commands that use this BLAS.
        uavBarrier(e.blas.get());
    }
    submitAndWait();
    for (auto& old : superseded) core_.keptAlive.push_back(std::move(old));
    state.stats.lastGpuMs = msSince(gpuStart);

    // Re-point the instances at the deform BLAS.
    bool fullRebuild = false, dynamicChanged = false;
    std::uint8_t flags = 0;
    for (DeformEntry* e : entries) {
        const sgpu::GpuVirtualAddress address = e->blas->getGPUVirtualAddress();
        for (const std::uint32_t i : e->instances) {
            if (i >= scene_.staticInstances.size()) continue;
            // The static descriptor is updated even for an instance that is currently dynamic, so
            // both copies name the same BLAS.
            scene_.staticInstances[i].accelerationStructure = address;
            if (i < lights_.emitters.dependencyFlags.size()) flags |= lights_.emitters.dependencyFlags[i];
            // Needs dynamicIds in ascending order; the position found is also the index into
            // dynamicDescs.
            const auto it = std::lower_bound(scene_.top.dynamicIds.begin(), scene_.top.dynamicIds.end(), i);
            if (it != scene_.top.dynamicIds.end() && *it == i) {
                scene_.top.dynamicDescs[it - scene_.top.dynamicIds.begin()].accelerationStructure = address;
                dynamicChanged = true;
                markStaticInstanceDirty(i);
            } else if (!scene_.top.staticUpdatable) {
                // A static level that cannot be patched leaves only a rebuild of the top level to
                // pick up the new address.
                fullRebuild = true;
            } else {
                markStaticInstanceDirty(i);
            }
        }
    }
    const std::uint64_t dynamicBytes = scene_.top.dynamicDescs.size() * sizeof(RaytracingInstanceDesc);
    // Without a patchable static level, the choice is between rewriting the dynamic descriptors in
    // shutter mode, when only dynamic instances changed and the buffer is large enough, and
    // rebuilding the top level. With one, static changes were marked dirty above and only the
    // dynamic descriptors are written here.
    if (!scene_.top.staticUpdatable) {
        if (live_.motionStep.shutterMode && !fullRebuild && dynamicChanged && scene_.top.dynamicDescBuffer &&
            scene_.top.dynamicDescBuffer->getDesc().width >= dynamicBytes) {
            // A motion-blur pass: the next frame rebuilds the dynamic level from the copied descriptors.
            void* mapped = nullptr;
            const sgpu::Range none{0, 0};
            gpu::throwIfFailed(scene_.top.dynamicDescBuffer->map(0, &none, &mapped), "Shutter deform descriptors");
            std::memcpy(mapped, scene_.top.dynamicDescs.data(), dynamicBytes);
            const sgpu::Range written{0, dynamicBytes};
            scene_.top.dynamicDescBuffer->unmap(0, &written);
            scene_.top.dynamicDirty = true;
        } else if (fullRebuild || dynamicChanged) {
            rebuildTopLevel(scene_.top.dynamicIds, scene_.top.dynamicDescs);
        }
    } else if (dynamicChanged) {
        writeDynamicDescriptors();
    }
    // Moves the emitter triangles before the refresh below, so that it starts from the new
    // positions.
    if (flags & 2)
        for (const DeformEntry* e : entries) moveEmitterTriangles(lights_.emitters.sources, lights_.emitters.dependencyFlags, *e);
    flags &= 3;
    if (flags) {
        // The geometry is already in place by now, so a failure here is logged and the deformation
        // still counts as applied.
        try {
            refreshLiveDependents(flags, false);
        } catch (const std::exception& error) {
            log_stream::writeLine(std::string("DEFORM DEPENDENTS kept the previous emitter list: ") +
                                  log_stream::escapeValue(error.what()));
        }
    }
    if (scene_.motion.startTransformsRecorded) state.stepDeformed = true;  // a motion step is pending
    else if (!live_.motionStep.shutterMode) restartAccumulation(false);
    ++state.stats.applications;
    state.stats.lastTotalMs = msSince(start);
}
