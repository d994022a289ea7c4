// Renderer construction, teardown and output resize.

#include <stdexcept>

#include "app/process/log_stream.h"
#include "gpu/adapter_selection.h"
#include "gpu/debug_layer.h"
#include "gpu/gpu_result.h"
#include "gpu/queue_registry.h"
#include "gpu/root_signature.h"
#include "renderer/renderer.h"

namespace {

using sgpu::Format;

// Both limits are inclusive and hold for construction and resizing alike. The largest coordinate,
// 8191, fits the 16 bits that the packed cursor position gives each axis.
constexpr int kMinSize = 16;
constexpr int kMaxSize = 8192;

// Only the first character counts, so "1" and "10" turn timing on, while an unset variable or "0"
// leaves it off. The answer is kept for the life of the process.
bool assetTimingOn() {
    static const bool on = [] {
        const char* value = std::getenv("HALCYTE_ASSET_TIMING");
        return value && value[0] == '1';
    }();
    return on;
}

// The four helpers below describe views for descriptors without a resource. Such a null view has
// nothing to take its format and dimension from, so both must be spelled out.
sgpu::UnorderedAccessViewDesc textureUav(Format format) {
    sgpu::UnorderedAccessViewDesc d;
    d.format = format;
    d.viewDimension = sgpu::UavDimension::Texture2D;
    return d;
}

// D3D12 knows two forms here: a raw view has a typeless 32-bit format and no stride, a structured
// one has an unknown format and a stride. The stride argument is therefore ignored for raw views.
sgpu::UnorderedAccessViewDesc bufferUav(std::uint32_t stride, bool raw = false) {
    sgpu::UnorderedAccessViewDesc d;
    d.format = raw ? Format::R32_TYPELESS : Format::UNKNOWN;
    d.viewDimension = sgpu::UavDimension::Buffer;
    d.numElements = 1;
    d.structureByteStride = raw ? 0 : stride;
    d.bufferFlags = raw ? sgpu::BufferUavFlags::Raw : sgpu::BufferUavFlags::None;
    return d;
}

sgpu::ShaderResourceViewDesc textureSrv(Format format, bool array = false) {
    sgpu::ShaderResourceViewDesc d;
    d.format = format;
    d.viewDimension = array ? sgpu::SrvDimension::Texture2DArray : sgpu::SrvDimension::Texture2D;
    d.mipLevels = 1;
    d.arraySize = 1;
    return d;
}

sgpu::ShaderResourceViewDesc bufferSrv(std::uint32_t stride) {
    sgpu::ShaderResourceViewDesc d;
    d.viewDimension = sgpu::SrvDimension::Buffer;
    d.numElements = 1;
    d.structureByteStride = stride;
    return d;
}

}  // namespace

// The pair goes back to the pool only if both queues exist and the renderer's destructor has
// marked it returnable, which it does after seeing the render queue idle. Otherwise the references
// are just dropped, so that the next renderer does not inherit unfinished work.
QueueLease::~QueueLease() {
    if (returnable && render && present) gpu::queueRegistry().giveBack(gpu::QueuePair{render, present});
}

// Builds everything in order of dependence: settings, device, queues, presentation, command
// objects, descriptor heap, root signature, kernels and last the scene. A failing step throws, and
// since the object is then not complete, the destructor does not run; only the members clean up
// after themselves. A window of 0 gives a renderer without presentation.
Renderer::Renderer(std::uint64_t window, const Asset& scene, const std::filesystem::path& kernelPath, int width,
                   int height) {
    core_.width = width;
    core_.height = height;
    // Member defaults and tuning switches.
    core_.tuning = readTuningSwitches();
    passes_.rrEnergy = readRrEnergySettings();
    passes_.neeVisibility = readNeeVisibilitySettings(NeeVisibilitySettings{});
    passes_.lightCache.settings = LightCacheSettings::fromEnvironment();
    core_.constructed = std::chrono::steady_clock::now();
    frame_.governor.configure(core_.adaptive);
    frame_.bands.hqBandsEnabled = core_.tuning.hqBands;
    frame_.bands.hqFixedBands = core_.tuning.hqBandTiming;
    frame_.bands.idleBudgetMs = static_cast<float>(core_.tuning.idleFrameMs);
    frame_.bands.idleSettledBudgetMs = static_cast<float>(core_.tuning.idleFrameSettledMs);
    // The sizes are not checked yet, and a negative one would turn into a huge unsigned number
    // without the clamp.
    frame_.quality.traceWidth = frame_.quality.previousTraceWidth = static_cast<std::uint32_t>(std::max(width, 0));
    frame_.quality.traceHeight = frame_.quality.previousTraceHeight = static_cast<std::uint32_t>(std::max(height, 0));
    const auto start = std::chrono::steady_clock::now();

    // Checked before any GPU object is made, so a bad size costs nothing.
    if (width < kMinSize || width > kMaxSize || height < kMinSize || height > kMaxSize)
        throw std::runtime_error("Render resolution must be 16 to 8192 pixels per side");
    // The other kernels are looked up next to the main one: "kernels/main.dxil" leads to
    // "kernels/ray-filter.dxil".
    core_.kernelFolder = kernelPath.parent_path();
    // The flags are cumulative: version 6 sets only the first of them, version 8 sets both.
    frame_.oct = scene.materialVersion >= 5;
    frame_.diffuse = scene.materialVersion >= 8;

    // Adapter and device.
    const gpu::GpuSelection& selection = gpu::adapterSelection();
    core_.adapter = selection.adapter;
    if (!core_.adapter) gpu::throwIfFailed(sgpu::hr::NotFound, "Hardware GPU");
    // D3D12 wants its debug layer switched on before the device exists, so this must stay ahead of
    // createDevice.
    gpu::setUpDeviceDebugging();
    core_.device.reset();
    gpu::throwIfFailed(sgpu::createDevice(core_.adapter.get(), sgpu::FeatureLevel::Level12_0, core_.device.put()), "D3D12");
    gpu::attachDebugMessages(core_.device.get());
    gpu::checkDeviceRemoved(core_.device.get(), "New GPU device");
    sgpu::AdapterDesc adapterDesc;
    if (core_.adapter->getDesc(&adapterDesc) >= 0) core_.dedicatedVideoMemory = adapterDesc.dedicatedVideoMemory;
    sgpu::FeatureDataOptions5 options{};
    // Feature level 12_0 does not imply ray tracing, so the tier has to be asked of the finished
    // device.
    gpu::throwIfFailed(core_.device->checkFeatureSupport(sgpu::Feature::Options5, &options, sizeof options), "DXR");
    if (options.raytracingTier < sgpu::RaytracingTier::Tier1_1) throw std::runtime_error("DXR 1.1 required");

    // Queues: a pooled pair of this device, else new ones.
    gpu::QueuePair pair;
    core_.queuesReused = gpu::queueRegistry().take(core_.device.get(), &pair);
    if (core_.queuesReused) {
        core_.renderQueue = pair.render;
        core_.presentQueue = pair.present;
    } else {
        sgpu::CommandQueueDesc desc;
        gpu::throwIfFailed(core_.device->createCommandQueue(desc, core_.renderQueue.put()), "Queue");
    }
    // The lease holds its own references, next to those in core_, and uses them to hand the pair
    // back when it is destroyed.
    core_.lease.render = core_.renderQueue;
    gpu::setDebugName(core_.renderQueue.get(), "Halcyte renderer queue");
    if (!core_.queuesReused) {
        sgpu::CommandQueueDesc desc;
        desc.priority = static_cast<std::int32_t>(sgpu::CommandQueuePriority::High);
        // A high-priority queue may be refused, so the code tries again with priority 0 and only a
        // second refusal is an error.
        if (core_.device->createCommandQueue(desc, core_.presentQueue.put()) < 0) {
            desc.priority = 0;
            gpu::throwIfFailed(core_.device->createCommandQueue(desc, core_.presentQueue.put()), "Present queue");
        }
    }
    core_.lease.present = core_.presentQueue;
    log_stream::writeLine(std::string("RENDERER QUEUES reused=") + (core_.queuesReused ? "1" : "0"));
    gpu::setDebugName(core_.presentQueue.get(), "Halcyte present queue");
    // Made anew even for pooled queues, so its values start at 0 and have nothing to do with an
    // earlier renderer's.
    gpu::throwIfFailed(core_.device->createFence(0, sgpu::FenceFlags::None, core_.presentFence.put()), "Present fence");

    // Must come before createRayOutput, which copies the description of the first back buffer if
    // there is one.
    if (window != 0) createPresentation(window);

    // Command objects.
    gpu::throwIfFailed(core_.device->createCommandAllocator(sgpu::CommandListType::Direct, core_.allocator.put()), "Allocator");
    // D3D12 hands out a new list already open, so commands can be recorded without a
    // resetCommandList first.
    gpu::throwIfFailed(core_.device->createCommandList(0, sgpu::CommandListType::Direct, core_.allocator.get(), nullptr,
                                                  core_.list.put()),
                       "Command list");
    gpu::throwIfFailed(core_.device->createFence(0, sgpu::FenceFlags::None, core_.fence.put()), "Fence");
    gpu::setDebugName(core_.allocator.get(), "renderer command allocator");
    gpu::setDebugName(core_.list.get(), "renderer command list");
    gpu::setDebugName(core_.fence.get(), "renderer fence");
    // One event serves both the render fence and the present fence. A wake-up therefore does not
    // tell which of them moved, and waitIdle compares the fence values instead.
    core_.fenceEvent = sgpu::Event::create(false, false);
    if (!core_.fenceEvent) throw std::runtime_error("Win32 event");

    // Heap filled with null descriptors, then the ray output image in slot 0.
    core_.descriptorBase = gpu::kDescriptorBase;
    sgpu::DescriptorHeapDesc heapDesc;
    heapDesc.numDescriptors = gpu::kHeapDescriptors;
    heapDesc.flags = sgpu::DescriptorHeapFlags::ShaderVisible;
    gpu::throwIfFailed(core_.device->createDescriptorHeap(heapDesc, core_.heap.put()), "UAV heap");
    // Needs the heap, since it writes its view straight into slot 0. The null views that follow
    // leave that slot alone.
    createRayOutput();
    writeNullDescriptors();

    // A D3D12 compute pipeline is tied to a root signature, so this precedes the kernels.
    core_.rootSignature = gpu::createRendererRootSignature(core_.device.get(), core_.descriptorBase);

    // Core kernels.
    core_.mainKernel = loadKernel(kernelPath);
    core_.filterKernel = loadKernel(core_.kernelFolder / "ray-filter.dxil");
    core_.tonemapKernel = loadKernel(core_.kernelFolder / "ray-tonemap.dxil");
    post_.bloomDownKernel = loadPostPipeline("post-bloom-down.dxil");
    post_.bloomUpKernel = loadPostPipeline("post-bloom-up.dxil");
    post_.glareKernel = loadPostPipeline("post-glare.dxil");
    post_.compositeKernel = loadPostPipeline("post-composite.dxil");
    post_.exposureKernel = loadPostPipeline("exposure-meter.dxil");

    // The time runs from the size check to the last kernel and leaves out the scene build.
    if (assetTimingOn())
        log_stream::writeLine("SCENE BUILD TIMING device+pipelines ms=" +
                              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - start)
                                                 .count()));
    buildScene(scene);
    core_.adapter.reset();
}

// Ends in one of three ways. With an idle queue the members are simply released and the queues may
// be pooled again. With a lost device, or a wait that ran out, the resources are handed to the
// render queue if it still exists.
Renderer::~Renderer() {
    // An exception leaving a destructor would end the process, so it is swallowed here.
    try {
        joinDenoiserStartup();
    } catch (const std::exception&) {
        // Torn down on the start-up thread itself: nothing to wait for there.
    }
    bool idle = false;
    if (core_.device && core_.device->getDeviceRemovedReason() < 0) {
        releaseAfterDeviceLoss();
    } else {
        waitIdle();
        // waitIdle does not report whether it succeeded, so the fence is asked directly. A missing
        // fence counts as idle.
        idle = !core_.fence || core_.fence->getCompletedValue() >= core_.fenceValue;
        core_.lease.returnable = idle;
    }
    if (!idle && core_.renderQueue) {
        // The GPU may still run a queued list: the resources it uses are handed to the queue,
        // which releases them only when it gets past that work (or drops it on removal).
        std::vector<sgpu::Ref<sgpu::Object>> holds;
        // Empty references are skipped, because many of these resources exist only when their
        // feature has been used.
        auto keep = [&holds](const ResourceRef& r) {
            if (r) holds.push_back(sgpu::Ref<sgpu::Object>(r));
        };
        // These two loops are written out by hand. A new member holding a resource that submitted
        // lists use has to be added to one of them, or it is released with the renderer while the
        // GPU may still read it.
        for (auto* list : {&core_.uploadStaging, &core_.transient, &core_.keptAlive, &scene_.blas, &scene_.blasBook.previous,
                           &scene_.shadowScenes.cullBlas, &scene_.shadowScenes.restBlas, &scene_.textures.albedo, &scene_.textures.surface,
                           &scene_.textures.roughness, &scene_.textures.reflectionBitmaps})
            for (const auto& r : *list) keep(r);
        for (const ResourceRef* r :
             {&scene_.vertexBuffer, &scene_.indexBuffer, &scene_.tlas, &scene_.faceColours, &scene_.materialFaces, &scene_.shadingNormals,
              &scene_.materialRowsBuffer, &scene_.layerHeadersBuffer, &scene_.instanceToMeshBuffer, &scene_.meshFirstEntries, &scene_.uv2Starts,
              &scene_.uv2Data, &sky_.environmentTable, &sky_.environmentAlias, &frame_.auxiliaryBuffer, &frame_.linearImage, &frame_.outputReadback,
              &frame_.frameConstantsBuffer, &frame_.environmentBuffer, &frame_.postConstants, &core_.rayOutput, &core_.timestampReadback, &lights_.lights.buffer, &lights_.emitters.table,
              &lights_.emitters.counters, &lights_.emitters.glassTlas, &scene_.top.dynamicTlas, &scene_.top.dynamicScratch,
              &scene_.top.dynamicDescBuffer, &scene_.top.staticDescBuffer, &scene_.top.staticUpdateScratch, &scene_.top.pairStatic,
              &scene_.textures.reflectionMaps, &scene_.textures.ggxTable, &scene_.records.buffers[0], &scene_.records.buffers[1], &scene_.records.buffers[2], &scene_.records.buffers[3]})
            keep(*r);
        // The callback does nothing when it runs; it exists for the references it captures, which
        // go away with it.
        core_.renderQueue->enqueue([holds = std::move(holds)] {});
    }
    core_.frameLatency = nullptr;
}

// Makes the image that slot 0 points to. With a swap chain it takes size and format from the back
// buffer, otherwise it is an 8-bit RGBA image of the current output size. The size members must be
// up to date before the call.
void Renderer::createRayOutput() {
    sgpu::ResourceDesc desc = sgpu::ResourceDesc::texture2D(Format::R8G8B8A8_UNORM, static_cast<std::uint64_t>(core_.width),
                                                            static_cast<std::uint32_t>(core_.height), 1, 1,
                                                            sgpu::ResourceFlags::AllowUnorderedAccess);
    if (core_.backBuffers[0]) {
        desc = core_.backBuffers[0]->getDesc();
        // Replaces the back buffer's own flags rather than adding to them.
        desc.flags = sgpu::ResourceFlags::AllowUnorderedAccess;
    }
    sgpu::HeapProperties heap;
    ResourceRef image;
    gpu::throwIfFailed(core_.device->createCommittedResource(heap, sgpu::HeapFlags::None, desc,
                                                        sgpu::ResourceStates::UnorderedAccess, nullptr, image.put()),
                       "Ray output");
    gpu::setDebugName(image.get(), "ray output image");
    // No view description is passed, so D3D12 derives the view from the image's own format.
    core_.device->createUnorderedAccessView(image.get(), nullptr, nullptr, uavDescriptor(0));
    core_.rayOutput = image;
}

// Gives the shader-visible slots a valid view before any real resource is bound. In D3D12 reads
// through a null view return zero and writes are dropped, whereas an unwritten descriptor is
// undefined. The kind, format and dimension chosen for a slot should agree with what the shaders
// declare there.
void Renderer::writeNullDescriptors() {
    // Slots written as B + r belong to register r of the renderer's table; plain numbers count
    // from the start of the heap.
    const std::uint32_t B = static_cast<std::uint32_t>(core_.descriptorBase);
    auto uav = [&](std::uint32_t slot, const sgpu::UnorderedAccessViewDesc& d) {
        core_.device->createUnorderedAccessView(nullptr, nullptr, &d, uavDescriptor(slot));
    };
    // Both view kinds share one heap with one increment, so uavDescriptor also finds the place of
    // a shader resource view.
    auto srv = [&](std::uint32_t slot, const sgpu::ShaderResourceViewDesc& d) {
        core_.device->createShaderResourceView(nullptr, &d, uavDescriptor(slot));
    };
    for (std::uint32_t r : {0u, 3u, 6u}) uav(B + r, textureUav(Format::R16G16B16A16_FLOAT));
    for (std::uint32_t r : {1u, 2u, 4u}) writeNullBufferUav(r, 16);
    for (std::uint32_t r : {5u, 15u, 17u}) writeNullBufferUav(r, 4);
    for (std::uint32_t r : {18u, 117u}) writeNullBufferUav(r, 4);  // the light cache, the NEE visibility cache
    uav(B + 7, textureUav(Format::R32_FLOAT));
    uav(B + 8, textureUav(Format::R16G16_FLOAT));
    uav(B + 9, textureUav(Format::R8_UNORM));
    srv(B + 11, bufferSrv(16));
    srv(B + 20, bufferSrv(16));
    srv(B + 12, textureSrv(Format::R16G16B16A16_FLOAT));
    srv(B + 13, textureSrv(Format::R32_UINT));
    srv(B + 14, bufferSrv(4));
    srv(B + 16, textureSrv(Format::R16_FLOAT));
    for (std::uint32_t r : {18u, 19u, 117u}) uav(B + r, bufferUav(0, true));
    for (std::uint32_t r : {16510u, 16511u}) srv(B + r, bufferSrv(4));
    // Registers 21 to 116 are 96 texture arrays, and 118 to 16501 are 16384 single textures.
    // Register 117 between them is left out because it holds an unordered access view.
    for (std::uint32_t r = 21; r <= 116; ++r) srv(B + r, textureSrv(Format::R8G8B8A8_UNORM, true));
    for (std::uint32_t r = 118; r <= 16501; ++r) srv(B + r, textureSrv(Format::R8G8B8A8_UNORM));
    for (std::uint32_t r : {16502u, 16504u, 16505u, 16506u, 16507u}) srv(B + r, bufferSrv(4));
    srv(B + 16503, bufferSrv(16));
    for (std::uint32_t r : {16508u, 16509u}) uav(B + r, bufferUav(4));
    for (std::uint32_t s = 3; s <= 6; ++s) srv(s, textureSrv(Format::R16G16B16A16_FLOAT));
    uav(7, textureUav(Format::R16G16B16A16_FLOAT));
    uav(8, textureUav(Format::R10G10B10A2_UNORM));
    uav(9, textureUav(Format::R32_FLOAT));
    for (std::uint32_t s = 10; s <= 13; ++s) uav(s, textureUav(Format::R16G16B16A16_FLOAT));
}

// Takes a register and adds descriptorBase itself, unlike the uav helper in writeNullDescriptors,
// which expects the finished slot.
void Renderer::writeNullBufferUav(std::uint32_t r, std::uint32_t stride) {
    const sgpu::UnorderedAccessViewDesc d = bufferUav(stride);
    core_.device->createUnorderedAccessView(nullptr, nullptr, &d, uavDescriptor(static_cast<std::uint32_t>(core_.descriptorBase) + r));
}

// Returns false if the size is already right and true after a rebuild. A size out of range throws
// before anything is touched, so the old output stays usable. A later failure also throws, but by
// then the old images and buffers may be gone.
bool Renderer::resizeOutput(int width, int height) {
    if (width == core_.width && height == core_.height) return false;
    if (width < kMinSize || width > kMaxSize || height < kMinSize || height > kMaxSize)
        throw std::invalid_argument("Interactive resolution must be 16 to 8192 pixels per side");
    const auto start = std::chrono::steady_clock::now();
    const int oldWidth = core_.width, oldHeight = core_.height;
    // Everything below rewrites descriptors and frees resources that a running list could still
    // use, so the queues are drained first.
    waitIdle();
    const std::uint32_t B = static_cast<std::uint32_t>(core_.descriptorBase);
    // Registers 0, 1, 2 and 4 get back the null views they had at construction, ahead of the
    // releases that follow.
    for (std::uint32_t r : {0u}) {
        const auto d = textureUav(Format::R16G16B16A16_FLOAT);
        core_.device->createUnorderedAccessView(nullptr, nullptr, &d, uavDescriptor(B + r));
    }
    writeNullBufferUav(1, 16);
    writeNullBufferUav(2, 16);
    writeNullBufferUav(4, 16);
    // The post resources were sized for the old output: they come back on first need.
    post_.resources.hdrInput.reset();
    post_.resources.bloom.reset();
    post_.resources.glare.reset();
    post_.resources.bloomElements = post_.resources.glareCapacity = 0;
    post_.resources.glareKernelValid = false;
    post_.oidnGuides.reset();
    releasePresentTarget();
    releaseAdaptiveBuffers();
    ++core_.sizeChanges;
    // Set before anything is recreated, because the functions called below take the size from
    // these members; createRayOutput is one of them.
    core_.width = width;
    core_.height = height;
    // Guide images that were on come back at the new size.
    if (post_.oidnAuxOn) {
        // Cleared first so that the call starts from the off state and builds the images again.
        post_.oidnAuxOn = false;
        enableOidnAux(true);
    }

    // The ray output image: a null view goes into slot 0 before the old image is released,
    // so the heap never names a freed resource.
    const sgpu::ResourceDesc old = core_.rayOutput->getDesc();
    const auto nullImage = textureUav(old.format);
    core_.device->createUnorderedAccessView(nullptr, nullptr, &nullImage, uavDescriptor(0));
    core_.rayOutput.reset();
    if (core_.swapChain) {
        // DXGI refuses to resize a swap chain while references to its back buffers remain.
        core_.backBuffers[0].reset();
        core_.backBuffers[1].reset();
        sgpu::SwapChainDesc desc;
        gpu::throwIfFailed(core_.swapChain->getDesc(&desc), "Swap chain description");
        // Format and flags are passed on unchanged from the current description, so only the size
        // differs.
        gpu::throwIfFailed(core_.swapChain->resizeBuffers(2, static_cast<std::uint32_t>(width),
                                                     static_cast<std::uint32_t>(height), desc.format, desc.flags),
                           "Swap chain resize");
        for (std::uint32_t i = 0; i < 2; ++i)
            gpu::throwIfFailed(core_.swapChain->getBuffer(i, core_.backBuffers[i].put()), "Backbuffer");
    }
    // Has to follow the new back buffers, whose description it copies.
    createRayOutput();
    createFrameBuffers();
    // The real-time denoiser is rebuilt for the new size with the arguments it had.
    if (passes_.nrd) {
        // Remembered before the rebuild and applied after it, so a denoiser that was switched off
        // stays off.
        const bool active = passes_.nrdOn;
        passes_.nrd.reset();
        enableNrd(passes_.nrdRaw, passes_.nrdFixedFrameMs, passes_.temporalResolve);
        setNrdActive(active);
    }
    // New accumulation buffers: the next frame starts over at the new size.
    frame_.accumulation.historyValid = false;
    frame_.quality.traceWidth = static_cast<std::uint32_t>(width);
    frame_.quality.traceHeight = static_cast<std::uint32_t>(height);

    // All bits set means there is no cursor pixel. Otherwise the low 16 bits hold the column and
    // the high 16 the row, and both are scaled to keep the relative place. Going from 1000x500 to
    // 2000x1000, column 999 becomes 1998 and row 499 becomes 998.
    if (frame_.cursorPixel != 0xFFFFFFFFu) {
        const std::uint32_t column = frame_.cursorPixel & 0xFFFFu, row = frame_.cursorPixel >> 16;
        // The product stays within 32 bits, as 65535 times 8192 is below 2^32. The division rounds
        // down, and the minimum keeps the result inside the new image.
        const std::uint32_t newColumn = std::min<std::uint32_t>(width - 1, column * width / oldWidth);
        const std::uint32_t newRow = std::min<std::uint32_t>(height - 1, row * height / oldHeight);
        frame_.cursorPixel = newRow * 65536u + newColumn;
    }
    log_stream::writeLine("INTERACTIVE RESIZE " + std::to_string(oldWidth) + "x" + std::to_string(oldHeight) + " -> " +
                          std::to_string(width) + "x" + std::to_string(height) + " ms=" +
                          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count()));
    return true;
}
