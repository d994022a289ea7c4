// The light cache's host side: settings, kernel families, the cache buffer, the begin and
// resolve passes and the statistics readback (the frame's decision to use the cache is in
// frame/pass_choices.cpp).

#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "gpu/kernel_files.h"
#include "renderer/renderer.h"

namespace {

using sgpu::ResourceStates;
// Keeps a GPU buffer of light cache cells and records the two compute passes around the frame's
// tracing: begin clears, resets or prepares the cells, and resolve processes them afterwards.
// ensureLightCacheResources must have returned true before either pass is recorded, as it creates
// the root signature, pipelines and buffer they bind. Setting changes are not applied to the
// buffer directly; they leave marks in LightCacheState that the next begin pass turns into its
// mode. Every thirtieth resolve can also copy the buffer's header for a log line.
constexpr std::uint32_t kLightCacheSlot = 18;  // counted from the descriptor base

}  // namespace

// Sorts a change by what it invalidates. A new enabled, finals or maxSamples value restarts the
// accumulation; new cell sizes, cell count or clamp call for a full clear; a new minSamples alone
// asks for a reset. The old settings are compared field by field, so they must not be overwritten
// before the end.
void Renderer::setLightCacheSettings(const LightCacheSettings& next) {
    LightCacheSettings& s = passes_.lightCache.settings;
    bool restart = false;
    if (s.enabled != next.enabled || s.finals != next.finals) restart = true;
    else if (s.maxSamples != next.maxSamples) restart = true;
    else if (sameLightCacheSettings(s, next)) return;
    // Unlike a plain equality test turned around by hand, this also counts a NaN as different from
    // itself.
    auto differs = [](float a, float b) { return !(a == b); };
    if (differs(s.cellSize, next.cellSize) || differs(s.minSize, next.minSize) || s.log2Cells != next.log2Cells ||
        differs(s.clamp, next.clamp))
        passes_.lightCache.initialised = false;
    else if (s.minSamples != next.minSamples)
        passes_.lightCache.resetRequested = true;
    s = next;
    // No navigation or interaction state is kept by this renderer: the next frame starts over.
    if (restart) frame_.accumulation.historyValid = false;
}

bool Renderer::lightCacheWanted(bool idle) const {
    if (frame_.displayedElement != 0) return false;
    // High quality frames follow the finals switch and ignore idle; the viewport uses the cache
    // just while it is not idle.
    if (frame_.accumulation.highQuality) return passes_.lightCache.settings.finals;
    return passes_.lightCache.settings.enabled && !idle;
}

// Index 0 stands for the -lc family and 1 for -lc-ld. With shadows, index 1 asks for
// ray-shadow-lc-ld.dxil and ray-delta-shadow-lc-ld.dxil.
bool Renderer::ensureLightCacheKernels(int index, bool blocking) {
    static const char* suffix[2] = {"-lc", "-lc-ld"};
    static const char* consequence[2] = {"the viewport traces without the light cache", "samples 2+ keep the -lc kernels"};
    const std::string s = frame_.shadow ? "-shadow" : "";
    return ensureFamilyWaiting(passes_.lightCacheKernels[index], kernelKey(), {"ray" + s + suffix[index] + ".dxil"},
                               "ray-delta" + s + suffix[index] + ".dxil",
                               std::string("LIGHT CACHE kernels missing ({}): ") + consequence[index], true, "", blocking);
}

// The light cache root must exist already, because the pipeline is created against it.
PipelineRef Renderer::loadLightCachePipeline(const char* file) {
    const std::filesystem::path path = core_.kernelFolder / file;
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    sgpu::ComputePipelineStateDesc desc;
    desc.rootSignature = passes_.lightCache.root.get();
    // The description points into bytes, so that vector has to live until the pipeline has been
    // created.
    desc.cs.bytecode = bytes.data();
    desc.cs.bytecodeLength = bytes.size();
    PipelineRef pipeline;
    gpu::throwIfFailed(core_.device->createComputePipelineState(desc, pipeline.put()), "Light cache pipeline");
    std::lock_guard<std::mutex> lock(core_.kernelMapMutex);
    core_.kernelPaths[pipeline.get()] = path;
    return pipeline;
}

// Lays out parameter 0 as twelve 32-bit constants and parameter 1 as one unordered access view.
// The NEE visibility passes use the same layout, so a change here must be matched in both places
// that bind it.
sgpu::Ref<sgpu::RootSignature> Renderer::createPassRootSignature(const char* serializeName, const char* createName) {
    sgpu::RootSignatureDesc desc;
    sgpu::RootParameter constants;
    constants.parameterType = sgpu::RootParameterType::Constants32Bit;
    constants.shaderRegister = 0;
    constants.num32BitValues = 12;
    desc.parameters.push_back(constants);
    sgpu::RootParameter view;
    view.parameterType = sgpu::RootParameterType::Uav;
    view.shaderRegister = 0;
    desc.parameters.push_back(view);
    sgpu::Ref<sgpu::Blob> blob, error;
    gpu::throwIfFailed(sgpu::serializeRootSignature(desc, sgpu::RootSignatureVersion::V1_0, blob.put(), error.put()),
                       serializeName);
    sgpu::Ref<sgpu::RootSignature> root;
    gpu::throwIfFailed(core_.device->createRootSignature(0, blob->getBufferPointer(), blob->getBufferSize(), root.put()),
                       createName);
    return root;
}

// The slot counts from the descriptor base, and the raw view is measured in 4-byte words: 1048576
// bytes make 262144 elements.
void Renderer::writeRawBufferView(sgpu::Resource* buffer, std::uint64_t bytes, std::uint32_t slot) {
    sgpu::UnorderedAccessViewDesc view;
    view.format = sgpu::Format::R32_TYPELESS;
    view.viewDimension = sgpu::UavDimension::Buffer;
    view.firstElement = 0;
    view.numElements = static_cast<std::uint32_t>(bytes / 4);
    view.bufferFlags = sgpu::BufferUavFlags::Raw;
    core_.device->createUnorderedAccessView(buffer, nullptr, &view, uavDescriptor(static_cast<std::uint32_t>(core_.descriptorBase) + slot));
}

bool Renderer::ensureLightCacheResources() {
    LightCacheState& lc = passes_.lightCache;
    // The missing passes were reported with the "-lc" family's failure; they are tried again
    // only when that family's variant key changes.
    if (passes_.lightCacheKernels[0].missing) return false;
    // The root signature doubles as the mark that the passes are loaded, so the files are checked
    // once.
    if (!lc.root) {
        if (!gpu::isKernelFilePresent(core_.kernelFolder / "light-cache-begin.dxil") ||
            !gpu::isKernelFilePresent(core_.kernelFolder / "light-cache-resolve.dxil")) {
            std::cerr << "LIGHT CACHE passes missing: the viewport traces without the light cache" << std::endl;
            passes_.lightCacheKernels[0].missing = true;
            return false;
        }
        lc.root = createPassRootSignature("Light cache root signature", "Light cache root");
        lc.begin = loadLightCachePipeline("light-cache-begin.dxil");
        lc.resolve = loadLightCachePipeline("light-cache-resolve.dxil");
    }
    const std::uint64_t size = lightCacheBytes(lc.settings);
    // Only a change in size replaces the buffer; other setting changes keep it and work through
    // the clear and reset marks.
    if (lc.buffer && lc.buffer->getDesc().width == size) return true;
    // Letting go of the old buffer first avoids holding two caches at once.
    lc.buffer.reset();
    lc.buffer = createBuffer(size, sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true, "Light cache (lane LC)");
    if (!lc.statistics)
        lc.statistics = createBuffer(256, sgpu::HeapType::Readback, ResourceStates::CopyDest, false, "Light cache statistics");
    // The slot must be pointed at the new buffer, or kernels would go on using the old descriptor.
    writeRawBufferView(lc.buffer.get(), size, kLightCacheSlot);
    // A new buffer holds no valid cells, so the next begin pass must clear it.
    lc.initialised = false;
    log_stream::writeLine("LIGHT CACHE allocated cells=" + std::to_string(std::uint64_t{1} << lc.settings.log2Cells) +
                          " mb=" + std::to_string(size >> 20));
    return true;
}

void Renderer::bindLightCachePass(const light_cache::Constants& c, sgpu::PipelineState* pipeline) {
    // This replaces the list's compute root signature, so kernels built with another one need
    // theirs bound again afterwards.
    core_.list->setComputeRootSignature(passes_.lightCache.root.get());
    core_.list->setComputeRoot32BitConstants(0, 12, &c, 0);
    core_.list->setComputeRootUnorderedAccessView(1, passes_.lightCache.buffer->getGPUVirtualAddress());
    core_.list->setPipelineState(pipeline);
}

void Renderer::recordLightCacheBegin(float exposure) {
    LightCacheState& lc = passes_.lightCache;
    // A clear outranks a reset, and both marks are dropped below, so one begin pass settles them
    // together.
    const std::uint32_t mode = !lc.initialised ? light_cache::kModeClear
                               : lc.resetRequested ? light_cache::kModeReset
                                                   : light_cache::kModeNormal;
    const light_cache::Constants c = makeLightCacheConstants(lc.settings, exposure, mode, true, lc.cap);
    bindLightCachePass(c, lc.begin.get());
    const std::uint32_t cells = 1u << lc.settings.log2Cells;
    // Clear and reset visit the whole table in groups of 256 cells: log2Cells of 20 gives 4096
    // groups. The normal mode needs a single group.
    dispatchLogged(lc.begin.get(), mode != light_cache::kModeNormal ? (cells + 255) / 256 : 1, 1, 1);
    uavBarrier(lc.buffer.get());
    lc.initialised = true;
    lc.resetRequested = false;
}

void Renderer::recordLightCacheResolve(float exposure) {
    LightCacheState& lc = passes_.lightCache;
    const light_cache::Constants c = makeLightCacheConstants(lc.settings, exposure, light_cache::kModeNormal, true, 0);
    // Makes the cache writes of the kernels recorded earlier visible to the resolve pass.
    uavBarrier(lc.buffer.get());
    bindLightCachePass(c, lc.resolve.get());
    dispatchLogged(lc.resolve.get(), ((1u << lc.settings.log2Cells) + 255) / 256, 1, 1);
    ++lc.frameCounter;
    // With logging on, this picks resolves 1, 31, 61 and so on.
    if (lc.settings.log && lc.frameCounter % 30 == 1) {
        uavBarrier(lc.buffer.get());
        transitionBarrier(lc.buffer.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
        core_.list->copyBufferRegion(lc.statistics.get(), 0, lc.buffer.get(), 0, 256);
        // The buffer goes back to unordered access because the other passes expect it in that
        // state.
        transitionBarrier(lc.buffer.get(), ResourceStates::CopySource, ResourceStates::UnorderedAccess);
        lc.statisticsPending = true;
    }
}

// Call this once the GPU has finished the recorded copy, as mapping does not wait for it. The
// pending mark is dropped first, so a failed map is not tried again.
void Renderer::readLightCacheStatistics() {
    LightCacheState& lc = passes_.lightCache;
    if (!lc.statisticsPending) return;
    lc.statisticsPending = false;
    void* data = nullptr;
    const sgpu::Range read{0, 256};
    gpu::throwIfFailed(lc.statistics->map(0, &read, &data), "Light cache statistics");
    std::uint32_t header[64];
    std::memcpy(header, data, sizeof header);
    // The empty range tells the driver that the CPU wrote nothing.
    const sgpu::Range none{0, 0};
    lc.statistics->unmap(0, &none);
    log_stream::writeLine(lightCacheStatisticsLine(lc.frameCounter, header));
}

