// The scene build in its least form (geometry upload, one bottom-level acceleration
// structure per mesh and a top level of the instances), the per-pixel frame buffers, and
// the readbacks of the frame's images.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "gpu/gpu_result.h"
#include "app/records/lighting_settings.h"
#include "kernels/core/core_kernels.h"
#include "kernels/frame/frame_contract.h"
#include "renderer/renderer.h"

using sgpu::ResourceStates;

void Renderer::createFrameBuffers() {
    const std::uint64_t pixels = static_cast<std::uint64_t>(width_) * static_cast<std::uint64_t>(height_);
    // The old buffer is let go before the new one is made, so this reference does not hold both in
    // memory at once. The GPU must be done with the old one, which buildScene ensures by waiting
    // first.
    auxiliaryBuffer_.reset();
    // One 16-byte record per pixel and two more at the end. readHitRecords copies from the start
    // and leaves those two out.
    auxiliaryBuffer_ = createBuffer((pixels + 2) * 16, sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true);
    linearImage_.reset();
    linearImage_ = createBuffer(pixels * 16, sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true);
}

void Renderer::buildScene(const Asset& asset) { buildScene(viewOf(asset)); }

// Everything up to the wait is recorded on one command list: uploads, bottom levels, then the top
// level that refers to them. The range checks come first, so a scene they reject throws before any
// buffer or instance list of the current scene is replaced.
void Renderer::buildScene(const SceneGeometryView& scene) {
    gpu::OperationScope scope("scene load");
    // The sums are widened to 64 bits so that large 32-bit offsets cannot wrap and pass. Positions
    // hold three floats per vertex: with 21 floats there are 7 vertices, and a mesh of 4 vertices
    // starting at vertex 4 ends at 8 and is refused.
    for (const SceneMesh& mesh : scene.meshes)
        if (static_cast<std::uint64_t>(mesh.firstVertex) + mesh.vertexCount > scene.positions.size() / 3 ||
            (static_cast<std::uint64_t>(mesh.firstTriangle) + mesh.triangleCount) * 3 > scene.indices.size())
            throw std::runtime_error("A mesh reaches past the scene's vertex or triangle arrays");
    // The mesh index is used below to look up blas_ without another check.
    for (const SceneInstance& instance : scene.instances)
        if (instance.mesh >= scene.meshes.size())
            throw std::runtime_error("An instance names a mesh the scene does not have");

    resetCommandList();
    // An empty scene uploads one zero vertex and three zero indices instead, so neither buffer is
    // created with a size of zero.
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
        // The address is moved to the mesh's first vertex, so the mesh's indices count from there
        // and not from the start of the scene. A vertex is 12 bytes, so firstVertex 100 starts
        // 1200 bytes in; the ull suffix makes the product 64-bit.
        geometry.triangles.vertexBuffer = {vertexBuffer_->getGPUVirtualAddress() + mesh.firstVertex * 12ull, 12};
        geometry.triangles.vertexCount = mesh.vertexCount;
        geometry.triangles.indexBuffer = indexBuffer_->getGPUVirtualAddress() + mesh.firstTriangle * 12ull;
        geometry.triangles.indexCount = mesh.triangleCount * 3;
        geometry.triangles.indexFormat = sgpu::Format::R32_UINT;
        sgpu::BuildRaytracingAccelerationStructureInputs inputs;
        inputs.type = sgpu::AccelerationStructureType::BottomLevel;
        inputs.flags = sgpu::AccelerationStructureBuildFlags::PreferFastTrace;
        inputs.numDescs = 1;
        // This points at a local of the loop body, which has to stay alive until the build has
        // been recorded below.
        inputs.geometryDescs = &geometry;
        sgpu::RaytracingAccelerationStructurePrebuildInfo pre;
        device_->getRaytracingAccelerationStructurePrebuildInfo(inputs, &pre);
        ResourceRef blas = createBuffer(pre.resultDataMaxSizeInBytes, sgpu::HeapType::Default,
                                        ResourceStates::RaytracingAccelerationStructure, true);
        // Each mesh has its own scratch buffer, so the builds share no memory and need no barrier
        // between them. It goes into transient_ because the GPU uses it only when the list runs,
        // long after this loop pass ends.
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
    // The top-level build reads the bottom levels, so their writes must be finished first. One
    // barrier without a named resource covers them all.
    uavBarrier(nullptr);

    // The top level of the instances, their mesh index replaced by its bottom level's address.
    staticInstances_.assign(scene.instances.begin(), scene.instances.end());
    // The scene's mesh index is kept here because the uploaded record has an address in its place.
    // rebuildTopLevel uses this list to find the bottom level again.
    instanceMesh_.clear();
    std::vector<sgpu::InstanceDesc> records(scene.instances.size());
    for (std::size_t i = 0; i < scene.instances.size(); ++i) {
        SceneInstance copy = scene.instances[i];
        instanceMesh_.push_back(static_cast<std::uint32_t>(copy.mesh));
        copy.mesh = blas_[copy.mesh]->getGPUVirtualAddress();
        // The bytes are copied as they are, so SceneInstance must have the layout of
        // sgpu::InstanceDesc, with mesh lying where the acceleration structure address belongs. A
        // change to either type has to keep them matched.
        std::memcpy(&records[i], &copy, sizeof copy);
    }
    hiddenInactive_.assign(scene.instances.size(), 0);
    // Without instances one zeroed record is uploaded to give the buffer a size, but numDescs
    // stays 0, so the top level is built empty and the record is not read.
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
    // The staging buffers may go only after the wait, since the recorded copies read from them
    // while the list runs.
    releaseKeptResources(uploadStaging_);
    // Column 3 of the transform is the translation, taken as the moving instance's starting
    // position. If the index is past the last instance, movingBase_ keeps its former value.
    if (movingInstance_ < staticInstances_.size())
        for (int k = 0; k < 3; ++k) movingBase_[k] = staticInstances_[movingInstance_].transform[k][3];

    createFrameBuffers();
    frameConstantsBuffer_ = createBuffer(1024, sgpu::HeapType::Upload, ResourceStates::GenericRead, false,
                                         "frame constants");
    environmentBuffer_ = createBuffer(1024, sgpu::HeapType::Upload, ResourceStates::GenericRead, false,
                                      "frame environment");
    imageConstantsBuffer_ = createBuffer(256, sgpu::HeapType::Upload, ResourceStates::GenericRead, false,
                                         "image constants");
    buildLightAndEmitterPieces(scene);
}

// The top level again from the current instance records, on the frame's command list; the
// old structure stays alive until the list has run.
void Renderer::rebuildTopLevel() {
    // Transforms and other fields come from staticInstances_ as it stands now, while the bottom
    // levels are reused. Changes to an instance therefore show up here, but changed vertices or
    // triangles need buildScene.
    std::vector<sgpu::InstanceDesc> records(staticInstances_.size());
    for (std::size_t i = 0; i < staticInstances_.size(); ++i) {
        SceneInstance copy = staticInstances_[i];
        copy.mesh = blas_[instanceMesh_[i]]->getGPUVirtualAddress();
        std::memcpy(&records[i], &copy, sizeof copy);
    }
    // With no instances the empty top level from buildScene stays in use. The return comes before
    // anything is retired or replaced.
    if (records.empty()) return;
    // These references must be taken before the members are assigned below; otherwise the last
    // reference could drop while the GPU still needs the old buffers.
    transient_.push_back(instanceBuffer_);
    transient_.push_back(tlas_);
    instanceBuffer_ = uploadBuffer(records.data(), records.size() * sizeof(sgpu::InstanceDesc), "instance descriptions");
    sgpu::BuildRaytracingAccelerationStructureInputs top;
    top.type = sgpu::AccelerationStructureType::TopLevel;
    top.numDescs = static_cast<std::uint32_t>(records.size());
    top.instanceDescs = instanceBuffer_->getGPUVirtualAddress();
    sgpu::RaytracingAccelerationStructurePrebuildInfo pre;
    device_->getRaytracingAccelerationStructurePrebuildInfo(top, &pre);
    tlas_ = createBuffer(std::max<std::uint64_t>(pre.resultDataMaxSizeInBytes, 256), sgpu::HeapType::Default,
                         ResourceStates::RaytracingAccelerationStructure, true, "static TLAS (rebuilt)");
    if (tlasScratch_->getDesc().width < pre.scratchDataSizeInBytes)
        tlasScratch_ = createBuffer(pre.scratchDataSizeInBytes, sgpu::HeapType::Default, ResourceStates::UnorderedAccess,
                                    true, "static TLAS scratch");
    sgpu::BuildRaytracingAccelerationStructureDesc build;
    build.inputs = top;
    build.destAccelerationStructureData = tlas_->getGPUVirtualAddress();
    build.scratchAccelerationStructureData = tlasScratch_->getGPUVirtualAddress();
    list_->buildRaytracingAccelerationStructure(&build, 0, nullptr);
    // Later work on the same list traces against this structure, so it has to wait for the build.
    // buildScene needs no such barrier because it submits and waits.
    uavBarrier(tlas_.get());
    retireTransientResources();
}

// A readback heap resource stays in the CopyDest state for its whole life, which is why the
// callers put barriers on the copy source only.
ResourceRef Renderer::readbackBuffer(std::uint64_t size) {
    return createBuffer(size, sgpu::HeapType::Readback, ResourceStates::CopyDest, false);
}

namespace {

// Call this only after submitAndWait, or the copy may not have run yet. The callers size their
// buffers at 16 bytes per record, so T must be a plain 16-byte type.
template <typename T>
std::vector<T> mapped(const ResourceRef& readback, std::size_t count) {
    std::vector<T> out(count);
    void* data = nullptr;
    gpu::throwIfFailed(readback->map(0, nullptr, &data), "Map readback");
    std::memcpy(out.data(), data, count * sizeof(T));
    readback->unmap(0, nullptr);
    return out;
}

}  // namespace

std::vector<frame_contract::LinearPixel> Renderer::readLinearImage() {
    // The count follows the trace size, not the window size that readLinearPixels uses. A 960 by
    // 540 trace in a 1920 by 1080 renderer gives 518,400 records, packed at the trace width.
    const std::size_t count = static_cast<std::size_t>(frame_.quality.traceWidth) * frame_.quality.traceHeight;
    ResourceRef readback = readbackBuffer(count * 16);
    resetCommandList();
    transitionBarrier(linearImage_.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    list_->copyBufferRegion(readback.get(), 0, linearImage_.get(), 0, count * 16);
    transitionBarrier(linearImage_.get(), ResourceStates::CopySource, ResourceStates::UnorderedAccess);
    keptAlive_.push_back(readback);
    submitAndWait();
    return mapped<frame_contract::LinearPixel>(readback, count);
}

std::vector<frame_contract::HitRecord> Renderer::readHitRecords() {
    const std::size_t count = static_cast<std::size_t>(frame_.quality.traceWidth) * frame_.quality.traceHeight;
    ResourceRef readback = readbackBuffer(count * 16);
    resetCommandList();
    transitionBarrier(auxiliaryBuffer_.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    list_->copyBufferRegion(readback.get(), 0, auxiliaryBuffer_.get(), 0, count * 16);
    // The buffer goes back to UnorderedAccess, the state that the next readback's first barrier
    // names as its starting point.
    transitionBarrier(auxiliaryBuffer_.get(), ResourceStates::CopySource, ResourceStates::UnorderedAccess);
    keptAlive_.push_back(readback);
    submitAndWait();
    return mapped<frame_contract::HitRecord>(readback, count);
}

// The linear image tone-mapped into the ray output image (the least post stage).
void Renderer::recordTonemap() {
    core_kernels::ImageConstants image;
    // A trace size of zero means none has been set, and the full render size is used.
    image.width = frame_.quality.traceWidth ? frame_.quality.traceWidth : static_cast<std::uint32_t>(width_);
    image.height = frame_.quality.traceHeight ? frame_.quality.traceHeight : static_cast<std::uint32_t>(height_);
    updateConstantBuffer(imageConstantsBuffer_.get(), &image, sizeof image);
    // Writes to the linear image recorded earlier on this list must be finished before the kernel
    // reads it.
    uavBarrier(linearImage_.get());
    // The order matters: the heap is bound before the table that points into it, and the root
    // signature before its arguments, because setting a new signature drops those already bound.
    sgpu::DescriptorHeap* heaps[] = {heap_.get()};
    list_->setDescriptorHeaps(1, heaps);
    list_->setComputeRootSignature(rootSignature_.get());
    list_->setComputeRootDescriptorTable(core_kernels::kTableAParameter, heap_->getGPUDescriptorHandleForHeapStart());
    list_->setPipelineState(tonemapKernel_.get());
    list_->setComputeRootShaderResourceView(core_kernels::kImageInputParameter, linearImage_->getGPUVirtualAddress());
    list_->setComputeRootConstantBufferView(core_kernels::kConstantsParameter, imageConstantsBuffer_->getGPUVirtualAddress());
    const std::uint32_t g = core_kernels::kImageGroup;
    // Rounding up covers the partial group at the right and bottom edges: with a group of 8, a
    // width of 1921 needs 241 groups, where plain division would give 240 and miss the last
    // column.
    dispatchLogged(tonemapKernel_.get(), (image.width + g - 1) / g, (image.height + g - 1) / g, 1);
}

std::vector<std::uint8_t> Renderer::readRayOutput() {
    const sgpu::ResourceDesc desc = rayOutput_->getDesc();
    sgpu::PlacedSubresourceFootprint footprint;
    std::uint32_t rows = 0;
    std::uint64_t rowSize = 0, total = 0;
    // The device decides the row pitch of the copy, which can be wider than the pixels in a row.
    // total includes that padding, so it sizes the readback buffer but not the result.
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
    // Rows are copied one at a time to drop the padding. With 400 bytes of pixels and a pitch of
    // 512, row 2 is read 1024 bytes past the footprint's offset and written at byte 800.
    for (std::uint32_t r = 0; r < rows; ++r)
        std::memcpy(pixels.data() + r * rowSize, static_cast<std::uint8_t*>(mapped) + footprint.offset +
                                                     static_cast<std::uint64_t>(r) * footprint.footprint.rowPitch,
                    rowSize);
    readback->unmap(0, nullptr);
    return pixels;
}
