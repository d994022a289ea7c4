// Top-level acceleration structures: the static structure of the instances that stay and
// the dynamic one of the instances that move, the first pair the scene build records, the
// live static mode in which the static structure is refitted in place, and the per-frame
// recording of pending updates.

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

constexpr std::size_t kInstanceChunk = 65536;
constexpr std::size_t kDirtyIdLimit = 65536;
constexpr float kHuge = 3.4028235e38f;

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
constexpr auto kUpdatable = AccelerationStructureBuildFlags::AllowUpdate | AccelerationStructureBuildFlags::PreferFastTrace;

RaytracingInstanceDesc masked(RaytracingInstanceDesc d, std::uint32_t mask) {
    d.idAndMask = (d.idAndMask & 0xFFFFFFu) | (mask << 24);
    return d;
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void parallelCopyLarge(void* destination, const void* source, std::uint64_t bytes) {
    const unsigned hw = hardwareThreads();
    const unsigned threads = bytes <= 0xFFFFFF ? 1 : (hw == 0 ? 1 : std::min(hw, 4u));
    parallelMemcpy(bytes, threads, destination, source);
}

const RaytracingInstanceDesc& Renderer::instanceDescFor(std::uint32_t instance) const {
    const auto it = std::lower_bound(top_.dynamicIds.begin(), top_.dynamicIds.end(), instance);
    if (it != top_.dynamicIds.end() && *it == instance) return top_.dynamicDescs[it - top_.dynamicIds.begin()];
    return staticInstances_[instance];
}

void Renderer::setMovingOffset(const float offset[3]) { std::memcpy(top_.movingOffset, offset, sizeof top_.movingOffset); }

// Steps 27 to 35 of the scene build.
void Renderer::buildFirstTopLevels(const Asset& scene, const std::function<void(const char*)>& step) {
    // 27. Descriptors, mesh records and totals.
    staticInstances_ = scene.instances;
    build_.meshRecords = scene.meshes;
    meshCount_ = static_cast<std::uint32_t>(scene.meshes.size());
    build_.faceCount = scene.faceColours.size();
    build_.vertexCount = scene.positions.size() / 3;
    build_.materialRowCount = scene.materialRows.size() / kMaterialRowWords;
    build_.instancedTriangles = 0;

    // 28. Per-mesh bounds, clipped to the vertex table.
    const std::uint64_t vertices = scene.positions.size() / 3;
    std::vector<float>& bounds = build_.meshBounds;
    bounds.assign(6 * scene.meshes.size(), 0.0f);
    parallelForEach(scene.meshes.size(), [&](std::size_t m) {
        float box[6] = {kHuge, kHuge, kHuge, -kHuge, -kHuge, -kHuge};
        const AssetMesh& mesh = scene.meshes[m];
        const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(mesh.firstVertex) + mesh.vertexCount, vertices);
        for (std::uint64_t v = mesh.firstVertex; v < end; ++v)
            for (int k = 0; k < 3; ++k) {
                const float x = scene.positions[3 * v + k];
                box[k] = std::min(box[k], x);
                box[3 + k] = std::max(box[3 + k], x);
            }
        std::memcpy(&bounds[6 * m], box, sizeof box);
    });

    // 29. Scene bounds over chunks of instances.
    const std::size_t instances = staticInstances_.size();
    const std::size_t chunks = (instances + kInstanceChunk - 1) / kInstanceChunk;
    struct ChunkBox {
        double box[6] = {kHuge, kHuge, kHuge, -kHuge, -kHuge, -kHuge};
        std::uint64_t triangles = 0;
    };
    std::vector<ChunkBox> chunkBoxes(chunks);
    parallelForEach(chunks, [&](std::size_t c) {
        ChunkBox& out = chunkBoxes[c];
        const std::size_t end = std::min(instances, (c + 1) * kInstanceChunk);
        for (std::size_t i = c * kInstanceChunk; i < end; ++i) {
            const RaytracingInstanceDesc& d = staticInstances_[i];
            const std::uint32_t m = d.instanceId();
            if (m >= scene.meshes.size()) continue;
            out.triangles += scene.meshes[m].triangleCount;
            const float* b = &bounds[6 * m];
            if (!(b[0] <= b[3])) continue;
            for (int corner = 0; corner < 8; ++corner) {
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
        build_.instancedTriangles += c.triangles;
        for (int k = 0; k < 3; ++k) {
            box[k] = std::min(box[k], c.box[k]);
            box[3 + k] = std::max(box[3 + k], c.box[3 + k]);
        }
    }
    if (box[3] >= box[0]) {
        const double d = std::sqrt((box[3] - box[0]) * (box[3] - box[0]) + (box[4] - box[1]) * (box[4] - box[1]) +
                                   (box[5] - box[2]) * (box[5] - box[2]));
        if (std::isfinite(d) && d > 0.01) {
            build_.sceneDiagonal = static_cast<float>(d);
            for (int k = 0; k < 6; ++k) build_.sceneBounds[k] = static_cast<float>(box[k]);
        }
    }

    // 30. Per-instance bytes.
    build_.instanceFlags.assign(instances, 0);
    instanceMesh_.resize(instances);
    emitters_.dependencyFlags.assign(instances, 0);
    liveHidden_.assign(instances, 0);
    step("bounds");

    // 31. Each descriptor takes its mesh's structure; its id becomes its own index.
    for (std::size_t j = 0; j < instances; ++j) {
        RaytracingInstanceDesc& d = staticInstances_[j];
        instanceMesh_[j] = d.instanceId();
        d.accelerationStructure = blas_[instanceMesh_[j]]->getGPUVirtualAddress();
        d.idAndMask = (d.idAndMask & 0xFF000000u) | (static_cast<std::uint32_t>(j) & 0xFFFFFFu);
    }

    // 32. Caustic generators.
    buildCausticGenerators(*this, scene);
    step("instances+caustics");

    // 33. The moving instance starts in the dynamic structure.
    const float offset[3] = {top_.movingOffset[0], top_.movingOffset[1], top_.movingOffset[2]};
    top_ = TopLevelState{};
    std::memcpy(top_.movingOffset, offset, sizeof offset);
    top_.movingInstance = scene.movingInstance;
    const RaytracingInstanceDesc moving = staticInstances_[scene.movingInstance];
    for (int r = 0; r < 3; ++r) top_.movingBase[r] = moving.transform[r][3];
    top_.dynamicIds = {scene.movingInstance};
    top_.dynamicDescs = {moving};
    top_.movingSlot = 0;
    std::vector<RaytracingInstanceDesc> staticList;
    staticList.reserve(instances);
    for (std::size_t j = 0; j < instances; ++j)
        if (j != scene.movingInstance) staticList.push_back(staticInstances_[j]);
    if (staticList.empty()) staticList.push_back(masked(moving, 0));

    // 34. The static structure (the previous scene's went at the start of the build).
    resetCommandList();
    ResourceRef staticDescs = uploadBuffer(staticList.data(), staticList.size() * 64, "static TLAS instance descs");
    sgpu::BuildRaytracingAccelerationStructureInputs staticIn =
        topInputs(kFastTrace, static_cast<std::uint32_t>(staticList.size()), staticDescs->getGPUVirtualAddress());
    sgpu::RaytracingAccelerationStructurePrebuildInfo pre;
    core_.device->getRaytracingAccelerationStructurePrebuildInfo(staticIn, &pre);
    tlas_ = createBuffer(pre.resultDataMaxSizeInBytes, sgpu::HeapType::Default,
                         ResourceStates::RaytracingAccelerationStructure, true, "static TLAS");
    ResourceRef staticScratch = createBuffer(pre.scratchDataSizeInBytes, sgpu::HeapType::Default,
                                             ResourceStates::UnorderedAccess, true, "static TLAS scratch");
    sgpu::BuildRaytracingAccelerationStructureDesc build;
    build.inputs = staticIn;
    build.destAccelerationStructureData = tlas_->getGPUVirtualAddress();
    build.scratchAccelerationStructureData = staticScratch->getGPUVirtualAddress();
    core_.list->buildRaytracingAccelerationStructure(&build, 0, nullptr);
    uavBarrier(tlas_.get());
    core_.keptAlive.push_back(staticScratch);
    submitAndWait();
    releaseKeptResources(core_.uploadStaging);
    step("static-tlas");

    // 35. The dynamic structure over the moving instance.
    top_.dynamicDescBuffer = createBuffer(64, sgpu::HeapType::Upload, ResourceStates::GenericRead, false,
                                          "dynamic TLAS instance descs");
    void* mapped = nullptr;
    const sgpu::Range none{0, 0};
    gpu::throwIfFailed(top_.dynamicDescBuffer->map(0, &none, &mapped), "Moving instance upload");
    std::memcpy(mapped, &moving, 64);
    top_.dynamicDescBuffer->unmap(0, nullptr);
    top_.dynamicInputs = topInputs(kUpdatable, 1, top_.dynamicDescBuffer->getGPUVirtualAddress());
    core_.device->getRaytracingAccelerationStructurePrebuildInfo(top_.dynamicInputs, &pre);
    top_.dynamicTlas = createBuffer(pre.resultDataMaxSizeInBytes, sgpu::HeapType::Default,
                                    ResourceStates::RaytracingAccelerationStructure, true, "dynamic TLAS");
    top_.dynamicScratch =
        createBuffer(std::max(pre.scratchDataSizeInBytes, pre.updateScratchDataSizeInBytes), sgpu::HeapType::Default,
                     ResourceStates::UnorderedAccess, true, "dynamic TLAS scratch");
    resetCommandList();
    recordDynamicTlasBuild(false);
    submitAndWait();
    top_.dynamicDirty = false;
    step("top");
}

void Renderer::buildTopLevelPair(const std::vector<RaytracingInstanceDesc>& staticList,
                                 const std::vector<RaytracingInstanceDesc>& dynamicList, const char* staticName,
                                 const char* staticScratchName, const char* descsName, const char* dynamicName,
                                 const char* dynamicScratchName, const char*, std::uint32_t* staticCount) {
    auto uploadList = [&](const std::vector<RaytracingInstanceDesc>& list) {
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
    build.inputs = dynamicIn;
    build.destAccelerationStructureData = dynamicTlas->getGPUVirtualAddress();
    build.scratchAccelerationStructureData = dynamicScratch->getGPUVirtualAddress();
    core_.list->buildRaytracingAccelerationStructure(&build, 0, nullptr);
    uavBarrier(dynamicTlas.get());
    core_.transient.push_back(staticScratch);
    core_.transient.push_back(staticDescs);
    retireTransientResources();
    submitAndWait();

    // Replaced only now: until the new pair is built the old one stays in place.
    if (tlas_) core_.keptAlive.push_back(std::move(tlas_));
    tlas_ = std::move(staticTlas);
    top_.dynamicTlas = std::move(dynamicTlas);
    top_.dynamicScratch = std::move(dynamicScratch);
    top_.dynamicDescBuffer = std::move(dynamicDescs);
    top_.dynamicInputs = dynamicIn;
    top_.dynamicDirty = false;
    top_.staticDescBuffer.reset();
    top_.staticUpdateScratch.reset();
    if (staticCount) *staticCount = static_cast<std::uint32_t>(staticList.size());
}

void Renderer::rebuildTopLevel(const std::vector<std::uint32_t>& excluded,
                               const std::vector<RaytracingInstanceDesc>& dynamicDescs, std::uint32_t* staticCount) {
    std::vector<RaytracingInstanceDesc> staticList;
    staticList.reserve(staticInstances_.size());
    auto skip = excluded.begin();
    for (std::uint32_t i = 0; i < staticInstances_.size(); ++i) {
        while (skip != excluded.end() && *skip < i) ++skip;
        if (skip != excluded.end() && *skip == i) continue;
        staticList.push_back(staticInstances_[i]);
    }
    if (staticList.empty()) staticList.push_back(masked(staticInstances_[top_.movingInstance], 0));
    buildTopLevelPair(staticList, dynamicDescs, "static TLAS (rebuilt)", "static TLAS scratch (rebuild)",
                      "TLAS instance descs (rebuild)", "dynamic TLAS (rebuilt)", "dynamic TLAS scratch",
                      "TLAS instance descs (rebuild)", staticCount);
}

RaytracingInstanceDesc Renderer::patchedStaticDesc(std::uint32_t instance) const {
    RaytracingInstanceDesc d = staticInstances_[instance];
    if (std::binary_search(top_.dynamicIds.begin(), top_.dynamicIds.end(), instance)) d = masked(d, 0);
    if (instance < top_.hiddenForEviction.size() && top_.hiddenForEviction[instance]) {
        d = masked(d, 0);
        d.accelerationStructure = 0;
    }
    return d;
}

void Renderer::makeStaticUpdatable() {
    const auto start = std::chrono::steady_clock::now();
    top_.staticCount = static_cast<std::uint32_t>(staticInstances_.size());
    top_.staticDescBuffer = createBuffer(std::max<std::uint64_t>(top_.staticCount, 1) * 64, sgpu::HeapType::Upload,
                                         ResourceStates::GenericRead, false, "static TLAS instance descs (updatable)");
    void* mapped = nullptr;
    const sgpu::Range none{0, 0};
    gpu::throwIfFailed(top_.staticDescBuffer->map(0, &none, &mapped), "Static descriptor upload");
    auto* out = static_cast<RaytracingInstanceDesc*>(mapped);
    const std::size_t chunks = (top_.staticCount + kInstanceChunk - 1) / kInstanceChunk;
    parallelForEach(chunks, [&](std::size_t c) {
        const std::size_t end = std::min<std::size_t>(top_.staticCount, (c + 1) * kInstanceChunk);
        for (std::size_t i = c * kInstanceChunk; i < end; ++i) out[i] = patchedStaticDesc(static_cast<std::uint32_t>(i));
    });
    top_.staticDescBuffer->unmap(0, nullptr);

    resetCommandList();
    top_.staticInputs = topInputs(kUpdatable, top_.staticCount, top_.staticDescBuffer->getGPUVirtualAddress());
    sgpu::RaytracingAccelerationStructurePrebuildInfo pre, plain;
    core_.device->getRaytracingAccelerationStructurePrebuildInfo(top_.staticInputs, &pre);
    core_.device->getRaytracingAccelerationStructurePrebuildInfo(
        topInputs(kFastTrace, top_.staticCount, top_.staticInputs.instanceDescs), &plain);
    ResourceRef staticTlas = createBuffer(pre.resultDataMaxSizeInBytes, sgpu::HeapType::Default,
                                          ResourceStates::RaytracingAccelerationStructure, true, "static TLAS (updatable)");
    ResourceRef buildScratch = createBuffer(pre.scratchDataSizeInBytes, sgpu::HeapType::Default,
                                            ResourceStates::UnorderedAccess, true, "static TLAS build scratch (updatable)");
    top_.staticBuildScratchBytes = pre.scratchDataSizeInBytes;
    top_.staticUpdateScratch = createBuffer(std::max<std::uint64_t>(pre.updateScratchDataSizeInBytes, 256),
                                            sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true,
                                            "static TLAS update scratch");
    sgpu::BuildRaytracingAccelerationStructureDesc build;
    build.inputs = top_.staticInputs;
    build.destAccelerationStructureData = staticTlas->getGPUVirtualAddress();
    build.scratchAccelerationStructureData = buildScratch->getGPUVirtualAddress();
    core_.list->buildRaytracingAccelerationStructure(&build, 0, nullptr);
    uavBarrier(staticTlas.get());
    core_.keptAlive.push_back(buildScratch);
    submitAndWait();
    releaseKeptResources(core_.uploadStaging);
    if (tlas_) core_.keptAlive.push_back(std::move(tlas_));
    tlas_ = std::move(staticTlas);

    top_.dirtyStaticIds.clear();
    top_.staticUpdatable = true;
    top_.allStaticDirty = false;
    top_.dynamicCapacity = 0;
    writeDynamicDescriptors();
    resetCommandList();
    recordDynamicTlasBuild(false);
    submitAndWait();
    top_.dynamicDirty = false;

    log_stream::writeLine("LIVE STATIC TLAS updatable instances=" + std::to_string(top_.staticCount) +
                          " bytes=" + std::to_string(pre.resultDataMaxSizeInBytes) +
                          " bytes_without_update=" + std::to_string(plain.resultDataMaxSizeInBytes) +
                          " update_scratch=" + std::to_string(pre.updateScratchDataSizeInBytes) +
                          " descriptors_in_system_memory=" + std::to_string(std::uint64_t(top_.staticCount) * 64) +
                          " ms=" + std::to_string(static_cast<long long>(msSince(start))));
}

sgpu::GpuVirtualAddress Renderer::writeDynamicDescriptors() {
    const std::uint32_t count = static_cast<std::uint32_t>(top_.dynamicDescs.size());
    if (count > top_.dynamicCapacity) {
        std::uint32_t capacity = std::max<std::uint32_t>(4096, top_.dynamicCapacity);
        while (capacity < count) capacity *= 2;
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
        for (ResourceRef* old : {&top_.dynamicDescBuffer, &top_.dynamicTlas, &top_.dynamicScratch})
            if (*old) core_.keptAlive.push_back(std::move(*old));
        top_.dynamicDescBuffer = std::move(descs);
        top_.dynamicTlas = std::move(tlas);
        top_.dynamicScratch = std::move(scratch);
        top_.dynamicCapacity = capacity;
    }
    void* mapped = nullptr;
    const sgpu::Range none{0, 0};
    gpu::throwIfFailed(top_.dynamicDescBuffer->map(0, &none, &mapped), "Live instance upload");
    auto* out = static_cast<RaytracingInstanceDesc*>(mapped);
    if (count) std::memcpy(out, top_.dynamicDescs.data(), std::size_t(count) * 64);
    if (adaptiveHiddenEvictionActive() && top_.staticUpdatable) {
        std::uint64_t hash = 0;
        for (std::uint32_t k = 0; k < count; ++k) {
            if (out[k].instanceMask() != 0) continue;
            out[k].accelerationStructure = 0;
            const std::uint64_t id = k < top_.dynamicIds.size() ? top_.dynamicIds[k] : k;
            hash = hash * 1099511628211ull + 1 + id;
        }
        if (hash != top_.hiddenDynamicHash) {
            top_.hiddenDynamicHash = hash;
            top_.residencyRefresh = true;
        }
    }
    const sgpu::Range written{0, std::size_t(count) * 64};
    top_.dynamicDescBuffer->unmap(0, &written);
    top_.dynamicInputs = topInputs(kUpdatable, count, top_.dynamicDescBuffer->getGPUVirtualAddress());
    top_.dynamicDirty = true;
    return top_.dynamicDescBuffer->getGPUVirtualAddress();
}

void Renderer::recordDynamicTlasBuild(bool refit) {
    sgpu::BuildRaytracingAccelerationStructureDesc build;
    build.inputs = top_.dynamicInputs;
    build.destAccelerationStructureData = top_.dynamicTlas->getGPUVirtualAddress();
    build.scratchAccelerationStructureData = top_.dynamicScratch->getGPUVirtualAddress();
    if (refit) {
        build.inputs.flags = build.inputs.flags | AccelerationStructureBuildFlags::PerformUpdate;
        build.sourceAccelerationStructureData = top_.dynamicTlas->getGPUVirtualAddress();
    }
    core_.list->buildRaytracingAccelerationStructure(&build, 0, nullptr);
    uavBarrier(top_.dynamicTlas.get());
}

void Renderer::markStaticInstanceDirty(std::uint32_t instance) {
    if (top_.staticUpdatable && instance < top_.staticCount) top_.dirtyStaticIds.push_back(instance);
}

void Renderer::recordLiveAccelerationUpdates() {
    // 1. Shown instances need their structures back before anything is built over them.
    bool residencyDone = false;
    if (core_.evictedCount != 0 && (top_.dynamicDirty || top_.hiddenSetChanged)) {
        updateBlasResidency(false);
        residencyDone = true;
    }
    // 2. Patch or rebuild the static structure in the live static mode.
    if (top_.staticUpdatable && (top_.allStaticDirty || top_.hiddenSetChanged || !top_.dirtyStaticIds.empty())) {
        std::vector<std::uint32_t>& ids = top_.dirtyStaticIds;
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        ids.erase(std::lower_bound(ids.begin(), ids.end(), top_.staticCount), ids.end());
        if (top_.hiddenSetChanged && !residencyDone) updateBlasResidency(false);
        const bool all = top_.allStaticDirty || ids.size() > kDirtyIdLimit;
        if (all || !ids.empty() || top_.hiddenSetChanged) {
            void* mapped = nullptr;
            const sgpu::Range none{0, 0};
            gpu::throwIfFailed(top_.staticDescBuffer->map(0, &none, &mapped), "Static descriptor patch");
            auto* out = static_cast<RaytracingInstanceDesc*>(mapped);
            if (all) {
                const std::size_t chunks = (top_.staticCount + kInstanceChunk - 1) / kInstanceChunk;
                parallelForEach(chunks, [&](std::size_t c) {
                    const std::size_t end = std::min<std::size_t>(top_.staticCount, (c + 1) * kInstanceChunk);
                    for (std::size_t i = c * kInstanceChunk; i < end; ++i)
                        out[i] = patchedStaticDesc(static_cast<std::uint32_t>(i));
                });
                top_.lastPatchWasFull = true;
            } else {
                for (std::uint32_t i : ids) out[i] = patchedStaticDesc(i);
                top_.lastPatchWasFull = false;
            }
            top_.lastPatchCount = all ? top_.staticCount : ids.size();
            top_.staticDescBuffer->unmap(0, nullptr);
            sgpu::BuildRaytracingAccelerationStructureDesc build;
            build.inputs = top_.staticInputs;
            build.destAccelerationStructureData = tlas_->getGPUVirtualAddress();
            if (top_.hiddenSetChanged) {
                ResourceRef scratch = createBuffer(std::max<std::uint64_t>(top_.staticBuildScratchBytes, 256),
                                                   sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true,
                                                   "static TLAS rebuild scratch (hidden instances)");
                build.scratchAccelerationStructureData = scratch->getGPUVirtualAddress();
                core_.keptAlive.push_back(std::move(scratch));
                ++top_.hiddenRebuilds;
                top_.residencyRefresh = true;
            } else {
                build.inputs.flags = build.inputs.flags | AccelerationStructureBuildFlags::PerformUpdate;
                build.sourceAccelerationStructureData = tlas_->getGPUVirtualAddress();
                build.scratchAccelerationStructureData = top_.staticUpdateScratch->getGPUVirtualAddress();
            }
            core_.list->buildRaytracingAccelerationStructure(&build, 0, nullptr);
            uavBarrier(tlas_.get());
        }
        ids.clear();
        top_.allStaticDirty = false;
        top_.hiddenSetChanged = false;
    }
    // 3. The dynamic structure: refitted in ordinary mode, rebuilt in the live static mode.
    if (top_.dynamicDirty) {
        recordDynamicTlasBuild(!top_.staticUpdatable);
        top_.dynamicDirty = false;
    }
    // 4. What the recorded commands use lives until the next submission.
    retireTransientResources();
}
