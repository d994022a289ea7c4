// Bottom levels of streamed meshes: one structure per mesh over its range of the stream's
// vertex and index buffers, built in groups of at most 64 builds and 256 MiB of results and
// scratch per submission, each group compacted right after it ran.

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "gpu/gpu_result.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/stream_ops.h"
#include "renderer/scene_build/switches.h"

namespace {

using sgpu::ResourceStates;

// Turns a list of mesh numbers into bottom-level structures, recording builds into a shared
// command list and running them in groups. Each mesh goes through the same two helpers that
// describe its geometry and build inputs, so the early size check and the real build ask the
// device the same question. A flush submits the group, waits, frees its scratch and, with
// compaction on, reads the compacted sizes back and swaps in smaller copies. Structure addresses
// are therefore final only when the build call returns, and callers must read them after that.
constexpr std::uint64_t kGroupBytes = 0x10000000;  // 256 MiB
constexpr std::uint32_t kGroupBuilds = 64;
constexpr std::uint64_t kStructureLimit = 1ull << 32;

// The vertex address is that of the mesh's own first vertex, so index 0 in its triangles means
// that vertex and not the first one of the shared buffer.
sgpu::GeometryDesc triangles(sgpu::GpuVirtualAddress vertices, std::uint32_t vertexCount, sgpu::GpuVirtualAddress indices,
                             std::uint32_t faceCount, bool opaque) {
    sgpu::GeometryDesc g;
    g.flags = opaque ? sgpu::GeometryFlags::Opaque : sgpu::GeometryFlags::None;
    g.triangles.indexFormat = sgpu::Format::R32_UINT;
    g.triangles.indexCount = faceCount * 3;
    g.triangles.indexBuffer = indices;
    g.triangles.vertexFormat = sgpu::Format::R32G32B32_FLOAT;
    g.triangles.vertexCount = vertexCount;
    // The stride of 12 bytes is three packed floats, matching the vertex format above.
    g.triangles.vertexBuffer = {vertices, 12};
    return g;
}

// Keeps the geometry pointer, not a copy, so the description passed in must outlive every use of
// the returned inputs.
sgpu::BuildRaytracingAccelerationStructureInputs bottomInputs(const sgpu::GeometryDesc* geometry, bool compaction) {
    sgpu::BuildRaytracingAccelerationStructureInputs in;
    in.type = sgpu::AccelerationStructureType::BottomLevel;
    in.flags = sgpu::AccelerationStructureBuildFlags::PreferFastTrace;
    // The flag has to be set at build time, or the compacting copy made later is not allowed. It
    // can also change the sizes the device reports, which is why the size check passes the same
    // switch.
    if (compaction) in.flags = in.flags | sgpu::AccelerationStructureBuildFlags::AllowCompaction;
    in.numDescs = 1;
    in.descsLayout = sgpu::ElementsLayout::Array;
    in.geometryDescs = geometry;
    return in;
}

// Both sizes must be strictly below 4 GiB; exactly 1 << 32 bytes is refused. The shift by 20 turns
// bytes into MB for the message, so 5 GiB reads as 5120.
void refuseSize(std::uint32_t faceCount, const sgpu::RaytracingAccelerationStructurePrebuildInfo& pre) {
    if (pre.resultDataMaxSizeInBytes < kStructureLimit && pre.scratchDataSizeInBytes < kStructureLimit) return;
    throw std::runtime_error("This scene is larger than the graphics API allows: one mesh has " + std::to_string(faceCount) +
                             " triangles, and its ray-tracing structure would need " +
                             std::to_string(pre.resultDataMaxSizeInBytes >> 20) +
                             " MB in one GPU buffer (at most 4 GB). Split that mesh in 3ds Max or Blender (or lower its "
                             "displacement / subdivision detail) and update the scene.");
}

}  // namespace

// Lets a mesh be refused from its counts alone, before any buffer is made for it. The addresses
// are zero because just the sizes are asked for and nothing is built.
void StreamSceneOps::checkBlasSize(Renderer& r, std::uint32_t vertexCount, std::uint32_t faceCount, bool opaque) {
    const sgpu::GeometryDesc g = triangles(0, vertexCount, 0, faceCount, opaque);
    const auto in = bottomInputs(&g, blasCompactionEnabled());
    sgpu::RaytracingAccelerationStructurePrebuildInfo pre;
    r.core_.device->getRaytracingAccelerationStructurePrebuildInfo(in, &pre);
    refuseSize(faceCount, pre);
}

void StreamSceneOps::buildBlas(Renderer& r, const std::vector<std::uint32_t>& meshes) {
    if (meshes.empty()) return;
    StreamSceneState& s = *r.stream_.state;
    const StreamGeometry& g = *r.stream_.geometry;
    // 1-2.
    const bool compaction = blasCompactionEnabled();
    if (compaction && !s.compactedSizes) {
        // 512 bytes hold 64 sizes of 8 bytes, exactly one full group. Raising kGroupBuilds needs
        // both of these buffers enlarged with it.
        s.compactedSizes = r.createBuffer(512, sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true,
                                          "BLAS compacted sizes (stream)");
        s.compactedSizesReadback = r.createBuffer(512, sgpu::HeapType::Readback, ResourceStates::CopyDest, false,
                                                  "BLAS compacted sizes readback (stream)");
    }
    std::vector<ResourceRef> scratch;
    std::vector<std::uint32_t> group;
    std::uint32_t builds = 0;
    std::uint64_t resultTotal = 0, scratchTotal = 0;

    // Needs two submissions: the first brings the sizes to the CPU, which must know them before it
    // can create the smaller buffers, and the second makes the copies. Entry i of the sizes
    // belongs to group[i], the order in which the builds were recorded.
    auto compact = [&] {
        const std::size_t n = group.size();
        r.resetCommandList();
        r.transitionBarrier(s.compactedSizes.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
        r.core_.list->copyBufferRegion(s.compactedSizesReadback.get(), 0, s.compactedSizes.get(), 0, 8 * n);
        r.transitionBarrier(s.compactedSizes.get(), ResourceStates::CopySource, ResourceStates::UnorderedAccess);
        r.submitAndWait();
        std::vector<std::uint64_t> sizes(n);
        void* mapped = nullptr;
        const sgpu::Range read{0, 8 * n};
        gpu::throwIfFailed(s.compactedSizesReadback->map(0, &read, &mapped), "BLAS compacted size readback");
        std::memcpy(sizes.data(), mapped, 8 * n);
        // The empty range says that the CPU wrote nothing to the mapped memory.
        const sgpu::Range none{0, 0};
        s.compactedSizesReadback->unmap(0, &none);
        r.resetCommandList();
        std::vector<ResourceRef> copies(n);
        for (std::size_t i = 0; i < n; ++i) {
            const ResourceRef& blas = r.scene_.blas[group[i]];
            // A mesh with no reported size, or one that would not shrink, keeps its first
            // structure; its entry in copies stays null and the loop below skips the swap.
            if (sizes[i] == 0 || sizes[i] >= blas->getDesc().width) continue;
            const std::string name = "BLAS mesh " + std::to_string(group[i]) + " (compacted)";
            copies[i] = r.createBuffer(sizes[i], sgpu::HeapType::Default, ResourceStates::RaytracingAccelerationStructure,
                                       true, name.c_str());
            r.core_.list->copyRaytracingAccelerationStructure(copies[i]->getGPUVirtualAddress(), blas->getGPUVirtualAddress(),
                                                              sgpu::AccelerationStructureCopyMode::Compact);
        }
        r.uavBarrier(nullptr);
        r.submitAndWait();
        // The swap waits until the copies have run, because it drops the larger structures they
        // read from.
        for (std::size_t i = 0; i < n; ++i) {
            ResourceRef& blas = r.scene_.blas[group[i]];
            if (copies[i]) blas = std::move(copies[i]);
            s.stats.blasAfterBytes += blas->getDesc().width;
        }
        group.clear();
    };
    // Leaves no command list open for recording, so whoever records next has to reset it first.
    // Scratch is freed after the wait, since the GPU uses it until the builds end.
    auto flush = [&] {
        r.uavBarrier(nullptr);
        r.submitAndWait();
        scratch.clear();
        builds = 0;
        resultTotal = scratchTotal = 0;
        if (compaction && !group.empty()) compact();
    };

    // 3.
    for (const std::uint32_t mesh : meshes) {
        // Opens the list for the first build of a group; a count of zero means that nothing is
        // recorded yet.
        if (builds == 0) r.resetCommandList();
        const AssetMesh& range = r.scene_.build.meshRecords[mesh];
        // A vertex is three floats and a triangle three 32-bit indices, 12 bytes either way:
        // firstVertex 1000 starts 12000 bytes into the positions. The 12ull keeps the product in
        // 64 bits for ranges far into the buffers.
        const sgpu::GeometryDesc geometry =
            triangles(g.slots[kStreamPositions].resource->getGPUVirtualAddress() + 12ull * range.firstVertex,
                      range.vertexCount,
                      g.slots[kStreamIndices].resource->getGPUVirtualAddress() + 12ull * range.firstTriangle,
                      range.triangleCount, r.scene_.blasBook.opaque[mesh] != 0);
        const auto in = bottomInputs(&geometry, compaction);
        sgpu::RaytracingAccelerationStructurePrebuildInfo pre;
        r.core_.device->getRaytracingAccelerationStructurePrebuildInfo(in, &pre);
        refuseSize(range.triangleCount, pre);
        // Scratch is tested before recording: with 200 MiB gathered, a mesh needing 100 MiB first
        // flushes the group. A mesh needing 300 MiB by itself passes when the group is empty, and
        // the test at the end of the loop then submits it alone.
        if (builds > 0 && scratchTotal + pre.scratchDataSizeInBytes > kGroupBytes) {
            flush();
            r.resetCommandList();
        }
        const std::string name = "BLAS mesh " + std::to_string(mesh);
        ResourceRef& blas = r.scene_.blas[mesh];
        // A structure being replaced is parked instead of destroyed, as earlier work may still
        // refer to it.
        if (blas) r.core_.keptAlive.push_back(std::move(blas));
        blas = r.createBuffer(pre.resultDataMaxSizeInBytes, sgpu::HeapType::Default,
                              ResourceStates::RaytracingAccelerationStructure, true, name.c_str());
        const std::string scratchName = name + " scratch";
        // Every build has its own scratch and its own result, so the builds of a group need no
        // barriers between them.
        scratch.push_back(r.createBuffer(pre.scratchDataSizeInBytes, sgpu::HeapType::Default,
                                         ResourceStates::UnorderedAccess, true, scratchName.c_str()));
        sgpu::BuildRaytracingAccelerationStructureDesc build;
        build.inputs = in;
        build.destAccelerationStructureData = blas->getGPUVirtualAddress();
        build.scratchAccelerationStructureData = scratch.back()->getGPUVirtualAddress();
        if (compaction) {
            sgpu::RaytracingAccelerationStructurePostbuildInfoDesc info;
            info.infoType = sgpu::PostbuildInfoType::CompactedSize;
            // The group's length is read before the mesh is added, so the third mesh writes its
            // size at byte 16.
            info.destBuffer = s.compactedSizes->getGPUVirtualAddress() + 8ull * group.size();
            r.core_.list->buildRaytracingAccelerationStructure(&build, 1, &info);
            group.push_back(mesh);
        } else {
            r.core_.list->buildRaytracingAccelerationStructure(&build, 0, nullptr);
            // Without compaction the built size is final, so it counts as the size after as well
            // as before.
            s.stats.blasAfterBytes += pre.resultDataMaxSizeInBytes;
        }
        s.stats.blasBeforeBytes += pre.resultDataMaxSizeInBytes;
        resultTotal += pre.resultDataMaxSizeInBytes;
        scratchTotal += pre.scratchDataSizeInBytes;
        ++builds;
        if (builds >= kGroupBuilds || resultTotal >= kGroupBytes || scratchTotal >= kGroupBytes) flush();
    }
    // 4.
    if (builds > 0) flush();
    // 5. The hand-off's table of the structures as built.
    for (const std::uint32_t mesh : meshes) r.scene_.blasBook.snapshot[mesh] = r.scene_.blas[mesh].get();
}
