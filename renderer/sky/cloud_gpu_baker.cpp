/*
 * Builds the compute objects of the cloud bake once, then records bakes into a caller's command
 * list and copies results back for the CPU. init must succeed before bake is called. bake only
 * records work, so readEnvironment and readTimings have meaning only after the GPU has executed
 * that list, and nothing here waits for it. Two pending flags, set while recording and cleared on
 * reading, join the two halves. Between bakes the environment, backdrop and shadow map rest in the
 * shader-readable state, and the passes that write them move them out and back.
 */
#include "renderer/sky/cloud_gpu_baker.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"

namespace cloud_gpu {

namespace {

using sgpu::ResourceStates;

// The order must match kCloudKernelFiles: init loads the files by index and bake picks the kernels
// by these names.
enum Kernel { NoiseBase, NoiseDetail, Map, GroundSum, GroundFill, Backdrop, Shadow };

// Creates one resource with its own heap, or throws through check. The given state is the one that
// the first barrier on the resource must name as its before state.
ResourceRef committed(sgpu::Device* device, sgpu::HeapType heapType, const sgpu::ResourceDesc& desc,
                      ResourceStates state, const char* what, const std::string& name) {
    sgpu::HeapProperties heap;
    heap.type = heapType;
    ResourceRef r;
    check(device->createCommittedResource(heap, sgpu::HeapFlags::None, desc, state, nullptr, r.put()), what);
    gpu::setDebugName(r.get(), name);
    return r;
}

// Starts from a 2D description with one mip and turns it into a cube of size texels a side.
// Unordered access is allowed because the noise kernels write these textures.
sgpu::ResourceDesc texture3D(sgpu::Format format, std::uint32_t size) {
    sgpu::ResourceDesc d = sgpu::ResourceDesc::texture2D(format, size, size, 1, 1, sgpu::ResourceFlags::AllowUnorderedAccess);
    d.dimension = sgpu::ResourceDimension::Texture3D;
    d.depthOrArraySize = static_cast<std::uint16_t>(size);
    return d;
}

// The before state must be the one the resource is really in. Nothing tracks states here, so a
// pass that moves a resource has to put it back on every path.
void transition(sgpu::CommandList* list, sgpu::Resource* r, ResourceStates before, ResourceStates after) {
    const sgpu::ResourceBarrier b = sgpu::ResourceBarrier::transition(r, before, after);
    list->resourceBarrier(1, &b);
}

// Makes the writes of one dispatch finish before the next one uses the resource, for cases where
// it stays in the unordered-access state and no transition separates them.
void uavBarrier(sgpu::CommandList* list, sgpu::Resource* r) {
    const sgpu::ResourceBarrier b = sgpu::ResourceBarrier::uav(r);
    list->resourceBarrier(1, &b);
}

}  // namespace

// Zero and positive results count as success. The cast prints a negative code as its unsigned
// pattern, so -2147024882 appears as 2147942414.
void check(sgpu::HRESULT result, const std::string& what) {
    if (result >= 0) return;
    throw std::runtime_error("Cloud GPU bake: " + what + " HRESULT=" + std::to_string(static_cast<std::uint32_t>(result)));
}

// Needs device, rootSignature and kernelFolder to be set, so init calls it only after creating the
// root signature. A missing file throws, which init turns into its error text.
sgpu::Ref<sgpu::PipelineState> Baker::loadKernel(const std::string& name) {
    std::ifstream in(kernelFolder / name, std::ios::binary);
    if (!in) throw std::runtime_error("missing " + name);
    // The extra parentheses round the first iterator keep the compiler from reading this line as a
    // function declaration. The bytes must outlive the pipeline creation below, which gets only a
    // pointer to them.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    sgpu::ComputePipelineStateDesc desc;
    desc.rootSignature = rootSignature.get();
    desc.cs.bytecode = bytes.data();
    desc.cs.bytecodeLength = bytes.size();
    sgpu::Ref<sgpu::PipelineState> pipeline;
    check(device->createComputePipelineState(desc, pipeline.put()), name);
    gpu::setDebugName(pipeline.get(), name);
    return pipeline;
}

// Failures inside are thrown and end up as the error text. Objects made before the failure stay in
// their members, so only a true result means that the baker can be used.
bool Baker::init(sgpu::Device* dev, const std::filesystem::path& folder, std::string& error) {
    try {
        device = sgpu::Ref<sgpu::Device>::share(dev);
        kernelFolder = folder;
        // Root signature: b0 constants; a table of t0-t2 and u0-u6; one linear wrapping sampler.
        sgpu::RootSignatureDesc desc;
        sgpu::RootParameter constants;
        constants.parameterType = sgpu::RootParameterType::Cbv;
        constants.shaderRegister = 0;
        sgpu::RootParameter table;
        table.parameterType = sgpu::RootParameterType::DescriptorTable;
        sgpu::DescriptorRange srvs;
        srvs.rangeType = sgpu::DescriptorRangeType::Srv;
        srvs.numDescriptors = 3;
        srvs.offsetInDescriptorsFromTableStart = 0;
        sgpu::DescriptorRange uavs;
        uavs.rangeType = sgpu::DescriptorRangeType::Uav;
        uavs.numDescriptors = 7;
        // The table offset ties registers to heap slots: t0 to t2 are slots 0 to 2, and u0 to u6
        // are slots 3 to 9. writeDescriptors must fill the heap in the same order.
        uavs.offsetInDescriptorsFromTableStart = 3;
        table.ranges = {srvs, uavs};
        // This order fixes the root indices that bake uses: 0 for the constants and 1 for the
        // table.
        desc.parameters = {constants, table};
        sgpu::StaticSamplerDesc sampler;
        sampler.filter = sgpu::Filter::MinMagMipLinear;
        desc.staticSamplers = {sampler};
        sgpu::Ref<sgpu::Blob> blob, blobError;
        check(sgpu::serializeRootSignature(desc, sgpu::RootSignatureVersion::V1_0, blob.put(), blobError.put()),
              "root signature");
        check(device->createRootSignature(0, blob->getBufferPointer(), blob->getBufferSize(), rootSignature.put()), "root");

        for (std::size_t k = 0; k < kernels.size(); ++k) kernels[k] = loadKernel(sky_layout::kCloudKernelFiles[k]);

        sgpu::DescriptorHeapDesc heapDesc;
        heapDesc.type = sgpu::DescriptorHeapType::CbvSrvUav;
        heapDesc.numDescriptors = sky_layout::kCloudDescriptorCount;
        heapDesc.flags = sgpu::DescriptorHeapFlags::ShaderVisible;
        check(device->createDescriptorHeap(heapDesc, heap.put()), "descriptor heap");
        descriptorIncrement = device->getDescriptorHandleIncrementSize(sgpu::DescriptorHeapType::CbvSrvUav);

        const auto uav = sgpu::ResourceFlags::AllowUnorderedAccess;
        // The noise textures start in the unordered-access state because the first bake writes
        // them without a transition and then moves them to the readable state for good. The
        // backdrop is not created here, as its width is known only when a bake asks for one.
        cloudNoiseBase = committed(device.get(), sgpu::HeapType::Default,
                                   texture3D(sgpu::Format::R8G8B8A8_UNORM, sky_layout::kNoiseBaseSize),
                                   ResourceStates::UnorderedAccess, "texture", "cloudNoiseBase");
        cloudNoiseDetail = committed(device.get(), sgpu::HeapType::Default,
                                     texture3D(sgpu::Format::R8G8B8A8_UNORM, sky_layout::kNoiseDetailSize),
                                     ResourceStates::UnorderedAccess, "texture", "cloudNoiseDetail");
        cloudBroadNoise = committed(device.get(), sgpu::HeapType::Default,
                                    texture3D(sgpu::Format::R16_UNORM, sky_layout::kNoiseBaseSize),
                                    ResourceStates::UnorderedAccess, "texture", "cloudBroadNoise");
        // Starts readable, since bake's first barrier on it leaves that state; the same holds for
        // the shadow map.
        cloudEnvironment = committed(device.get(), sgpu::HeapType::Default,
                                     sgpu::ResourceDesc::buffer(sky_layout::kEnvironmentBytes, uav),
                                     ResourceStates::NonPixelShaderResource, "buffer", "cloudEnvironment");
        cloudShadow = committed(device.get(), sgpu::HeapType::Default,
                                sgpu::ResourceDesc::texture2D(sgpu::Format::R16_FLOAT, sky_layout::kCloudShadowSize,
                                                              sky_layout::kCloudShadowSize, 1, 1, uav),
                                ResourceStates::NonPixelShaderResource, "texture", "cloudShadow");
        // Stays in the unordered-access state for its whole life: one ground kernel writes it, the
        // next uses it, and a UAV barrier separates them.
        groundSum = committed(device.get(), sgpu::HeapType::Default,
                              sgpu::ResourceDesc::buffer(sky_layout::kGroundSumBytes, uav), ResourceStates::UnorderedAccess,
                              "buffer", "cloud bake buffer");
        // A resource in a readback heap has to stay in the copy-destination state, so bake never
        // issues a barrier for it.
        environmentReadback = committed(device.get(), sgpu::HeapType::Readback,
                                        sgpu::ResourceDesc::buffer(sky_layout::kEnvironmentBytes),
                                        ResourceStates::CopyDest, "buffer", "cloud bake buffer");
        sgpu::QueryHeapDesc queries;
        queries.type = sgpu::QueryHeapType::Timestamp;
        queries.count = 8;
        // Timing is optional. Without a query heap the member is left empty, bake skips its stamps
        // and readTimings returns zeros. The 64 bytes hold eight 8-byte stamps, of which bake uses
        // six.
        if (device->createQueryHeap(queries, timestampHeap.put()) >= 0)
            timestampReadback = committed(device.get(), sgpu::HeapType::Readback, sgpu::ResourceDesc::buffer(64),
                                          ResourceStates::CopyDest, "buffer", "cloud bake buffer");
        else
            timestampHeap = {};
        writeDescriptors();
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

// Fills all ten slots again on each call: from init, and from bake after it has created a
// backdrop. Each noise texture has two views, one for reading in slots 0 to 2 and one for writing
// in slots 7 to 9.
void Baker::writeDescriptors() {
    auto slot = [&](std::uint32_t i) {
        sgpu::CpuDescriptorHandle h = heap->getCPUDescriptorHandleForHeapStart();
        // The increment is a byte size given by the device, so slot 4 with an increment of 32 lies
        // 128 bytes past the start.
        h.ptr += static_cast<std::size_t>(i) * descriptorIncrement;
        return h;
    };
    auto srv3D = [&](sgpu::Resource* r, sgpu::Format format, std::uint32_t i) {
        sgpu::ShaderResourceViewDesc v;
        v.format = format;
        v.viewDimension = sgpu::SrvDimension::Texture3D;
        v.mipLevels = 1;
        device->createShaderResourceView(r, &v, slot(i));
    };
    auto uavTexture = [&](sgpu::Resource* r, sgpu::Format format, sgpu::UavDimension dim, std::uint32_t slices,
                          std::uint32_t i) {
        sgpu::UnorderedAccessViewDesc v;
        v.format = format;
        v.viewDimension = dim;
        v.arraySize = slices;
        device->createUnorderedAccessView(r, nullptr, &v, slot(i));
    };
    auto uavStructured = [&](sgpu::Resource* r, std::uint32_t elements, std::uint32_t i) {
        sgpu::UnorderedAccessViewDesc v;
        // A structured buffer view has no format; its element is given by the stride, here 16
        // bytes or four floats.
        v.format = sgpu::Format::UNKNOWN;
        v.viewDimension = sgpu::UavDimension::Buffer;
        v.numElements = elements;
        v.structureByteStride = 16;
        device->createUnorderedAccessView(r, nullptr, &v, slot(i));
    };
    srv3D(cloudNoiseBase.get(), sgpu::Format::R8G8B8A8_UNORM, 0);
    srv3D(cloudNoiseDetail.get(), sgpu::Format::R8G8B8A8_UNORM, 1);
    srv3D(cloudBroadNoise.get(), sgpu::Format::R16_UNORM, 2);
    uavStructured(cloudEnvironment.get(), sky_layout::kEnvironmentTexels, 3);
    // During init the backdrop does not exist yet and this view is written for a null resource.
    // bake replaces it before the backdrop kernel runs.
    uavTexture(cloudBackdrop.get(), sgpu::Format::R32_UINT, sgpu::UavDimension::Texture2D, 1, 4);
    uavTexture(cloudShadow.get(), sgpu::Format::R16_FLOAT, sgpu::UavDimension::Texture2D, 1, 5);
    uavStructured(groundSum.get(), 16, 6);
    // The slice counts cover the depth of the 3D textures, so a change of a noise size also
    // concerns these numbers and the noise dispatch counts in bake.
    uavTexture(cloudNoiseBase.get(), sgpu::Format::R8G8B8A8_UNORM, sgpu::UavDimension::Texture3D, 128, 7);
    uavTexture(cloudNoiseDetail.get(), sgpu::Format::R8G8B8A8_UNORM, sgpu::UavDimension::Texture3D, 64, 8);
    uavTexture(cloudBroadNoise.get(), sgpu::Format::R16_UNORM, sgpu::UavDimension::Texture3D, 128, 9);
}

// The caller must keep the entries added to keptAlive until the GPU has finished with the list,
// because the list refers to the constant upload only by address.
void Baker::bake(sgpu::CommandList* list, const CloudBakeParams& params, std::vector<ResourceRef>& keptAlive) {
    // 1. A backdrop of a new width.
    if (params.backdrop && params.backdropWidth != backdropWidth) {
        const std::uint32_t w = params.backdropWidth;
        // Created in a local first: if this throws, the old texture and its width are still in
        // place and still match.
        ResourceRef created = committed(
            device.get(), sgpu::HeapType::Default,
            sgpu::ResourceDesc::texture2D(sgpu::Format::R32_UINT, w, sky_layout::backdropRows(w), 1, 1,
                                          sgpu::ResourceFlags::AllowUnorderedAccess),
            ResourceStates::NonPixelShaderResource, "texture", "cloudBackdrop");
        cloudBackdrop = std::move(created);
        backdropWidth = w;
        // Slot 4 still describes the old texture until the views are written again.
        writeDescriptors();
    }

    // 2. The constant block, three times.
    const CloudConstants constants = buildCloudConstants(params);
    cloudMapParameters = constants.mapParameters;
    cloudGapParameters = constants.gapParameters;
    const std::vector<std::uint8_t> bytes = constantBufferBytes(constants);
    // A fresh buffer for every bake, so the constants of an earlier list that may still be running
    // are not overwritten.
    ResourceRef upload = committed(device.get(), sgpu::HeapType::Upload, sgpu::ResourceDesc::buffer(bytes.size()),
                                   ResourceStates::GenericRead, "buffer", "cloud bake buffer");
    void* mapped = nullptr;
    check(upload->map(0, nullptr, &mapped), "constants map");
    std::memcpy(mapped, bytes.data(), bytes.size());
    upload->unmap(0, nullptr);
    const sgpu::GpuVirtualAddress base = upload->getGPUVirtualAddress();
    keptAlive.push_back(upload);

    // 3. Bindings.
    sgpu::DescriptorHeap* heaps[] = {heap.get()};
    // The order matters: the heap must be set before a table that points into it, and setting a
    // root signature drops earlier root arguments, so the table and constants come last.
    list->setDescriptorHeaps(1, heaps);
    list->setComputeRootSignature(rootSignature.get());
    list->setComputeRootDescriptorTable(1, heap->getGPUDescriptorHandleForHeapStart());
    // Copy 0 serves the noise, environment and ground kernels. The backdrop and shadow passes bind
    // copies 1 and 2 before they dispatch.
    list->setComputeRootConstantBufferView(0, base + sky_layout::kCloudBakeCopyOffsets[0]);
    std::uint32_t stamps = 0;
    // Called at the same six points whether or not a pass runs. This keeps the stamp indices fixed
    // for readTimings, and a skipped pass simply shows almost no time.
    auto stamp = [&] {
        if (timestampHeap) list->endQuery(timestampHeap.get(), sgpu::QueryType::Timestamp, stamps++);
    };
    stamp();

    // 4. Noise, once per baker.
    if (!noiseReady) {
        list->setPipelineState(kernels[NoiseBase].get());
        list->dispatch(32, 32, 32);
        list->setPipelineState(kernels[NoiseDetail].get());
        list->dispatch(16, 16, 16);
        for (sgpu::Resource* r : {cloudNoiseBase.get(), cloudNoiseDetail.get(), cloudBroadNoise.get()})
            transition(list, r, ResourceStates::UnorderedAccess, ResourceStates::NonPixelShaderResource);
        // Set when the work is recorded, not when it has run, so the list of the first bake has to
        // be executed for later bakes to find noise.
        noiseReady = true;
    }
    stamp();

    // 5. Environment table, then its ground rows from the sky's sum.
    if (params.environment) {
        transition(list, cloudEnvironment.get(), ResourceStates::NonPixelShaderResource, ResourceStates::UnorderedAccess);
        list->setPipelineState(kernels[Map].get());
        list->dispatch(128, 32, 1);
        // The ground sum is built from the table that the map kernel has just written, so those
        // writes must be complete first.
        uavBarrier(list, cloudEnvironment.get());
    }
    stamp();
    if (params.environment) {
        list->setPipelineState(kernels[GroundSum].get());
        list->dispatch(1, 1, 1);
        // The fill kernel uses this sum and must not start before it is finished.
        uavBarrier(list, groundSum.get());
        list->setPipelineState(kernels[GroundFill].get());
        list->dispatch(128, 32, 1);
        uavBarrier(list, cloudEnvironment.get());
        if (params.readback) {
            // Both branches end with the table in the readable state; the readback only adds a
            // stop in the copy-source state on the way.
            transition(list, cloudEnvironment.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
            list->copyBufferRegion(environmentReadback.get(), 0, cloudEnvironment.get(), 0, sky_layout::kEnvironmentBytes);
            transition(list, cloudEnvironment.get(), ResourceStates::CopySource, ResourceStates::NonPixelShaderResource);
            readbackPending = true;
        } else {
            transition(list, cloudEnvironment.get(), ResourceStates::UnorderedAccess, ResourceStates::NonPixelShaderResource);
        }
    }
    stamp();

    // 6. A band of backdrop rows.
    const std::uint32_t w = std::max(params.backdropWidth, 4u);
    // These three values repeat the arithmetic of buildCloudConstants and must stay equal to it,
    // or the dispatch and the constants describe different bands. Clamping first to rows keeps the
    // subtraction from wrapping. With width 1024 there are 258 rows, so a band of 33 from row 250
    // is cut to 8, and one starting at 258 or later is skipped.
    const std::uint32_t rows = w / 4 + 2;
    const std::uint32_t first = std::min(params.firstRow, rows);
    const std::uint32_t count = std::min(rows - first, params.rowCount);
    if (params.backdrop && cloudBackdrop && count > 0) {
        list->setComputeRootConstantBufferView(0, base + sky_layout::kCloudBakeCopyOffsets[1]);
        transition(list, cloudBackdrop.get(), ResourceStates::NonPixelShaderResource, ResourceStates::UnorderedAccess);
        list->setPipelineState(kernels[Backdrop].get());
        // Rounds up to whole groups of 16, so 33 rows need 3 groups. The exact row count reaches
        // the kernel in constant copy 1.
        list->dispatch((w + 15) / 16, (count + 15) / 16, 1);
        transition(list, cloudBackdrop.get(), ResourceStates::UnorderedAccess, ResourceStates::NonPixelShaderResource);
    }
    stamp();

    // 7. Cloud-shadow map.
    if (params.shadow) {
        list->setComputeRootConstantBufferView(0, base + sky_layout::kCloudBakeCopyOffsets[2]);
        transition(list, cloudShadow.get(), ResourceStates::NonPixelShaderResource, ResourceStates::UnorderedAccess);
        list->setPipelineState(kernels[Shadow].get());
        list->dispatch(128, 128, 1);
        transition(list, cloudShadow.get(), ResourceStates::UnorderedAccess, ResourceStates::NonPixelShaderResource);
    }
    stamp();

    // 8. Timings.
    if (timestampHeap) {
        list->resolveQueryData(timestampHeap.get(), sgpu::QueryType::Timestamp, 0, stamps, timestampReadback.get(), 0);
        // readTimings expects stamps 0 to 5, so the result counts only when all six were recorded.
        timingsPending = stamps == 6;
    }
}

// Call it only once the GPU has executed the list that recorded the copy. It returns false and
// leaves the table alone when nothing is pending. The flag is cleared before mapping, so each copy
// is handed out at most once, even if the mapping throws.
bool Baker::readEnvironment(std::vector<float>& table) {
    if (!readbackPending) return false;
    readbackPending = false;
    table.resize(sky_layout::kEnvironmentFloats);
    void* mapped = nullptr;
    check(environmentReadback->map(0, nullptr, &mapped), "readback map");
    std::memcpy(table.data(), mapped, sky_layout::kEnvironmentBytes);
    environmentReadback->unmap(0, nullptr);
    return true;
}

log_stream::Line& timingFields(log_stream::Line& line, const Timings& t) {
    return line.field("map_ms", t.map)
        .field("ground_ms", t.ground)
        .field("backdrop_ms", t.backdrop)
        .field("shadow_ms", t.shadow)
        .field("noise_ms", t.noise)
        .field("total_ms", t.total);
}

// Returns all zeros when there is nothing to read, when timing is unavailable or when
// timestampFrequency is still 0, which also avoids a division by zero. Unlike readEnvironment, a
// failed mapping is not an error here. The pending flag is cleared in every case.
Timings Baker::readTimings() {
    Timings t;
    const bool pending = timingsPending;
    timingsPending = false;
    if (!pending || !timestampHeap || timestampFrequency == 0) return t;
    void* mapped = nullptr;
    if (timestampReadback->map(0, nullptr, &mapped) < 0) return t;
    std::uint64_t s[8];
    std::memcpy(s, mapped, sizeof(s));
    timestampReadback->unmap(0, nullptr);
    // The frequency is in ticks per second: 25,000 ticks at 10,000,000 per second give 2.5 ms.
    auto ms = [&](int a, int b) { return static_cast<double>(s[b] - s[a]) / static_cast<double>(timestampFrequency) * 1000.0; };
    t.noise = ms(0, 1);
    t.map = ms(1, 2);
    t.ground = ms(2, 3);
    t.backdrop = ms(3, 4);
    t.shadow = ms(4, 5);
    t.total = ms(0, 5);
    return t;
}

// The width has to be reset with the texture. bake compares only widths, so with the old value a
// bake of the same size would create nothing and skip the backdrop pass.
void releaseBackdrop(Baker& baker) {
    baker.cloudBackdrop = {};
    baker.backdropWidth = 0;
}

}  // namespace cloud_gpu
