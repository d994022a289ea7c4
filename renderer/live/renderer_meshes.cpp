// Live mesh rebuilds: a mesh whose faces of hidden layers must leave the bottom level, or
// whose opacity no longer matches the one it was built with, gets a private BLAS; a mesh
// back to its built state gets its scene BLAS again. Instances only change the BLAS
// address in their descriptors.

#include <algorithm>
#include <string>

#include "gpu/gpu_result.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/single_mesh_blas.h"

void Renderer::rebuildLiveMeshes(const std::vector<std::uint32_t>& meshList) {
    using sgpu::ResourceStates;
    if (meshList.empty() || !live_.liveScene) return;
    LiveSceneState& s = *live_.liveScene;
    bool changed = false;
    for (const std::uint32_t m : meshList) {
        if (m >= s.meshes.size() || m >= scene_.blas.size()) continue;
        const AssetMesh range = s.meshes[m];
        if (range.triangleCount == 0) continue;
        const std::vector<std::uint32_t> records = readBufferRange(
            scene_.materialFaces.get(), 16ull * range.firstTriangle, 16ull * range.triangleCount, "Live mesh readback");
        std::vector<std::uint32_t> hiddenFaces;
        std::uint32_t nonOpaque = 0;
        for (std::uint32_t j = 0; j < range.triangleCount; ++j) {
            const std::uint32_t w = records[4 * j + 3];
            if (s.hiddenLayers.count(w & 0xFFFFu)) hiddenFaces.push_back(j);
            nonOpaque |= w & 0x40000000u;
        }
        const bool nowNonOpaque = nonOpaque != 0;
        const bool builtNonOpaque = m < s.meshHasAlpha.size() && s.meshHasAlpha[m];
        auto saved = s.filteredMeshes.find(m);
        if (hiddenFaces.empty() && nowNonOpaque == builtNonOpaque) {
            if (saved == s.filteredMeshes.end()) continue;
            // Back to the scene BLAS.
            core_.keptAlive.push_back(std::move(scene_.blas[m]));
            scene_.blas[m] = std::move(saved->second);
            s.filteredMeshes.erase(saved);
        } else {
            ResourceRef editedIndices;
            sgpu::GpuVirtualAddress indexAddress = scene_.indexBuffer->getGPUVirtualAddress() + 12ull * range.firstTriangle;
            if (!hiddenFaces.empty()) {
                // Hidden faces become degenerate triangles that no ray hits; the rest keep their order.
                std::vector<std::uint32_t> triples = readBufferRange(
                    scene_.indexBuffer.get(), 12ull * range.firstTriangle, 12ull * range.triangleCount, "Live mesh readback");
                for (const std::uint32_t j : hiddenFaces) triples[3 * j] = triples[3 * j + 1] = triples[3 * j + 2] = 0;
                resetCommandList();
                editedIndices = uploadBuffer(triples.data(), triples.size() * 4, "live BLAS indices (hidden layers)");
                submitAndWait();
                releaseKeptResources(core_.uploadStaging);
                indexAddress = editedIndices->getGPUVirtualAddress();
            }
            sgpu::GeometryDesc geometry;
            geometry.type = sgpu::GeometryType::Triangles;
            geometry.flags = nowNonOpaque ? sgpu::GeometryFlags::None : sgpu::GeometryFlags::Opaque;
            geometry.triangles.transform3x4 = 0;
            geometry.triangles.indexFormat = sgpu::Format::R32_UINT;
            geometry.triangles.vertexFormat = sgpu::Format::R32G32B32_FLOAT;
            geometry.triangles.indexCount = 3 * range.triangleCount;
            geometry.triangles.vertexCount = range.vertexCount;
            geometry.triangles.indexBuffer = indexAddress;
            geometry.triangles.vertexBuffer = {scene_.vertexBuffer->getGPUVirtualAddress() + 12ull * range.firstVertex, 12};
            const sgpu::BuildRaytracingAccelerationStructureInputs inputs = singleMeshBlasInputs(&geometry);
            sgpu::RaytracingAccelerationStructurePrebuildInfo pre;
            core_.device->getRaytracingAccelerationStructurePrebuildInfo(inputs, &pre);
            const std::string name = "live BLAS mesh " + std::to_string(m);
            ResourceRef result = createBuffer(pre.resultDataMaxSizeInBytes, sgpu::HeapType::Default,
                                              ResourceStates::RaytracingAccelerationStructure, true, name.c_str());
            const std::string scratchName = name + " scratch";
            ResourceRef scratch = createBuffer(pre.scratchDataSizeInBytes, sgpu::HeapType::Default,
                                               ResourceStates::UnorderedAccess, true, scratchName.c_str());
            resetCommandList();
            sgpu::BuildRaytracingAccelerationStructureDesc build;
            build.inputs = inputs;
            build.destAccelerationStructureData = result->getGPUVirtualAddress();
            build.scratchAccelerationStructureData = scratch->getGPUVirtualAddress();
            core_.list->buildRaytracingAccelerationStructure(&build, 0, nullptr);
            uavBarrier(result.get());
            submitAndWait();
            if (saved == s.filteredMeshes.end()) s.filteredMeshes.emplace(m, std::move(scene_.blas[m]));
            else core_.keptAlive.push_back(std::move(scene_.blas[m]));
            scene_.blas[m] = std::move(result);
        }
        if (m < core_.evicted.size()) core_.evicted[m] = 0;
        // Re-point the mesh's instances.
        const sgpu::GpuVirtualAddress address = scene_.blas[m] ? scene_.blas[m]->getGPUVirtualAddress() : 0;
        for (std::uint32_t k = s.meshInstanceStart[m]; k < s.meshInstanceStart[m + 1]; ++k) {
            const std::uint32_t i = s.meshInstances[k];
            if (i >= scene_.staticInstances.size()) continue;
            scene_.staticInstances[i].accelerationStructure = address;
            const auto it = std::lower_bound(scene_.top.dynamicIds.begin(), scene_.top.dynamicIds.end(), i);
            if (it != scene_.top.dynamicIds.end() && *it == i) scene_.top.dynamicDescs[it - scene_.top.dynamicIds.begin()].accelerationStructure = address;
            markStaticInstanceDirty(i);
        }
        changed = true;
    }
    if (!changed) return;
    if (!scene_.top.staticUpdatable) rebuildTopLevel(scene_.top.dynamicIds, scene_.top.dynamicDescs);
    else writeDynamicDescriptors();
    if (!lights_.emitters.glassInstances.empty()) rebuildShadowGlassScene();
}
