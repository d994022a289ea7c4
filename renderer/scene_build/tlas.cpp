// Top-level acceleration structures: the static structure of the instances that stay and
// the dynamic one of the instances that move, the first pair the scene build records, the
// live static mode in which the static structure is refitted in place, the one structure
// of frames that keep the moving instance where it is, and the per-frame recording of
// pending updates.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "renderer/core/parallel.h"
#include "renderer/renderer.h"

namespace {

using sgpu::AccelerationStructureBuildFlags;
using sgpu::ResourceStates;

// Instances per parallel task. Chunk counts round up, so 70000 instances make (70000 + 65535) /
// 65536 = 2 chunks, the second covering 65536 to 69999.
constexpr std::size_t kInstanceChunk = 65536;
// Above this many distinct dirty ids, the static descriptors are all rewritten in parallel instead
// of one by one.
constexpr std::size_t kDirtyIdLimit = 65536;
// The largest finite float. Boxes start inverted, at +kHuge for the minimum and -kHuge for the
// maximum, so the first point replaces both and an untouched box stays recognisable by min > max.
constexpr float kHuge = 3.4028235e38f;

// The same inputs serve the size query and the build. The size query in writeDynamicDescriptors
// passes 0 for descs because only the flags and the count matter there.
sgpu::BuildRaytracingAccelerationStructureInputs topInputs(AccelerationStructureBuildFlags flags, std::uint32_t count,
                                                           sgpu::GpuVirtualAddress descs) {
    sgpu::BuildRaytracingAccelerationStructureInputs in;
    in.type = sgpu::AccelerationStructureType::TopLevel;
    in.flags = flags;
    in.numDescs = count;
    in.descsLayout = sgpu::ElementsLayout::Array;
    in.instanceDescs = descs;
    return in;
}

constexpr auto kFastTrace = AccelerationStructureBuildFlags::PreferFastTrace;
// A structure that is refitted later must have AllowUpdate from its first build, and its size
// query must use the same flags.
constexpr auto kUpdatable = AccelerationStructureBuildFlags::AllowUpdate | AccelerationStructureBuildFlags::PreferFastTrace;

// Replaces the visibility mask in the top byte and keeps the 24-bit id: 0xFF000005 with mask 0
// becomes 0x00000005. With mask 0 no ray can hit the instance, yet it still occupies its place in
// the list.
RaytracingInstanceDesc masked(RaytracingInstanceDesc d, std::uint32_t mask) {
    d.idAndMask = (d.idAndMask & 0xFFFFFFu) | (mask << 24);
    return d;
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Copies below 16 MiB stay on one thread. From 16777216 bytes on, up to four threads share the
// work: 12 hardware threads give 4, 2 give 2, and an unknown count (0) gives 1. The two ranges
// must not overlap.
void parallelCopyLarge(void* destination, const void* source, std::uint64_t bytes) {
    const unsigned hw = hardwareThreads();
    const unsigned threads = bytes <= 0xFFFFFF ? 1 : (hw == 0 ? 1 : std::min(hw, 4u));
    parallelMemcpy(bytes, threads, destination, source);
}

// The dynamic list wins over the static table, because a moving instance's current transform and
// mask are held there. The lookup needs dynamicIds in ascending order and dynamicDescs in the same
// order. The reference lasts only until either list is changed.
const RaytracingInstanceDesc& Renderer::instanceDescFor(std::uint32_t instance) const {
    const auto it = std::lower_bound(scene_.top.dynamicIds.begin(), scene_.top.dynamicIds.end(), instance);
    if (it != scene_.top.dynamicIds.end() && *it == instance) return scene_.top.dynamicDescs[it - scene_.top.dynamicIds.begin()];
    return scene_.staticInstances[instance];
}

// Only stores the offset; no descriptor changes here. The size is taken from the member because
// the array parameter is really a pointer.
void Renderer::setMovingOffset(const float offset[3]) { std::memcpy(scene_.top.movingOffset, offset, sizeof scene_.top.movingOffset); }

// Steps 27 to 35 of the scene build.
void Renderer::buildFirstTopLevels(const Asset& scene, const std::function<void(const char*)>& step) {
    // 27. Descriptors, mesh records and totals.
    scene_.staticInstances = scene.instances;
    scene_.build.meshRecords = scene.meshes;
    scene_.meshCount = static_cast<std::uint32_t>(scene.meshes.size());
    scene_.build.faceCount = scene.faceColours.size();
    scene_.build.vertexCount = scene.positions.size() / 3;
    scene_.build.materialRowCount = scene.materialRows.size() / kMaterialRowWords;
    scene_.build.instancedTriangles = 0;

    // 28. Per-mesh bounds, clipped to the vertex table.
    const std::uint64_t vertices = scene.positions.size() / 3;
    // Six floats per mesh, the minimum corner and then the maximum corner. Mesh m starts at 6 * m,
    // so the parallel tasks write separate ranges and need no lock.
    std::vector<float>& bounds = scene_.build.meshBounds;
    bounds.assign(6 * scene.meshes.size(), 0.0f);
    parallelForEach(scene.meshes.size(), [&](std::size_t m) {
        float box[6] = {kHuge, kHuge, kHuge, -kHuge, -kHuge, -kHuge};
        const AssetMesh& mesh = scene.meshes[m];
        // The sum is taken in 64 bits so that it cannot wrap. A mesh with first vertex 90 and 20
        // vertices in a table of 100 ends at 100 and reads only 90 to 99.
        const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(mesh.firstVertex) + mesh.vertexCount, vertices);
        for (std::uint64_t v = mesh.firstVertex; v < end; ++v)
            for (int k = 0; k < 3; ++k) {
                const float x = scene.positions[3 * v + k];
                // The stored bound comes first in min and max: a NaN coordinate compares false and
                // leaves the bound as it was.
                box[k] = std::min(box[k], x);
                box[3 + k] = std::max(box[3 + k], x);
            }
        std::memcpy(&bounds[6 * m], box, sizeof box);
    });

    // 29. Scene bounds over chunks of instances.
    const std::size_t instances = scene_.staticInstances.size();
    const std::size_t chunks = (instances + kInstanceChunk - 1) / kInstanceChunk;
    // One box and triangle count per chunk, so the tasks share nothing while they run; the results
    // are merged in order afterwards. Doubles keep large translations from eating the precision of
    // small meshes.
    struct ChunkBox {
        double box[6] = {kHuge, kHuge, kHuge, -kHuge, -kHuge, -kHuge};
        std::uint64_t triangles = 0;
    };
    std::vector<ChunkBox> chunkBoxes(chunks);
    parallelForEach(chunks, [&](std::size_t c) {
        ChunkBox& out = chunkBoxes[c];
        const std::size_t end = std::min(instances, (c + 1) * kInstanceChunk);
        for (std::size_t i = c * kInstanceChunk; i < end; ++i) {
            const RaytracingInstanceDesc& d = scene_.staticInstances[i];
            // Up to step 31 the id field still names the instance's mesh. This pass must therefore
            // run before the ids are replaced by instance indices.
            const std::uint32_t m = d.instanceId();
            if (m >= scene.meshes.size()) continue;
            // Counted before the box test, so a mesh without a usable box still adds its triangles
            // to the total.
            out.triangles += scene.meshes[m].triangleCount;
            const float* b = &bounds[6 * m];
            // Skips meshes whose box stayed inverted because they had no vertices. Transforming
            // those huge corners would spoil the scene bounds.
            if (!(b[0] <= b[3])) continue;
            for (int corner = 0; corner < 8; ++corner) {
                // The bits of corner choose minimum or maximum per axis: corner 5 (binary 101)
                // takes maximum x, minimum y and maximum z. All eight are needed because a
                // rotation can carry any of them to the outside.
                const double p[3] = {b[(corner & 1) ? 3 : 0], b[(corner & 2) ? 4 : 1], b[(corner & 4) ? 5 : 2]};
                for (int r = 0; r < 3; ++r) {
                    const double w = d.transform[r][0] * p[0] + d.transform[r][1] * p[1] + d.transform[r][2] * p[2] +
                                     d.transform[r][3];
                    out.box[r] = std::min(out.box[r], w);
                    out.box[3 + r] = std::max(out.box[3 + r], w);
                }
            }
        }
    });
    double box[6] = {kHuge, kHuge, kHuge, -kHuge, -kHuge, -kHuge};
    for (const ChunkBox& c : chunkBoxes) {
        scene_.build.instancedTriangles += c.triangles;
        for (int k = 0; k < 3; ++k) {
            box[k] = std::min(box[k], c.box[k]);
            box[3 + k] = std::max(box[3 + k], c.box[3 + k]);
        }
    }
    // False when no instance contributed a box, as the merged box is then still inverted. The
    // scene bounds and diagonal keep their earlier values.
    if (box[3] >= box[0]) {
        const double d = std::sqrt((box[3] - box[0]) * (box[3] - box[0]) + (box[4] - box[1]) * (box[4] - box[1]) +
                                   (box[5] - box[2]) * (box[5] - box[2]));
        // Rejects an overflowed or nearly pointlike scene. A box of 3 by 4 by 0 gives a diagonal
        // of 5 and is accepted.
        if (std::isfinite(d) && d > 0.01) {
            scene_.build.sceneDiagonal = static_cast<float>(d);
            for (int k = 0; k < 6; ++k) scene_.build.sceneBounds[k] = static_cast<float>(box[k]);
        }
    }

    // 30. Per-instance bytes.
    scene_.build.instanceFlags.assign(instances, 0);
    // Filled in step 31, which saves each mesh index here before the descriptor's id field is
    // overwritten.
    scene_.instanceMesh.resize(instances);
    lights_.emitters.dependencyFlags.assign(instances, 0);
    live_.liveHidden.assign(instances, 0);
    step("bounds");

    // 31. Each descriptor takes its mesh's structure; its id becomes its own index.
    for (std::size_t j = 0; j < instances; ++j) {
        RaytracingInstanceDesc& d = scene_.staticInstances[j];
        scene_.instanceMesh[j] = d.instanceId();
        d.accelerationStructure = scene_.blas[scene_.instanceMesh[j]]->getGPUVirtualAddress();
        // The mask in the top byte survives and the low 24 bits become the index: instance 5 with
        // mask 0xFF gets 0xFF000005. Lists that leave instances out can then still report the
        // scene index of a hit. Only 24 bits fit, so indices from 16777216 on would wrap.
        d.idAndMask = (d.idAndMask & 0xFF000000u) | (static_cast<std::uint32_t>(j) & 0xFFFFFFu);
    }

    // 32. Caustic generators.
    buildCausticGenerators(*this, scene);
    step("instances+caustics");

    // 33. The moving instance starts in the dynamic structure.
    const float offset[3] = {scene_.top.movingOffset[0], scene_.top.movingOffset[1], scene_.top.movingOffset[2]};
    scene_.top = TopLevelState{};
    std::memcpy(scene_.top.movingOffset, offset, sizeof offset);
    scene_.top.movingInstance = scene.movingInstance;
    // Copied after step 31, so the descriptor already has its structure address and its own index
    // as id.
    const RaytracingInstanceDesc moving = scene_.staticInstances[scene.movingInstance];
    // The fourth column of the transform is the translation. It is kept as the position the moving
    // instance has in the scene data.
    for (int r = 0; r < 3; ++r) scene_.top.movingBase[r] = moving.transform[r][3];
    // dynamicIds and dynamicDescs run in parallel: entry k of one belongs to entry k of the other.
    // instanceDescFor and patchedStaticDesc also rely on the ids being sorted.
    scene_.top.dynamicIds = {scene.movingInstance};
    scene_.top.dynamicDescs = {moving};
    scene_.top.movingSlot = 0;
    std::vector<RaytracingInstanceDesc> staticList;
    staticList.reserve(instances);
    for (std::size_t j = 0; j < instances; ++j)
        if (j != scene.movingInstance) staticList.push_back(scene_.staticInstances[j]);
    // A scene whose only instance moves would leave nothing to build over. A masked copy of it
    // keeps the list at one entry without ever being hit.
    if (staticList.empty()) staticList.push_back(masked(moving, 0));

    // 34. The static structure (the previous scene's went at the start of the build).
    resetCommandList();
    // The local reference keeps the descriptors alive until submitAndWait returns; the GPU reads
    // them during the build, not when it is recorded. Each descriptor takes 64 bytes.
    ResourceRef staticDescs = uploadBuffer(staticList.data(), staticList.size() * 64, "static TLAS instance descs");
    sgpu::BuildRaytracingAccelerationStructureInputs staticIn =
        topInputs(kFastTrace, static_cast<std::uint32_t>(staticList.size()), staticDescs->getGPUVirtualAddress());
    sgpu::RaytracingAccelerationStructurePrebuildInfo pre;
    core_.device->getRaytracingAccelerationStructurePrebuildInfo(staticIn, &pre);
    scene_.tlas = createBuffer(pre.resultDataMaxSizeInBytes, sgpu::HeapType::Default,
                         ResourceStates::RaytracingAccelerationStructure, true, "static TLAS");
    ResourceRef staticScratch = createBuffer(pre.scratchDataSizeInBytes, sgpu::HeapType::Default,
                                             ResourceStates::UnorderedAccess, true, "static TLAS scratch");
    sgpu::BuildRaytracingAccelerationStructureDesc build;
    build.inputs = staticIn;
    build.destAccelerationStructureData = scene_.tlas->getGPUVirtualAddress();
    build.scratchAccelerationStructureData = staticScratch->getGPUVirtualAddress();
    core_.list->buildRaytracingAccelerationStructure(&build, 0, nullptr);
    // Makes the finished build visible to whatever traces or reads the structure next.
    uavBarrier(scene_.tlas.get());
    core_.keptAlive.push_back(staticScratch);
    submitAndWait();
    releaseKeptResources(core_.uploadStaging);
    step("static-tlas");

    // 35. The dynamic structure over the moving instance.
    scene_.top.dynamicDescBuffer = createBuffer(64, sgpu::HeapType::Upload, ResourceStates::GenericRead, false,
                                          "dynamic TLAS instance descs");
    void* mapped = nullptr;
    // An empty read range says that the CPU only writes to this mapping.
    const sgpu::Range none{0, 0};
    gpu::throwIfFailed(scene_.top.dynamicDescBuffer->map(0, &none, &mapped), "Moving instance upload");
    std::memcpy(mapped, &moving, 64);
    scene_.top.dynamicDescBuffer->unmap(0, nullptr);
    scene_.top.dynamicInputs = topInputs(kUpdatable, 1, scene_.top.dynamicDescBuffer->getGPUVirtualAddress());
    core_.device->getRaytracingAccelerationStructurePrebuildInfo(scene_.top.dynamicInputs, &pre);
    scene_.top.dynamicTlas = createBuffer(pre.resultDataMaxSizeInBytes, sgpu::HeapType::Default,
                                    ResourceStates::RaytracingAccelerationStructure, true, "dynamic TLAS");
    // The same scratch buffer serves full builds and refits in recordDynamicTlasBuild, so it takes
    // the larger of the two sizes.
    scene_.top.dynamicScratch =
        createBuffer(std::max(pre.scratchDataSizeInBytes, pre.updateScratchDataSizeInBytes), sgpu::HeapType::Default,
                     ResourceStates::UnorderedAccess, true, "dynamic TLAS scratch");
    resetCommandList();
    // The buffer holds no structure yet, so the first recording has to be a full build; a refit
    // needs a source.
    recordDynamicTlasBuild(false);
    submitAndWait();
    scene_.top.dynamicDirty = false;
    step("top");
}

// Builds a new static and dynamic structure from the two lists, waits for the GPU, and only then
// installs them in the scene. If an allocation or a map throws on the way, the scene still has its
// old pair.
void Renderer::buildTopLevelPair(const std::vector<RaytracingInstanceDesc>& staticList,
                                 const std::vector<RaytracingInstanceDesc>& dynamicList, const char* staticName,
                                 const char* staticScratchName, const char* descsName, const char* dynamicName,
                                 const char* dynamicScratchName, const char*, std::uint32_t* staticCount) {
    auto uploadList = [&](const std::vector<RaytracingInstanceDesc>& list) {
        // Room for at least one descriptor, so an empty list does not ask for a buffer of zero
        // bytes. The count given to the build is still the real one.
        ResourceRef buffer = createBuffer(std::max<std::size_t>(list.size(), 1) * 64, sgpu::HeapType::Upload,
                                          ResourceStates::GenericRead, false, descsName);
        void* mapped = nullptr;
        const sgpu::Range none{0, 0};
        gpu::throwIfFailed(buffer->map(0, &none, &mapped), "AS instance upload");
        if (!list.empty()) std::memcpy(mapped, list.data(), list.size() * 64);
        buffer->unmap(0, nullptr);
        return buffer;
    };
    ResourceRef staticDescs = uploadList(staticList);
    ResourceRef dynamicDescs = uploadList(dynamicList);
    const auto staticIn =
        topInputs(kFastTrace, static_cast<std::uint32_t>(staticList.size()), staticDescs->getGPUVirtualAddress());
    const auto dynamicIn =
        topInputs(kUpdatable, static_cast<std::uint32_t>(dynamicList.size()), dynamicDescs->getGPUVirtualAddress());
    sgpu::RaytracingAccelerationStructurePrebuildInfo staticPre, dynamicPre;
    core_.device->getRaytracingAccelerationStructurePrebuildInfo(staticIn, &staticPre);
    core_.device->getRaytracingAccelerationStructurePrebuildInfo(dynamicIn, &dynamicPre);
    ResourceRef staticTlas = createBuffer(staticPre.resultDataMaxSizeInBytes, sgpu::HeapType::Default,
                                          ResourceStates::RaytracingAccelerationStructure, true, staticName);
    ResourceRef dynamicTlas = createBuffer(dynamicPre.resultDataMaxSizeInBytes, sgpu::HeapType::Default,
                                           ResourceStates::RaytracingAccelerationStructure, true, dynamicName);
    ResourceRef staticScratch = createBuffer(staticPre.scratchDataSizeInBytes, sgpu::HeapType::Default,
                                             ResourceStates::UnorderedAccess, true, staticScratchName);
    // Sized for refits too, since this buffer is kept with the dynamic structure, whereas the
    // static scratch is needed for this one build.
    ResourceRef dynamicScratch = createBuffer(
        std::max(dynamicPre.scratchDataSizeInBytes, dynamicPre.updateScratchDataSizeInBytes), sgpu::HeapType::Default,
        ResourceStates::UnorderedAccess, true, dynamicScratchName);

    resetCommandList();
    sgpu::BuildRaytracingAccelerationStructureDesc build;
    build.inputs = staticIn;
    build.destAccelerationStructureData = staticTlas->getGPUVirtualAddress();
    build.scratchAccelerationStructureData = staticScratch->getGPUVirtualAddress();
    core_.list->buildRaytracingAccelerationStructure(&build, 0, nullptr);
    uavBarrier(staticTlas.get());
    // The second build has its own scratch and destination, so it does not depend on the first and
    // both fit in one command list.
    build.inputs = dynamicIn;
    build.destAccelerationStructureData = dynamicTlas->getGPUVirtualAddress();
    build.scratchAccelerationStructureData = dynamicScratch->getGPUVirtualAddress();
    core_.list->buildRaytracingAccelerationStructure(&build, 0, nullptr);
    uavBarrier(dynamicTlas.get());
    // Only the static inputs are given up here. The dynamic descriptors and scratch stay, because
    // later refits read and write them.
    core_.transient.push_back(staticScratch);
    core_.transient.push_back(staticDescs);
    retireTransientResources();
    submitAndWait();

    // Replaced only now: until the new pair is built the old one stays in place.
    if (scene_.tlas) core_.keptAlive.push_back(std::move(scene_.tlas));
    // While the one structure is in use, the static structure without the moving instance is
    // parked in pairStatic. The new pair replaces both, so the parked one goes too and the flag is
    // cleared.
    if (scene_.top.pairStatic) core_.keptAlive.push_back(std::move(scene_.top.pairStatic));
    scene_.top.oneStructure = false;
    scene_.tlas = std::move(staticTlas);
    scene_.top.dynamicTlas = std::move(dynamicTlas);
    scene_.top.dynamicScratch = std::move(dynamicScratch);
    scene_.top.dynamicDescBuffer = std::move(dynamicDescs);
    // These inputs hold the GPU address of the descriptor buffer moved in just above; the two must
    // be replaced together.
    scene_.top.dynamicInputs = dynamicIn;
    scene_.top.dynamicDirty = false;
    scene_.top.staticDescBuffer.reset();
    scene_.top.staticUpdateScratch.reset();
    if (staticCount) *staticCount = static_cast<std::uint32_t>(staticList.size());
}

// Walks the instances and the excluded ids side by side, which needs excluded in ascending order;
// duplicates do no harm. With 7 instances and excluded {2, 5} the static list is 0, 1, 3, 4, 6.
// The caller passes the excluded instances it still wants traced in dynamicDescs.
void Renderer::rebuildTopLevel(const std::vector<std::uint32_t>& excluded,
                               const std::vector<RaytracingInstanceDesc>& dynamicDescs, std::uint32_t* staticCount) {
    std::vector<RaytracingInstanceDesc> staticList;
    staticList.reserve(scene_.staticInstances.size());
    auto skip = excluded.begin();
    for (std::uint32_t i = 0; i < scene_.staticInstances.size(); ++i) {
        while (skip != excluded.end() && *skip < i) ++skip;
        if (skip != excluded.end() && *skip == i) continue;
        staticList.push_back(scene_.staticInstances[i]);
    }
    // As in the first build, a masked copy stands in when every instance is excluded.
    if (staticList.empty()) staticList.push_back(masked(scene_.staticInstances[scene_.top.movingInstance], 0));
    buildTopLevelPair(staticList, dynamicDescs, "static TLAS (rebuilt)", "static TLAS scratch (rebuild)",
                      "TLAS instance descs (rebuild)", "dynamic TLAS (rebuilt)", "dynamic TLAS scratch",
                      "TLAS instance descs (rebuild)", staticCount);
}

// The descriptor an instance has in the updatable static structure. Nothing is left out of that
// list, so entry i is always instance i and the count never changes, which a refit requires.
// Instances traced from the dynamic structure are masked here instead, or they would be hit twice.
RaytracingInstanceDesc Renderer::patchedStaticDesc(std::uint32_t instance) const {
    RaytracingInstanceDesc d = scene_.staticInstances[instance];
    if (std::binary_search(scene_.top.dynamicIds.begin(), scene_.top.dynamicIds.end(), instance)) d = masked(d, 0);
    // Instances beyond the end of the vector count as not hidden, so an empty vector means that
    // none are.
    if (instance < scene_.top.hiddenForEviction.size() && scene_.top.hiddenForEviction[instance]) {
        d = masked(d, 0);
        // Without an address the instance no longer refers to its mesh's structure, so that
        // structure need not be resident.
        d.accelerationStructure = 0;
    }
    return d;
}

// Enters the live static mode. The static structure is rebuilt over all instances with
// AllowUpdate, then the dynamic one is given new growable buffers and built in full. Both steps
// wait for the GPU, so this is a costly switch and not per-frame work.
void Renderer::makeStaticUpdatable() {
    const auto start = std::chrono::steady_clock::now();
    scene_.top.staticCount = static_cast<std::uint32_t>(scene_.staticInstances.size());
    scene_.top.staticDescBuffer = createBuffer(std::max<std::uint64_t>(scene_.top.staticCount, 1) * 64, sgpu::HeapType::Upload,
                                         ResourceStates::GenericRead, false, "static TLAS instance descs (updatable)");
    void* mapped = nullptr;
    const sgpu::Range none{0, 0};
    gpu::throwIfFailed(scene_.top.staticDescBuffer->map(0, &none, &mapped), "Static descriptor upload");
    auto* out = static_cast<RaytracingInstanceDesc*>(mapped);
    const std::size_t chunks = (scene_.top.staticCount + kInstanceChunk - 1) / kInstanceChunk;
    parallelForEach(chunks, [&](std::size_t c) {
        const std::size_t end = std::min<std::size_t>(scene_.top.staticCount, (c + 1) * kInstanceChunk);
        // Each task writes only its own entries, and patchedStaticDesc only reads shared state.
        for (std::size_t i = c * kInstanceChunk; i < end; ++i) out[i] = patchedStaticDesc(static_cast<std::uint32_t>(i));
    });
    scene_.top.staticDescBuffer->unmap(0, nullptr);

    resetCommandList();
    scene_.top.staticInputs = topInputs(kUpdatable, scene_.top.staticCount, scene_.top.staticDescBuffer->getGPUVirtualAddress());
    sgpu::RaytracingAccelerationStructurePrebuildInfo pre, plain;
    core_.device->getRaytracingAccelerationStructurePrebuildInfo(scene_.top.staticInputs, &pre);
    // Queried only for the log line, to show what AllowUpdate costs in memory.
    core_.device->getRaytracingAccelerationStructurePrebuildInfo(
        topInputs(kFastTrace, scene_.top.staticCount, scene_.top.staticInputs.instanceDescs), &plain);
    ResourceRef staticTlas = createBuffer(pre.resultDataMaxSizeInBytes, sgpu::HeapType::Default,
                                          ResourceStates::RaytracingAccelerationStructure, true, "static TLAS (updatable)");
    ResourceRef buildScratch = createBuffer(pre.scratchDataSizeInBytes, sgpu::HeapType::Default,
                                            ResourceStates::UnorderedAccess, true, "static TLAS build scratch (updatable)");
    // The build scratch is not kept. Its size is remembered so that recordLiveAccelerationUpdates
    // can make another when hidden instances force a full rebuild.
    scene_.top.staticBuildScratchBytes = pre.scratchDataSizeInBytes;
    // Refits happen repeatedly, so their scratch is kept. The floor of 256 bytes avoids an empty
    // buffer if the reported size is 0.
    scene_.top.staticUpdateScratch = createBuffer(std::max<std::uint64_t>(pre.updateScratchDataSizeInBytes, 256),
                                            sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true,
                                            "static TLAS update scratch");
    sgpu::BuildRaytracingAccelerationStructureDesc build;
    build.inputs = scene_.top.staticInputs;
    build.destAccelerationStructureData = staticTlas->getGPUVirtualAddress();
    build.scratchAccelerationStructureData = buildScratch->getGPUVirtualAddress();
    core_.list->buildRaytracingAccelerationStructure(&build, 0, nullptr);
    uavBarrier(staticTlas.get());
    core_.keptAlive.push_back(buildScratch);
    submitAndWait();
    releaseKeptResources(core_.uploadStaging);
    if (scene_.tlas) core_.keptAlive.push_back(std::move(scene_.tlas));
    if (scene_.top.pairStatic) core_.keptAlive.push_back(std::move(scene_.top.pairStatic));
    scene_.top.oneStructure = false;
    scene_.tlas = std::move(staticTlas);

    scene_.top.dirtyStaticIds.clear();
    // Set before writeDynamicDescriptors, which clears the addresses of masked instances only in
    // this mode.
    scene_.top.staticUpdatable = true;
    scene_.top.allStaticDirty = false;
    // Forces writeDynamicDescriptors to allocate new buffers with room to grow, whatever the size
    // of the present ones.
    scene_.top.dynamicCapacity = 0;
    writeDynamicDescriptors();
    resetCommandList();
    // A full build, because the dynamic structure was just allocated and has nothing to refit
    // from.
    recordDynamicTlasBuild(false);
    submitAndWait();
    scene_.top.dynamicDirty = false;

    log_stream::writeLine("LIVE STATIC TLAS updatable instances=" + std::to_string(scene_.top.staticCount) +
                          " bytes=" + std::to_string(pre.resultDataMaxSizeInBytes) +
                          " bytes_without_update=" + std::to_string(plain.resultDataMaxSizeInBytes) +
                          " update_scratch=" + std::to_string(pre.updateScratchDataSizeInBytes) +
                          " descriptors_in_system_memory=" + std::to_string(std::uint64_t(scene_.top.staticCount) * 64) +
                          " ms=" + std::to_string(static_cast<long long>(msSince(start))));
}

// Copies dynamicDescs into the upload buffer and marks the dynamic structure dirty; nothing is
// recorded here. Growth replaces the descriptors, the structure and the scratch together, so the
// next recording must then be a full build. Returns the GPU address of the descriptors.
sgpu::GpuVirtualAddress Renderer::writeDynamicDescriptors() {
    const std::uint32_t count = static_cast<std::uint32_t>(scene_.top.dynamicDescs.size());
    if (count > scene_.top.dynamicCapacity) {
        // Starts at 4096 or the present capacity and doubles: 5000 instances give 8192, or 524288
        // bytes of descriptors. Doubling keeps reallocation rare while the count climbs.
        std::uint32_t capacity = std::max<std::uint32_t>(4096, scene_.top.dynamicCapacity);
        while (capacity < count) capacity *= 2;
        // Sizes are asked for the capacity rather than the count, so later builds with fewer
        // instances fit the same buffers.
        const auto sized = topInputs(kUpdatable, capacity, 0);
        sgpu::RaytracingAccelerationStructurePrebuildInfo pre;
        core_.device->getRaytracingAccelerationStructurePrebuildInfo(sized, &pre);
        ResourceRef descs = createBuffer(std::uint64_t(capacity) * 64, sgpu::HeapType::Upload,
                                         ResourceStates::GenericRead, false, "dynamic TLAS instance descs (live)");
        ResourceRef tlas = createBuffer(pre.resultDataMaxSizeInBytes, sgpu::HeapType::Default,
                                        ResourceStates::RaytracingAccelerationStructure, true, "dynamic TLAS (live)");
        ResourceRef scratch =
            createBuffer(std::max(pre.scratchDataSizeInBytes, pre.updateScratchDataSizeInBytes), sgpu::HeapType::Default,
                         ResourceStates::UnorderedAccess, true, "dynamic TLAS scratch (live)");
        // The old buffers may still be in use by submitted work, so they are handed to keptAlive
        // instead of being freed here.
        for (ResourceRef* old : {&scene_.top.dynamicDescBuffer, &scene_.top.dynamicTlas, &scene_.top.dynamicScratch})
            if (*old) core_.keptAlive.push_back(std::move(*old));
        scene_.top.dynamicDescBuffer = std::move(descs);
        scene_.top.dynamicTlas = std::move(tlas);
        scene_.top.dynamicScratch = std::move(scratch);
        scene_.top.dynamicCapacity = capacity;
    }
    void* mapped = nullptr;
    const sgpu::Range none{0, 0};
    gpu::throwIfFailed(scene_.top.dynamicDescBuffer->map(0, &none, &mapped), "Live instance upload");
    auto* out = static_cast<RaytracingInstanceDesc*>(mapped);
    if (count) std::memcpy(out, scene_.top.dynamicDescs.data(), std::size_t(count) * 64);
    if (adaptiveHiddenEvictionActive() && scene_.top.staticUpdatable) {
        // A running hash of the masked instances, to notice when that set changes. The added 1
        // makes id 0 count: id 0 alone gives 1, id 5 alone gives 6, and no masked instance gives
        // 0. The result depends on order as well as on the ids.
        std::uint64_t hash = 0;
        for (std::uint32_t k = 0; k < count; ++k) {
            if (out[k].instanceMask() != 0) continue;
            // Changes the uploaded copy only; dynamicDescs keeps the address for when the instance
            // is shown again.
            out[k].accelerationStructure = 0;
            const std::uint64_t id = k < scene_.top.dynamicIds.size() ? scene_.top.dynamicIds[k] : k;
            hash = hash * 1099511628211ull + 1 + id;
        }
        if (hash != scene_.top.hiddenDynamicHash) {
            scene_.top.hiddenDynamicHash = hash;
            // Asks for another look at which mesh structures must be resident, now that different
            // ones are referenced.
            scene_.top.residencyRefresh = true;
        }
    }
    const sgpu::Range written{0, std::size_t(count) * 64};
    scene_.top.dynamicDescBuffer->unmap(0, &written);
    // The count may differ from the last build, and a refit cannot follow that. This is why the
    // live static mode rebuilds the dynamic structure in full.
    scene_.top.dynamicInputs = topInputs(kUpdatable, count, scene_.top.dynamicDescBuffer->getGPUVirtualAddress());
    scene_.top.dynamicDirty = true;
    return scene_.top.dynamicDescBuffer->getGPUVirtualAddress();
}

// Records a build of the dynamic structure from dynamicInputs into the open command list. A refit
// requires a structure already built with AllowUpdate and the same instance count.
void Renderer::recordDynamicTlasBuild(bool refit) {
    sgpu::BuildRaytracingAccelerationStructureDesc build;
    build.inputs = scene_.top.dynamicInputs;
    build.destAccelerationStructureData = scene_.top.dynamicTlas->getGPUVirtualAddress();
    build.scratchAccelerationStructureData = scene_.top.dynamicScratch->getGPUVirtualAddress();
    if (refit) {
        build.inputs.flags = build.inputs.flags | AccelerationStructureBuildFlags::PerformUpdate;
        // Source and destination are the same, so the refit happens in place and needs no second
        // structure.
        build.sourceAccelerationStructureData = scene_.top.dynamicTlas->getGPUVirtualAddress();
    }
    core_.list->buildRaytracingAccelerationStructure(&build, 0, nullptr);
    uavBarrier(scene_.top.dynamicTlas.get());
}

// Does nothing outside the live static mode. The same id may be added repeatedly; duplicates are
// removed when the updates are recorded.
void Renderer::markStaticInstanceDirty(std::uint32_t instance) {
    if (scene_.top.staticUpdatable && instance < scene_.top.staticCount) scene_.top.dirtyStaticIds.push_back(instance);
}

// Folds the moving instance into a single static structure, so that rays need not visit two.
// Returns true if that is done or was done before. On false nothing has changed and the caller
// goes on with the pair.
bool Renderer::joinMovingInstance() {
    TopLevelState& top = scene_.top;
    if (top.oneStructure) return true;
    const std::uint32_t moving = top.movingInstance;
    // Joining needs the plain pair: no live static mode, no pending dynamic change, no stream
    // state, and a dynamic list of exactly the moving instance. Any other dynamic instance would
    // be missing or out of date in the one structure.
    if (!scene_.tlas || !top.dynamicTlas || top.staticUpdatable || top.dynamicDirty || stream_.state ||
        top.dynamicIds.size() != 1 || top.dynamicIds[0] != moving || top.movingSlot != 0 || top.dynamicDescs.size() != 1 ||
        moving >= scene_.staticInstances.size())
        return false;
    // Every instance in scene order, the moving one as the dynamic structure holds it (its
    // offset and its mask).
    std::vector<RaytracingInstanceDesc> all = scene_.staticInstances;
    all[moving] = top.dynamicDescs[0];
    resetCommandList();
    ResourceRef descs = uploadBuffer(all.data(), all.size() * 64, "static TLAS instance descs (one structure)");
    const auto in = topInputs(kFastTrace, static_cast<std::uint32_t>(all.size()), descs->getGPUVirtualAddress());
    sgpu::RaytracingAccelerationStructurePrebuildInfo pre;
    core_.device->getRaytracingAccelerationStructurePrebuildInfo(in, &pre);
    ResourceRef tlas = createBuffer(pre.resultDataMaxSizeInBytes, sgpu::HeapType::Default,
                                    ResourceStates::RaytracingAccelerationStructure, true, "static TLAS (one structure)");
    ResourceRef scratch = createBuffer(pre.scratchDataSizeInBytes, sgpu::HeapType::Default, ResourceStates::UnorderedAccess,
                                       true, "static TLAS scratch (one structure)");
    sgpu::BuildRaytracingAccelerationStructureDesc build;
    build.inputs = in;
    build.destAccelerationStructureData = tlas->getGPUVirtualAddress();
    build.scratchAccelerationStructureData = scratch->getGPUVirtualAddress();
    core_.list->buildRaytracingAccelerationStructure(&build, 0, nullptr);
    uavBarrier(tlas.get());
    // Scratch and descriptors must outlast the GPU's build, so they are released only after the
    // wait below.
    core_.keptAlive.push_back(std::move(scratch));
    core_.keptAlive.push_back(std::move(descs));
    submitAndWait();
    releaseKeptResources(core_.uploadStaging);
    // The static structure without the moving instance is parked, not freed.
    // recordLiveAccelerationUpdates can then return to the pair by a swap, at the price of holding
    // both in memory.
    top.pairStatic = std::move(scene_.tlas);
    scene_.tlas = std::move(tlas);
    top.oneStructure = true;
    log_stream::Line("TOP LEVEL").field("one_structure", 1).field("instances", all.size()).write();
    return true;
}

// Records pending top-level changes into the open command list without submitting it. The order
// matters: the pair is restored first, then mesh structures are made resident, then the static and
// the dynamic structure are built over them.
void Renderer::recordLiveAccelerationUpdates() {
    // 0. A change to the dynamic structure ends the one structure: the static structure
    //    without the moving instance comes back, and the dynamic one is traced beside it.
    //    (The live static mode ends it where it starts, and a joined scene never enters it.)
    if (scene_.top.oneStructure && scene_.top.dynamicDirty) {
        // Earlier submitted work may still trace the joined structure, so it is kept alive past
        // the swap.
        core_.keptAlive.push_back(std::move(scene_.tlas));
        scene_.tlas = std::move(scene_.top.pairStatic);
        scene_.top.oneStructure = false;
        log_stream::Line("TOP LEVEL").field("one_structure", 0).write();
    }
    // 1. Shown instances need their structures back before anything is built over them.
    bool residencyDone = false;
    // Skipped when nothing is evicted. residencyDone keeps step 2 from repeating the same pass.
    if (core_.evictedCount != 0 && (scene_.top.dynamicDirty || scene_.top.hiddenSetChanged)) {
        updateBlasResidency(false);
        residencyDone = true;
    }
    // 2. Patch or rebuild the static structure in the live static mode.
    if (scene_.top.staticUpdatable && (scene_.top.allStaticDirty || scene_.top.hiddenSetChanged || !scene_.top.dirtyStaticIds.empty())) {
        // Sorted, made unique and cut at the instance count: with staticCount 10, {7, 3, 7, 12}
        // becomes {3, 7}. The cut uses a binary search, so it has to follow the sort.
        std::vector<std::uint32_t>& ids = scene_.top.dirtyStaticIds;
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        ids.erase(std::lower_bound(ids.begin(), ids.end(), scene_.top.staticCount), ids.end());
        if (scene_.top.hiddenSetChanged && !residencyDone) updateBlasResidency(false);
        // Exactly 65536 distinct ids are still patched singly; 65537 cause a full rewrite.
        const bool all = scene_.top.allStaticDirty || ids.size() > kDirtyIdLimit;
        // The cut above can empty the list. With no other reason to update, nothing is mapped or
        // recorded.
        if (all || !ids.empty() || scene_.top.hiddenSetChanged) {
            void* mapped = nullptr;
            const sgpu::Range none{0, 0};
            gpu::throwIfFailed(scene_.top.staticDescBuffer->map(0, &none, &mapped), "Static descriptor patch");
            auto* out = static_cast<RaytracingInstanceDesc*>(mapped);
            if (all) {
                const std::size_t chunks = (scene_.top.staticCount + kInstanceChunk - 1) / kInstanceChunk;
                parallelForEach(chunks, [&](std::size_t c) {
                    const std::size_t end = std::min<std::size_t>(scene_.top.staticCount, (c + 1) * kInstanceChunk);
                    for (std::size_t i = c * kInstanceChunk; i < end; ++i)
                        out[i] = patchedStaticDesc(static_cast<std::uint32_t>(i));
                });
                scene_.top.lastPatchWasFull = true;
            } else {
                for (std::uint32_t i : ids) out[i] = patchedStaticDesc(i);
                scene_.top.lastPatchWasFull = false;
            }
            scene_.top.lastPatchCount = all ? scene_.top.staticCount : ids.size();
            scene_.top.staticDescBuffer->unmap(0, nullptr);
            sgpu::BuildRaytracingAccelerationStructureDesc build;
            build.inputs = scene_.top.staticInputs;
            build.destAccelerationStructureData = scene_.tlas->getGPUVirtualAddress();
            // A refit cannot turn an instance with a structure into one without, or the reverse. A
            // changed hidden set therefore needs a full build over the same buffer.
            if (scene_.top.hiddenSetChanged) {
                ResourceRef scratch = createBuffer(std::max<std::uint64_t>(scene_.top.staticBuildScratchBytes, 256),
                                                   sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true,
                                                   "static TLAS rebuild scratch (hidden instances)");
                build.scratchAccelerationStructureData = scratch->getGPUVirtualAddress();
                // The build is only recorded so far, so the scratch has to outlive this function.
                core_.keptAlive.push_back(std::move(scratch));
                ++scene_.top.hiddenRebuilds;
                scene_.top.residencyRefresh = true;
            } else {
                // Moved or remasked instances need only a refit in place. staticInputs already has
                // AllowUpdate from makeStaticUpdatable, and the count is unchanged.
                build.inputs.flags = build.inputs.flags | AccelerationStructureBuildFlags::PerformUpdate;
                build.sourceAccelerationStructureData = scene_.tlas->getGPUVirtualAddress();
                build.scratchAccelerationStructureData = scene_.top.staticUpdateScratch->getGPUVirtualAddress();
            }
            core_.list->buildRaytracingAccelerationStructure(&build, 0, nullptr);
            uavBarrier(scene_.tlas.get());
        }
        // Cleared even when nothing was recorded, so that ids dropped by the cut do not come back
        // next frame.
        ids.clear();
        scene_.top.allStaticDirty = false;
        scene_.top.hiddenSetChanged = false;
    }
    // 3. The dynamic structure: refitted in ordinary mode, rebuilt in the live static mode.
    if (scene_.top.dynamicDirty) {
        // Ordinary mode refits the same instances with new transforms, which is cheaper. In the
        // live static mode the list can change length or the buffers can be new, so it builds in
        // full.
        recordDynamicTlasBuild(!scene_.top.staticUpdatable);
        scene_.top.dynamicDirty = false;
    }
    // 4. What the recorded commands use lives until the next submission.
    retireTransientResources();
}
