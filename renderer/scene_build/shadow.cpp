// Shadow scenes: the shadow-glass top-level structure of the instances whose meshes hold
// shadow-glass faces (optionally over bottom levels cut down to those faces, and with the
// opaque remainder of the same meshes), the shadow-cull mode, and the switch between the
// ordinary and the transparent-shadow trace kernels that studio water shadows ask for.

#include <algorithm>
#include <chrono>
#include <cstring>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "gpu/kernel_files.h"
#include "gpu/shader_warmup.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/switches.h"
#include "scene/shadow_glass.h"

namespace {

using sgpu::ResourceStates;

// Bit 0 of an instance's entry in dependencyFlags; it is ORed in, so the other bits survive.
constexpr std::uint8_t kGlassDependency = 1;
// Bit 30 of the fourth word of a face record.
constexpr std::uint32_t kAlphaCutout = 0x40000000u;
// 256 MiB, compared with the summed sizes before compaction, so the decision falls before any of
// the rest structures is allocated.
constexpr std::uint64_t kRestBudget = 268435456;

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string mib(std::uint64_t bytes) { return log_stream::formatDefault(static_cast<double>(bytes) / 1048576.0); }

// The vertex address is moved to the mesh's first vertex, so the indices count from there: with
// firstVertex 100 the buffer starts 1200 bytes in. The 64-bit factor keeps that product from
// wrapping in large scenes.
sgpu::GeometryDesc meshGeometry(sgpu::GpuVirtualAddress vertices, const AssetMesh& mesh, sgpu::GpuVirtualAddress indices,
                                std::uint32_t indexCount, bool opaque) {
    sgpu::GeometryDesc g;
    g.type = sgpu::GeometryType::Triangles;
    g.flags = opaque ? sgpu::GeometryFlags::Opaque : sgpu::GeometryFlags::None;
    g.triangles.transform3x4 = 0;
    g.triangles.indexFormat = sgpu::Format::R32_UINT;
    g.triangles.vertexFormat = sgpu::Format::R32G32B32_FLOAT;
    g.triangles.indexCount = indexCount;
    g.triangles.vertexCount = mesh.vertexCount;
    g.triangles.indexBuffer = indices;
    g.triangles.vertexBuffer = {vertices + 12ull * mesh.firstVertex, 12};
    return g;
}

// The result keeps the geometry pointer, so the descriptor must outlive both the size query and
// the recording of the build.
sgpu::BuildRaytracingAccelerationStructureInputs bottomInputs(const sgpu::GeometryDesc* geometry,
                                                              sgpu::AccelerationStructureBuildFlags flags) {
    sgpu::BuildRaytracingAccelerationStructureInputs in;
    in.type = sgpu::AccelerationStructureType::BottomLevel;
    in.flags = flags;
    in.numDescs = 1;
    in.descsLayout = sgpu::ElementsLayout::Array;
    in.geometryDescs = geometry;
    return in;
}

}  // namespace

// Fills the glass instance list that buildOpaqueOccluderRest and rebuildShadowGlassScene work
// from. Returns 0 when shadow culling is off or refused, 1 when the list has entries, and 2 when
// it was asked for but no instance qualifies.
std::uint32_t Renderer::buildShadowCullScene(const Asset& scene, bool enabled, bool faceCull) {
    // 1. Nothing of the previous shadow scene stays.
    if (lights_.emitters.glassTlas) core_.keptAlive.push_back(std::move(lights_.emitters.glassTlas));
    lights_.emitters.glassInstances.clear();
    // The lists are emptied before the enabled test, so a disabled call leaves no entry behind.
    // The rest lists go too, because their entries name instances of the old glass list.
    releaseKeptResources(scene_.shadowScenes.cullBlas);
    scene_.shadowScenes.servedByOwnBlas.clear();
    scene_.shadowScenes.restInstances.clear();
    releaseKeptResources(scene_.shadowScenes.restBlas);
    scene_.shadowScenes.restBytes = 0;
    if (!enabled) {
        log_stream::writeLine("SHADOW CULL mode=0 requested=0");
        return 0;
    }

    // 3. Glass meshes and their shadow-glass faces.
    std::vector<std::uint64_t> glassFaces(scene.meshes.size(), 0);
    for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
        const AssetMesh& mesh = scene.meshes[m];
        for (std::uint32_t t = 0; t < mesh.triangleCount; ++t)
            glassFaces[m] += isShadowGlassFace(scene, std::uint64_t(mesh.firstTriangle) + t) ? 1 : 0;
    }
    // An instance without an entry in instanceMesh counts as not glass, which keeps the lookup in
    // range.
    auto glassMesh = [&](std::size_t i) { return i < scene_.instanceMesh.size() && glassFaces[scene_.instanceMesh[i]] > 0; };
    // A moving instance index at or past the static count means that nothing is moving. If the
    // moving instance is itself glass, culling is refused for the whole scene, since the list
    // built below leaves that instance out.
    if (scene_.top.movingInstance < scene_.staticInstances.size() && glassMesh(scene_.top.movingInstance)) {
        log_stream::writeLine("SHADOW CULL mode=0 moving_glass=1");
        return 0;
    }

    // 5. The structure serving each glass mesh: its own, or one of its glass faces only.
    std::vector<sgpu::GpuVirtualAddress> chosen(scene.meshes.size(), 0);
    // Starts at 1 for every mesh and drops to 0 where a cut-down structure is built. It is copied
    // per instance below, so that rebuilds know which addresses to look up afresh.
    std::vector<std::uint8_t> ownBlas(scene.meshes.size(), 1);
    std::uint64_t used = 0, full = 0;
    for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
        if (glassFaces[m] == 0) continue;
        const AssetMesh& mesh = scene.meshes[m];
        full += mesh.triangleCount;
        // A mesh made of glass alone gains nothing from a second structure. With 1000 faces, all
        // glass, its own structure serves; with 200 glass faces and faceCull set, a structure of
        // 600 indices is built instead.
        if (!faceCull || glassFaces[m] == mesh.triangleCount) {
            chosen[m] = scene_.blas[m]->getGPUVirtualAddress();
            used += mesh.triangleCount;
            continue;
        }
        std::vector<std::uint32_t> indices;
        indices.reserve(3 * glassFaces[m]);
        for (std::uint32_t t = 0; t < mesh.triangleCount; ++t) {
            const std::uint64_t face = std::uint64_t(mesh.firstTriangle) + t;
            if (!isShadowGlassFace(scene, face)) continue;
            // The indices are copied unchanged, because the new geometry uses the same mesh's
            // vertex range.
            indices.insert(indices.end(), &scene.indices[3 * face], &scene.indices[3 * face] + 3);
        }
        // Each cut-down mesh gets its own submission and wait, so the staging memory of one mesh
        // is released before the next one uploads.
        resetCommandList();
        ResourceRef indexBuffer = uploadBuffer(indices.data(), indices.size() * 4);
        const sgpu::GeometryDesc geometry =
            meshGeometry(scene_.vertexBuffer->getGPUVirtualAddress(), mesh, indexBuffer->getGPUVirtualAddress(),
                         static_cast<std::uint32_t>(indices.size()), true);
        const auto inputs = bottomInputs(&geometry, sgpu::AccelerationStructureBuildFlags::PreferFastTrace);
        sgpu::RaytracingAccelerationStructurePrebuildInfo pre;
        core_.device->getRaytracingAccelerationStructurePrebuildInfo(inputs, &pre);
        ResourceRef blas = createBuffer(pre.resultDataMaxSizeInBytes, sgpu::HeapType::Default,
                                        ResourceStates::RaytracingAccelerationStructure, true, "shadow cull BLAS");
        ResourceRef scratch = createBuffer(pre.scratchDataSizeInBytes, sgpu::HeapType::Default,
                                           ResourceStates::UnorderedAccess, true, "shadow cull BLAS scratch");
        sgpu::BuildRaytracingAccelerationStructureDesc build;
        build.inputs = inputs;
        build.destAccelerationStructureData = blas->getGPUVirtualAddress();
        build.scratchAccelerationStructureData = scratch->getGPUVirtualAddress();
        core_.list->buildRaytracingAccelerationStructure(&build, 0, nullptr);
        uavBarrier(blas.get());
        core_.keptAlive.push_back(std::move(scratch));
        core_.keptAlive.push_back(std::move(indexBuffer));
        // The upload and the build have to finish on the GPU before the staging buffers they read
        // are released on the next line.
        submitAndWait();
        releaseKeptResources(core_.uploadStaging);
        chosen[m] = blas->getGPUVirtualAddress();
        ownBlas[m] = 0;
        scene_.shadowScenes.cullBlas.push_back(std::move(blas));
        used += glassFaces[m];
    }

    // 6. The glass instances, the moving one left out.
    for (std::size_t i = 0; i < scene_.staticInstances.size(); ++i) {
        if (i == scene_.top.movingInstance || !glassMesh(i)) continue;
        // The pair is the instance index and the address of its structure. servedByOwnBlas is
        // pushed in step with it, so both lists share the index k used in rebuildShadowGlassScene.
        lights_.emitters.glassInstances.push_back({static_cast<std::uint32_t>(i), chosen[scene_.instanceMesh[i]]});
        scene_.shadowScenes.servedByOwnBlas.push_back(ownBlas[scene_.instanceMesh[i]]);
        if (i < lights_.emitters.dependencyFlags.size()) lights_.emitters.dependencyFlags[i] |= kGlassDependency;
    }
    if (lights_.emitters.glassInstances.empty()) {
        log_stream::writeLine("SHADOW CULL mode=2 instances=0");
        return 2;
    }
    // The instance list and the ownership flags must be complete by now, as the top level is built
    // from them. In the log line, used counts the triangles in the chosen structures and full
    // counts all triangles of the same meshes.
    rebuildShadowGlassScene();
    log_stream::writeLine("SHADOW CULL mode=1 instances=" + std::to_string(lights_.emitters.glassInstances.size()) +
                          " triangles=" + std::to_string(used) + " original_triangles=" + std::to_string(full));
    return 1;
}

// Builds a second structure for each glass mesh that also has other faces, holding just those
// other faces as effective geometry. It reads the glass instance list, so buildShadowCullScene has
// to run first.
void Renderer::buildOpaqueOccluderRest(const Asset& scene) {
    const auto start = std::chrono::steady_clock::now();
    scene_.shadowScenes.restInstances.clear();
    releaseKeptResources(scene_.shadowScenes.restBlas);
    scene_.shadowScenes.restBytes = 0;
    if (!occluderRestEnabled()) {
        log_stream::writeLine("OPAQUE OCCLUDER rest=off");
        return;
    }

    // 3. The rest of each glass mesh: its glass faces made degenerate.
    struct RestMesh {
        std::uint32_t mesh = 0;
        std::vector<std::uint32_t> indices;
        bool cutout = false;
        ResourceRef indexBuffer, blas, scratch;
        // The descriptor holds raw GPU addresses, not references, so indexBuffer has to stay alive
        // until the build has run.
        sgpu::GeometryDesc geometry{};
        std::uint64_t resultBytes = 0, scratchBytes = 0;
    };
    std::vector<RestMesh> rest;
    // Maps a mesh to its position in rest, with -1 for none. restBlas is filled in the same order
    // later, so the number indexes that list as well.
    std::vector<std::int64_t> restOfMesh(scene.meshes.size(), -1);
    std::vector<std::uint8_t> seen(scene.meshes.size(), 0);
    for (const auto& glass : lights_.emitters.glassInstances) {
        const std::uint32_t m = scene_.instanceMesh[glass.first];
        // Instances that share a mesh share one rest structure, so each mesh is handled once.
        if (seen[m]) continue;
        seen[m] = 1;
        const AssetMesh& mesh = scene.meshes[m];
        RestMesh r;
        r.mesh = m;
        r.indices.assign(scene.indices.begin() + 3 * std::uint64_t(mesh.firstTriangle),
                         scene.indices.begin() + 3 * (std::uint64_t(mesh.firstTriangle) + mesh.triangleCount));
        std::uint64_t others = 0;
        for (std::uint32_t t = 0; t < mesh.triangleCount; ++t) {
            const std::uint64_t face = std::uint64_t(mesh.firstTriangle) + t;
            // One cut-out face, glass or not, leaves the whole geometry without the opaque flag,
            // because the flag applies per geometry and not per triangle.
            if (scene.faceRecords[4 * face + 3] & kAlphaCutout) r.cutout = true;
            // Repeating the first index collapses the triangle to a point that no ray can hit: (5,
            // 6, 7) becomes (5, 5, 5). Removing the triangle would shift the numbers of those
            // after it; this way triangle t of the rest is still triangle t of the mesh.
            if (isShadowGlassFace(scene, face)) r.indices[3 * t + 1] = r.indices[3 * t + 2] = r.indices[3 * t];
            else ++others;
        }
        // A mesh of glass alone has no rest; its entry stays -1 and step 8 skips its instances.
        if (others == 0) continue;
        restOfMesh[m] = static_cast<std::int64_t>(rest.size());
        rest.push_back(std::move(r));
    }

    // 4. Indices on the GPU and the uncompacted total.
    resetCommandList();
    std::uint64_t uncompacted = 0;
    // Compaction has to be allowed at build time for the compacted size query and the compacting
    // copy to be valid. The same flags serve the size query and the build, since the buffer sizes
    // depend on them.
    const auto flags = sgpu::AccelerationStructureBuildFlags::AllowCompaction |
                       sgpu::AccelerationStructureBuildFlags::PreferFastTrace;
    for (RestMesh& r : rest) {
        r.indexBuffer = uploadBuffer(r.indices.data(), r.indices.size() * 4, "occluder rest indices");
        r.geometry = meshGeometry(scene_.vertexBuffer->getGPUVirtualAddress(), scene.meshes[r.mesh],
                                  r.indexBuffer->getGPUVirtualAddress(), static_cast<std::uint32_t>(r.indices.size()),
                                  !r.cutout);
        sgpu::RaytracingAccelerationStructurePrebuildInfo pre;
        core_.device->getRaytracingAccelerationStructurePrebuildInfo(bottomInputs(&r.geometry, flags), &pre);
        r.resultBytes = pre.resultDataMaxSizeInBytes;
        r.scratchBytes = pre.scratchDataSizeInBytes;
        uncompacted += r.resultBytes;
    }
    // The index uploads finish here, so both the early exit and the normal path may release the
    // staging memory.
    submitAndWait();

    // 5. Nothing to build, or too much.
    if (rest.empty() || uncompacted > kRestBudget) {
        releaseKeptResources(core_.uploadStaging);
        log_stream::writeLine("OPAQUE OCCLUDER rest meshes=0 candidates=" + std::to_string(rest.size()) +
                              " uncompacted_mb=" + mib(uncompacted) +
                              (uncompacted > kRestBudget ? " skipped=budget" : ""));
        return;
    }

    // 6. Builds with their compacted sizes.
    const std::uint64_t sizeBytes = 8 * rest.size();
    ResourceRef sizes = createBuffer(sizeBytes, sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true,
                                     "occluder rest compacted sizes");
    ResourceRef sizesReadback = createBuffer(sizeBytes, sgpu::HeapType::Readback, ResourceStates::CopyDest, false,
                                             "occluder rest compacted sizes readback");
    resetCommandList();
    for (std::size_t k = 0; k < rest.size(); ++k) {
        RestMesh& r = rest[k];
        r.blas = createBuffer(r.resultBytes, sgpu::HeapType::Default, ResourceStates::RaytracingAccelerationStructure,
                              true, "occluder rest BLAS");
        // Each build has its own scratch buffer, so the builds need no barriers between them and
        // may overlap on the GPU. The price is that all scratch buffers exist at once.
        r.scratch = createBuffer(r.scratchBytes, sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true,
                                 "occluder rest BLAS scratch");
        sgpu::BuildRaytracingAccelerationStructureDesc build;
        build.inputs = bottomInputs(&r.geometry, flags);
        build.destAccelerationStructureData = r.blas->getGPUVirtualAddress();
        build.scratchAccelerationStructureData = r.scratch->getGPUVirtualAddress();
        sgpu::RaytracingAccelerationStructurePostbuildInfoDesc info;
        info.infoType = sgpu::PostbuildInfoType::CompactedSize;
        info.destBuffer = sizes->getGPUVirtualAddress() + 8 * k;
        core_.list->buildRaytracingAccelerationStructure(&build, 1, &info);
    }
    // A barrier without a resource covers all unordered writes, so both the structures and their
    // sizes are complete before the sizes are copied out.
    uavBarrier(nullptr);
    transitionBarrier(sizes.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    core_.list->copyBufferRegion(sizesReadback.get(), 0, sizes.get(), 0, sizeBytes);
    submitAndWait();
    releaseKeptResources(core_.uploadStaging);
    // Scratch and indices are needed by the builds alone. Freeing them after the wait makes room
    // before the compacted copies are allocated.
    for (RestMesh& r : rest) {
        r.scratch.reset();
        r.indexBuffer.reset();
    }

    // 7. Compacted copies where they are smaller.
    std::vector<std::uint64_t> compacted(rest.size());
    void* mapped = nullptr;
    const sgpu::Range read{0, static_cast<std::size_t>(sizeBytes)};
    gpu::throwIfFailed(sizesReadback->map(0, &read, &mapped), "Occluder rest compacted size readback");
    std::memcpy(compacted.data(), mapped, sizeBytes);
    const sgpu::Range none{0, 0};
    // The empty range tells the driver that the CPU wrote nothing to the mapped memory.
    sizesReadback->unmap(0, &none);
    resetCommandList();
    std::vector<ResourceRef> copies(rest.size());
    for (std::size_t k = 0; k < rest.size(); ++k) {
        // A size of zero or one without a gain keeps the original: 1000 bytes that compact to 600
        // are copied, while 1000 that stay 1000 are not. The empty slot in copies marks that
        // choice for the loop after the wait.
        if (compacted[k] == 0 || compacted[k] >= rest[k].resultBytes) continue;
        copies[k] = createBuffer(compacted[k], sgpu::HeapType::Default, ResourceStates::RaytracingAccelerationStructure,
                                 true, "occluder rest BLAS (compacted)");
        core_.list->copyRaytracingAccelerationStructure(copies[k]->getGPUVirtualAddress(), rest[k].blas->getGPUVirtualAddress(),
                                                   sgpu::AccelerationStructureCopyMode::Compact);
    }
    uavBarrier(nullptr);
    // The copies read the original structures, so those must live until this wait is over; the
    // replaced ones are freed when rest goes out of scope.
    submitAndWait();
    for (std::size_t k = 0; k < rest.size(); ++k) {
        ResourceRef kept = copies[k] ? std::move(copies[k]) : std::move(rest[k].blas);
        scene_.shadowScenes.restBytes += kept->getDesc().width;
        scene_.shadowScenes.restBlas.push_back(std::move(kept));
    }

    // 8. The glass instances of rest meshes, with the structure they have now.
    for (const auto& glass : lights_.emitters.glassInstances) {
        const std::int64_t r = restOfMesh[scene_.instanceMesh[glass.first]];
        if (r < 0) continue;
        // The third value records the full structure the instance has right now.
        // rebuildShadowGlassScene compares it with the current one to notice a rest that no longer
        // fits its mesh.
        scene_.shadowScenes.restInstances.push_back({glass.first, scene_.shadowScenes.restBlas[r]->getGPUVirtualAddress(),
                                               instanceDescFor(glass.first).accelerationStructure});
    }
    // The top level built by buildShadowCullScene does not hold the rest instances yet, so it is
    // built once more.
    rebuildShadowGlassScene();
    log_stream::writeLine("OPAQUE OCCLUDER rest meshes=" + std::to_string(rest.size()) +
                          " instances=" + std::to_string(scene_.shadowScenes.restInstances.size()) +
                          " uncompacted_mb=" + mib(uncompacted) + " mb=" + mib(scene_.shadowScenes.restBytes) +
                          " ms=" + std::to_string(static_cast<long long>(msSince(start))));
}

void Renderer::rebuildShadowGlassScene() {
    // Studio water shadows do without this structure. The instance lists are kept, so
    // applyWaterShadowPolicy can build it again when the setting goes off.
    if (scene_.water.studioWaterShadows) {
        if (lights_.emitters.glassTlas) core_.keptAlive.push_back(std::move(lights_.emitters.glassTlas));
        return;
    }
    if (lights_.emitters.glassInstances.empty()) return;
    // An instance served by its mesh's own structure takes the one its descriptor names now:
    // a refine or a live mesh rebuild may have replaced (and freed) the one listed at the
    // shadow-cull build.
    auto structureOf = [&](std::size_t k) {
        const std::uint32_t instance = lights_.emitters.glassInstances[k].first;
        const bool own = k < scene_.shadowScenes.servedByOwnBlas.size() && scene_.shadowScenes.servedByOwnBlas[k];
        return own ? instanceDescFor(instance).accelerationStructure : lights_.emitters.glassInstances[k].second;
    };
    std::vector<RaytracingInstanceDesc> descs;
    auto describe = [&](std::uint32_t instance, std::uint64_t blas, std::uint32_t mask) {
        RaytracingInstanceDesc d = instanceDescFor(instance);
        // The mask takes the top 8 bits and the instance index the lower 24: instance 5 with mask
        // 2 gives 0x02000005.
        d.idAndMask = (mask << 24) | (instance & 0xFFFFFFu);
        d.accelerationStructure = blas;
        descs.push_back(d);
    };
    for (std::size_t k = 0; k < lights_.emitters.glassInstances.size(); ++k) {
        const std::uint32_t instance = lights_.emitters.glassInstances[k].first;
        const std::uint32_t mask = instanceDescFor(instance).instanceMask();
        // A hidden instance has mask 0 and is left out. With the occluder on, glass gets bit 0 and
        // the rest instances below get bit 1, so a ray's mask can pick either group or both;
        // otherwise the instance keeps its own mask.
        if (mask != 0) describe(instance, structureOf(k), lights_.emitters.occluder ? 1u : mask);
    }
    for (const ShadowScenes::RestInstance& r : scene_.shadowScenes.restInstances) {
        const RaytracingInstanceDesc& current = instanceDescFor(r.instance);
        // If the mesh's structure was replaced since the rest was built, the rest may show old
        // geometry, so the instance is left out until buildOpaqueOccluderRest runs again.
        if (current.instanceMask() != 0 && current.accelerationStructure == r.fullBlas)
            describe(r.instance, r.restBlas, 2);
    }
    // When every instance is hidden, one descriptor with mask 0 still gives a valid structure that
    // no ray can hit.
    if (descs.empty()) describe(lights_.emitters.glassInstances.front().first, structureOf(0), 0);

    sgpu::BuildRaytracingAccelerationStructureInputs top;
    top.type = sgpu::AccelerationStructureType::TopLevel;
    top.flags = sgpu::AccelerationStructureBuildFlags::PreferFastTrace;
    top.numDescs = static_cast<std::uint32_t>(descs.size());
    top.descsLayout = sgpu::ElementsLayout::Array;
    sgpu::RaytracingAccelerationStructurePrebuildInfo pre;
    // The size query depends on the number of descriptors and not on their contents, so it can run
    // before instanceDescs is set.
    core_.device->getRaytracingAccelerationStructurePrebuildInfo(top, &pre);
    ResourceRef tlas = createBuffer(pre.resultDataMaxSizeInBytes, sgpu::HeapType::Default,
                                    ResourceStates::RaytracingAccelerationStructure, true, "shadow glass TLAS");
    ResourceRef scratch = createBuffer(pre.scratchDataSizeInBytes, sgpu::HeapType::Default,
                                       ResourceStates::UnorderedAccess, true, "shadow glass TLAS scratch");
    resetCommandList();
    // Each instance descriptor takes 64 bytes in the layout the GPU reads.
    ResourceRef instances = uploadBuffer(descs.data(), descs.size() * 64, "shadow glass TLAS instance descs");
    top.instanceDescs = instances->getGPUVirtualAddress();
    sgpu::BuildRaytracingAccelerationStructureDesc build;
    build.inputs = top;
    build.destAccelerationStructureData = tlas->getGPUVirtualAddress();
    build.scratchAccelerationStructureData = scratch->getGPUVirtualAddress();
    core_.list->buildRaytracingAccelerationStructure(&build, 0, nullptr);
    uavBarrier(tlas.get());
    core_.keptAlive.push_back(scratch);
    core_.keptAlive.push_back(instances);
    submitAndWait();
    releaseKeptResources(core_.uploadStaging);
    // The new structure is put in place after the wait, so glassTlas does not name one whose build
    // is unfinished.
    lights_.emitters.glassTlas = std::move(tlas);
}

void Renderer::selectShadowKernels(bool transparent) {
    core_.mainKernel = loadKernel(core_.kernelFolder / (transparent ? "ray-shadow.dxil" : "ray.dxil"));
    // The secondary kernel is swapped just where one is already loaded; a null one stays null.
    if (passes_.nrdSecondary)
        passes_.nrdSecondary = loadKernel(core_.kernelFolder / (transparent ? "ray-delta-shadow.dxil" : "ray-delta.dxil"));
    // Derived kernels were built for the other kind; they load again on demand.
    for (FamilySlot& slot : core_.variants) {
        slot.pipelines.clear();
        slot.delta.reset();
        // No variant counts as selected after this, so the next request cannot match a pipeline of
        // the other kind.
        slot.key = -1;
    }
    frame_.shadow = transparent;
}

// Switching on drops the glass structure and at most queues the kernel change, which
// setWaterShadows completes later. Switching off takes effect at once: it restores the saved state
// and rebuilds the glass structure.
void Renderer::applyWaterShadowPolicy(bool studioWaterShadows) {
    if (studioWaterShadows == scene_.water.studioWaterShadows) return;
    // The flag has to be stored before the rebuild at the end, because rebuildShadowGlassScene
    // returns early while it is set.
    scene_.water.studioWaterShadows = studioWaterShadows;
    log_stream::writeLine(std::string("WATER SHADOWS viewer=") + (studioWaterShadows ? "1" : "0") +
                          " transparent_mode=" + (frame_.shadow ? "1" : "0") +
                          " allowed=" + (lights_.emitters.transparentRequest ? "1" : "0"));
    if (studioWaterShadows) {
        if (lights_.emitters.glassTlas) {
            core_.keptAlive.push_back(std::move(lights_.emitters.glassTlas));
            log_stream::writeLine("SHADOW CULL off reason=viewer-water");
        }
        // Nothing is queued if the transparent kernels already run, if they were not requested, or
        // if there is no emitter table. Otherwise the kernels are warmed up first, and the current
        // ones keep tracing meanwhile.
        if (!frame_.shadow && lights_.emitters.transparentRequest && lights_.emitters.table) {
            std::vector<std::filesystem::path> kernels = {
                gpu::kernelVariantPath(core_.kernelFolder / "ray-shadow.dxil", frame_.oct, frame_.diffuse)};
            if (passes_.nrdSecondary)
                kernels.push_back(gpu::kernelVariantPath(core_.kernelFolder / "ray-delta-shadow.dxil", frame_.oct, frame_.diffuse));
            gpu::ShaderWarmup::instance().enqueue(kernels, 2, 0);
            scene_.water.switchPending = true;
        }
        return;
    }
    // A switch that was still pending is cancelled here. In that case water.on is false and there
    // is nothing to restore.
    scene_.water.switchPending = false;
    if (scene_.water.on) {
        selectShadowKernels(false);
        lights_.emitters.shadowModeWord = scene_.water.savedShadowMode;
        lights_.emitters.transparentKernelsWord = scene_.water.savedKernelWord;
        // The header goes up after both words are back, so the GPU sees them change together with
        // the kernels.
        uploadEmitterHeader();
        scene_.water.on = false;
        restartAccumulation(false);
    }
    if (!lights_.emitters.glassInstances.empty()) rebuildShadowGlassScene();
}

void Renderer::setWaterShadows() {
    if (!scene_.water.switchPending) return;
    // At rest the switch waits until the needed kernels are warm; the pending flag stays set, so a
    // later call tries again. While navigating it goes ahead without that check.
    if (!scene_.motion.navigating) {
        if (!isKernelWarm(core_.kernelFolder / "ray-shadow.dxil")) return;
        if (passes_.nrdSecondary && !isKernelWarm(core_.kernelFolder / "ray-delta-shadow.dxil")) return;
    }
    scene_.water.switchPending = false;
    // The two words are saved before they are overwritten below; applyWaterShadowPolicy puts them
    // back when the setting goes off.
    scene_.water.savedShadowMode = lights_.emitters.shadowModeWord;
    scene_.water.savedKernelWord = lights_.emitters.transparentKernelsWord;
    selectShadowKernels(true);
    lights_.emitters.shadowModeWord = 0;
    lights_.emitters.transparentKernelsWord = 1;
    uploadEmitterHeader();
    scene_.water.on = true;
    // Samples gathered with the other kernels must not mix with the new ones, so a restart of the
    // accumulation is requested.
    scene_.motion.restartRequested = true;
    log_stream::writeLine("WATER SHADOWS switched transparent kernels on");
}

// Returns whether the hints changed, so the caller can tell if the material overrides need
// applying again.
bool Renderer::setWaterHints(WaterHints hints) {
    if (hints == scene_.water.hints) return false;
    // The material overrides take the new hints when they are applied again (live updates).
    scene_.water.hints = std::move(hints);
    return true;
}
