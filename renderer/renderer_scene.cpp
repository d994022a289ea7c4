// The scene build in its least form (geometry upload, one bottom-level acceleration
// structure per mesh and a top level of the instances), the per-pixel frame buffers, and
// a camera trace with the main kernel.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "gpu/gpu_result.h"
#include "app/records/lighting_settings.h"
#include "kernels/core/core_kernels.h"
#include "kernels/frame/camera_rays.h"
#include "kernels/frame/frame_contract.h"
#include "renderer/renderer.h"

using sgpu::ResourceStates;

void Renderer::createFrameBuffers() {
    const std::uint64_t pixels = static_cast<std::uint64_t>(width_) * static_cast<std::uint64_t>(height_);
    auxiliaryBuffer_.reset();
    auxiliaryBuffer_ = createBuffer((pixels + 2) * 16, sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true);
    linearImage_.reset();
    linearImage_ = createBuffer(pixels * 16, sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true);
}

void Renderer::buildScene(const Asset& asset) { buildScene(viewOf(asset)); }

void Renderer::buildScene(const SceneGeometryView& scene) {
    gpu::OperationScope scope("scene load");
    for (const SceneMesh& mesh : scene.meshes)
        if (static_cast<std::uint64_t>(mesh.firstVertex) + mesh.vertexCount > scene.positions.size() / 3 ||
            (static_cast<std::uint64_t>(mesh.firstTriangle) + mesh.triangleCount) * 3 > scene.indices.size())
            throw std::runtime_error("A mesh reaches past the scene's vertex or triangle arrays");
    for (const SceneInstance& instance : scene.instances)
        if (instance.mesh >= scene.meshes.size())
            throw std::runtime_error("An instance names a mesh the scene does not have");

    resetCommandList();
    const float noVertex[3] = {0, 0, 0};
    const std::uint32_t noIndex[3] = {0, 0, 0};
    vertexBuffer_ = uploadBuffer(scene.positions.empty() ? static_cast<const void*>(noVertex) : scene.positions.data(),
                                 scene.positions.empty() ? sizeof noVertex : scene.positions.size() * sizeof(float),
                                 "vertex positions");
    indexBuffer_ = uploadBuffer(scene.indices.empty() ? static_cast<const void*>(noIndex) : scene.indices.data(),
                                scene.indices.empty() ? sizeof noIndex : scene.indices.size() * sizeof(std::uint32_t),
                                "triangle indices");

    // One bottom level per mesh.
    blas_.assign(scene.meshes.size(), nullptr);
    meshCount_ = static_cast<std::uint32_t>(scene.meshes.size());
    for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
        const SceneMesh& mesh = scene.meshes[m];
        sgpu::GeometryDesc geometry;
        geometry.flags = sgpu::GeometryFlags::Opaque;
        geometry.triangles.vertexBuffer = {vertexBuffer_->getGPUVirtualAddress() + mesh.firstVertex * 12ull, 12};
        geometry.triangles.vertexCount = mesh.vertexCount;
        geometry.triangles.indexBuffer = indexBuffer_->getGPUVirtualAddress() + mesh.firstTriangle * 12ull;
        geometry.triangles.indexCount = mesh.triangleCount * 3;
        geometry.triangles.indexFormat = sgpu::Format::R32_UINT;
        sgpu::BuildRaytracingAccelerationStructureInputs inputs;
        inputs.type = sgpu::AccelerationStructureType::BottomLevel;
        inputs.flags = sgpu::AccelerationStructureBuildFlags::PreferFastTrace;
        inputs.numDescs = 1;
        inputs.geometryDescs = &geometry;
        sgpu::RaytracingAccelerationStructurePrebuildInfo pre;
        device_->getRaytracingAccelerationStructurePrebuildInfo(inputs, &pre);
        ResourceRef blas = createBuffer(pre.resultDataMaxSizeInBytes, sgpu::HeapType::Default,
                                        ResourceStates::RaytracingAccelerationStructure, true);
        ResourceRef scratch = createBuffer(std::max<std::uint64_t>(pre.scratchDataSizeInBytes, 256),
                                           sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true);
        sgpu::BuildRaytracingAccelerationStructureDesc build;
        build.inputs = inputs;
        build.destAccelerationStructureData = blas->getGPUVirtualAddress();
        build.scratchAccelerationStructureData = scratch->getGPUVirtualAddress();
        list_->buildRaytracingAccelerationStructure(&build, 0, nullptr);
        transient_.push_back(scratch);
        blas_[m] = blas;
    }
    uavBarrier(nullptr);

    // The top level of the instances, their mesh index replaced by its bottom level's address.
    staticInstances_.assign(scene.instances.begin(), scene.instances.end());
    instanceMesh_.clear();
    std::vector<sgpu::InstanceDesc> records(scene.instances.size());
    for (std::size_t i = 0; i < scene.instances.size(); ++i) {
        SceneInstance copy = scene.instances[i];
        instanceMesh_.push_back(static_cast<std::uint32_t>(copy.mesh));
        copy.mesh = blas_[copy.mesh]->getGPUVirtualAddress();
        std::memcpy(&records[i], &copy, sizeof copy);
    }
    hiddenInactive_.assign(scene.instances.size(), 0);
    const sgpu::InstanceDesc none{};
    instanceBuffer_ = uploadBuffer(records.empty() ? static_cast<const void*>(&none) : records.data(),
                                   std::max<std::size_t>(records.size(), 1) * sizeof(sgpu::InstanceDesc),
                                   "instance descriptions");
    sgpu::BuildRaytracingAccelerationStructureInputs top;
    top.type = sgpu::AccelerationStructureType::TopLevel;
    top.numDescs = static_cast<std::uint32_t>(records.size());
    top.instanceDescs = instanceBuffer_->getGPUVirtualAddress();
    sgpu::RaytracingAccelerationStructurePrebuildInfo pre;
    device_->getRaytracingAccelerationStructurePrebuildInfo(top, &pre);
    tlas_ = createBuffer(std::max<std::uint64_t>(pre.resultDataMaxSizeInBytes, 256), sgpu::HeapType::Default,
                         ResourceStates::RaytracingAccelerationStructure, true, "static TLAS");
    tlasScratch_ = createBuffer(std::max<std::uint64_t>(pre.scratchDataSizeInBytes, 256), sgpu::HeapType::Default,
                                ResourceStates::UnorderedAccess, true, "static TLAS scratch");
    sgpu::BuildRaytracingAccelerationStructureDesc build;
    build.inputs = top;
    build.destAccelerationStructureData = tlas_->getGPUVirtualAddress();
    build.scratchAccelerationStructureData = tlasScratch_->getGPUVirtualAddress();
    list_->buildRaytracingAccelerationStructure(&build, 0, nullptr);

    retireTransientResources();
    submitAndWait();
    releaseKeptResources(uploadStaging_);

    createFrameBuffers();
    frameConstantsBuffer_ = createBuffer(1024, sgpu::HeapType::Upload, ResourceStates::GenericRead, false,
                                         "frame constants");
    environmentBuffer_ = createBuffer(1024, sgpu::HeapType::Upload, ResourceStates::GenericRead, false,
                                      "frame environment");
    imageConstantsBuffer_ = createBuffer(256, sgpu::HeapType::Upload, ResourceStates::GenericRead, false,
                                         "image constants");
}

ResourceRef Renderer::readbackBuffer(std::uint64_t size) {
    return createBuffer(size, sgpu::HeapType::Readback, ResourceStates::CopyDest, false);
}

std::vector<TracePixel> Renderer::traceCamera(const TraceCamera& camera) {
    using namespace frame_contract;
    // A single sample through the pixel centres, on the frame contract.
    FrameConstants c{};
    camera_rays::V3 forward = camera_rays::normalize({camera.forward[0], camera.forward[1], camera.forward[2]});
    camera_rays::V3 right = camera_rays::normalize(camera_rays::cross(forward, {camera.up[0], camera.up[1], camera.up[2]}));
    camera_rays::V3 up = camera_rays::cross(right, forward);
    const float aspect = static_cast<float>(width_) / static_cast<float>(height_);
    const float lensScale = std::tan(camera.verticalFovDegrees * 3.14159265358979f / 360.0f) * aspect;
    const float eye[3] = {camera.position[0], camera.position[1], camera.position[2]};
    std::memcpy(c.camera.eye, eye, sizeof eye);
    std::memcpy(c.camera.forward, &forward, 12);
    std::memcpy(c.camera.right, &right, 12);
    std::memcpy(c.camera.up, &up, 12);
    c.camera.lensScale = lensScale;
    c.camera.aspect = aspect;
    c.camera.width = static_cast<std::uint32_t>(width_);
    c.camera.height = static_cast<std::uint32_t>(height_);
    c.sampleCount = 1;
    c.frameIndex = 1;
    c.cursorPixel = kNoCursorPixel;
    c.selectionId = kNoSelection;
    updateConstantBuffer(frameConstantsBuffer_.get(), &c, sizeof c);

    // The environment: default settings words with the sun along the camera's light direction.
    float environment[kFrameEnvironmentBytes / 4] = {};
    const LightingSettings defaults;
    std::memcpy(environment, defaults.words.data(), kEnvironmentSettingsWords * 4);
    environment[kEnvironmentHorizontalTiltSlot] = 0;
    camera_rays::V3 sun = camera_rays::normalize({camera.lightDirection[0], camera.lightDirection[1], camera.lightDirection[2]});
    environment[4] = std::atan2(sun.y, sun.x) * 57.29578f;
    environment[5] = std::asin(std::clamp(sun.z, -1.0f, 1.0f)) * 57.29578f;
    updateConstantBuffer(environmentBuffer_.get(), environment, sizeof environment);

    const std::uint64_t bytes = static_cast<std::uint64_t>(width_) * static_cast<std::uint64_t>(height_) * 16;
    ResourceRef readback = readbackBuffer(bytes);
    resetCommandList();
    sgpu::DescriptorHeap* heaps[] = {heap_.get()};
    list_->setDescriptorHeaps(1, heaps);
    list_->setComputeRootSignature(rootSignature_.get());
    list_->setPipelineState(mainKernel_.get());
    list_->setComputeRootDescriptorTable(kRootHeapTable, heap_->getGPUDescriptorHandleForHeapStart());
    list_->setComputeRootShaderResourceView(kRootStaticTlas, tlas_->getGPUVirtualAddress());
    list_->setComputeRootConstantBufferView(kRootFrameConstants, frameConstantsBuffer_->getGPUVirtualAddress());
    list_->setComputeRootConstantBufferView(kRootFrameEnvironment, environmentBuffer_->getGPUVirtualAddress());
    list_->setComputeRootUnorderedAccessView(kRootLinearImage, linearImage_->getGPUVirtualAddress());
    list_->setComputeRootUnorderedAccessView(kRootHitRecords, auxiliaryBuffer_->getGPUVirtualAddress());
    list_->dispatch(traceGroups(c.camera.width), traceGroups(c.camera.height), 1);
    recordTonemap();
    transitionBarrier(auxiliaryBuffer_.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    list_->copyBufferRegion(readback.get(), 0, auxiliaryBuffer_.get(), 0, bytes);
    transitionBarrier(auxiliaryBuffer_.get(), ResourceStates::CopySource, ResourceStates::UnorderedAccess);
    keptAlive_.push_back(readback);
    submitAndWait();

    std::vector<HitRecord> records(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
    void* mapped = nullptr;
    gpu::throwIfFailed(readback->map(0, nullptr, &mapped), "Map readback");
    std::memcpy(records.data(), mapped, bytes);
    readback->unmap(0, nullptr);
    std::vector<TracePixel> pixels(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Distances come along the pinhole direction g; the pixel keeps the distance along the unit ray.
        const float x = (static_cast<float>(i % width_) + 0.5f) / width_ * 2 - 1;
        const float y = (static_cast<float>(i / width_) + 0.5f) / height_ * 2 - 1;
        const float g = camera_rays::length(camera_rays::pinholeDirection(forward, right, up, lensScale, aspect, x, y));
        pixels[i] = {records[i].distance < 0 ? -1.0f : records[i].distance * g, records[i].instance,
                     records[i].primitive, records[i].word};
    }
    return pixels;
}

// The linear image tone-mapped into the ray output image.
void Renderer::recordTonemap() {
    core_kernels::ImageConstants image;
    image.width = static_cast<std::uint32_t>(width_);
    image.height = static_cast<std::uint32_t>(height_);
    updateConstantBuffer(imageConstantsBuffer_.get(), &image, sizeof image);
    uavBarrier(linearImage_.get());
    list_->setPipelineState(tonemapKernel_.get());
    list_->setComputeRootShaderResourceView(core_kernels::kImageInputParameter, linearImage_->getGPUVirtualAddress());
    list_->setComputeRootConstantBufferView(core_kernels::kConstantsParameter, imageConstantsBuffer_->getGPUVirtualAddress());
    const std::uint32_t g = core_kernels::kImageGroup;
    list_->dispatch((image.width + g - 1) / g, (image.height + g - 1) / g, 1);
}

std::vector<std::uint8_t> Renderer::readRayOutput() {
    const sgpu::ResourceDesc desc = rayOutput_->getDesc();
    sgpu::PlacedSubresourceFootprint footprint;
    std::uint32_t rows = 0;
    std::uint64_t rowSize = 0, total = 0;
    device_->getCopyableFootprints(desc, 0, 1, 0, &footprint, &rows, &rowSize, &total);
    ResourceRef readback = readbackBuffer(total);
    resetCommandList();
    transitionBarrier(rayOutput_.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    sgpu::TextureCopyLocation dest;
    dest.resource = readback.get();
    dest.type = sgpu::TextureCopyType::PlacedFootprint;
    dest.placedFootprint = footprint;
    sgpu::TextureCopyLocation source;
    source.resource = rayOutput_.get();
    list_->copyTextureRegion(&dest, 0, 0, 0, &source, nullptr);
    transitionBarrier(rayOutput_.get(), ResourceStates::CopySource, ResourceStates::UnorderedAccess);
    keptAlive_.push_back(readback);
    submitAndWait();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(rowSize) * rows);
    void* mapped = nullptr;
    gpu::throwIfFailed(readback->map(0, nullptr, &mapped), "Map readback");
    for (std::uint32_t r = 0; r < rows; ++r)
        std::memcpy(pixels.data() + r * rowSize, static_cast<std::uint8_t*>(mapped) + footprint.offset +
                                                     static_cast<std::uint64_t>(r) * footprint.footprint.rowPitch,
                    rowSize);
    readback->unmap(0, nullptr);
    return pixels;
}
