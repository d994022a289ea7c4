// The NEE visibility cache's host side: the cache buffer and its begin and resolve passes (the
// frame's decision to use it is in frame/pass_choices.cpp).

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>

#include "app/process/log_stream.h"
#include "gpu/gpu_result.h"
#include "gpu/kernel_files.h"
#include "renderer/passes/nee_visibility.h"
#include "renderer/renderer.h"

namespace {

// Owns the GPU buffer of the NEE visibility cache and records its begin and resolve passes.
// ensureNeeVisibilityResources loads the pipelines once and replaces the buffer when the settings
// change its size; it must have returned true before recordNeeVisibility is called. The constants
// are built anew from the settings for each recorded pass, and the caller decides whether a pass
// resets the cache.
constexpr std::uint32_t kNeeVisibilitySlot = 117;  // counted from the descriptor base

// Strips trailing zeros from the six decimals of std::to_string: 0.25 goes from 0.250000 to 0.25,
// and 8 from 8.000000 through 8. to 8. The point stops the stripping, so 100 keeps its zeros.
std::string decimalText(float v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

}  // namespace

// Some settings fields do not feed what their names suggest: fixedTries is the base-2 logarithm of
// the cell count, fixedCells becomes the upper limit of tries, and fixedProbability becomes the
// floor.
nee_visibility::Constants makeNeeVisibilityConstants(const NeeVisibilitySettings& s, bool reset) {
    nee_visibility::Constants c{};
    c.flags = s.lane ? 7u : 3u;
    // With fixedTries at 20 the mask is 1048575. The 64-bit shift keeps the value 32 valid as
    // well, giving a mask of 32 set bits.
    c.cellMask = static_cast<std::uint32_t>((std::uint64_t{1} << s.fixedTries) - 1);
    c.cellPixels = s.cellSize;
    c.floor = s.fixedProbability;
    c.minTries = static_cast<std::uint32_t>(s.minTries);
    c.pmin = s.minProbability;
    c.maxTries = static_cast<std::uint32_t>(std::min(s.fixedCells, 65535));
    c.reset = reset ? 1u : 0u;
    // Keeps the low five bits, so 37 becomes 5.
    c.mask = static_cast<std::uint32_t>(s.mask) & 31u;
    return c;
}

// Needs neeCache.root first, since the pipeline is created against it.
PipelineRef Renderer::loadNeeVisibilityPipeline(const char* file) {
    const std::filesystem::path path = core_.kernelFolder / file;
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    sgpu::ComputePipelineStateDesc desc;
    desc.rootSignature = passes_.neeCache.root.get();
    desc.cs.bytecode = bytes.data();
    desc.cs.bytecodeLength = bytes.size();
    PipelineRef pipeline;
    gpu::throwIfFailed(core_.device->createComputePipelineState(desc, pipeline.put()), "NEE visibility pipeline");
    std::lock_guard<std::mutex> lock(core_.kernelMapMutex);
    core_.kernelPaths[pipeline.get()] = path;
    return pipeline;
}

bool Renderer::ensureNeeVisibilityResources() {
    NeeVisibilityState& n = passes_.neeCache;
    // Once the files were found missing, later calls stop here without another check or message.
    if (n.passesMissing) return false;
    if (!n.root) {
        if (!gpu::isKernelFilePresent(core_.kernelFolder / "nee-visibility-begin.dxil") ||
            !gpu::isKernelFilePresent(core_.kernelFolder / "nee-visibility-resolve.dxil")) {
            std::cerr << "NEE VISIBILITY passes missing: final renders trace every estimator" << std::endl;
            n.passesMissing = true;
            return false;
        }
        n.root = createPassRootSignature("NEE visibility root signature", "NEE visibility root");
        n.begin = loadNeeVisibilityPipeline("nee-visibility-begin.dxil");
        n.resolve = loadNeeVisibilityPipeline("nee-visibility-resolve.dxil");
    }
    const NeeVisibilitySettings& s = passes_.neeVisibility;
    const std::uint64_t size = neeVisibilityBytes(s);
    if (n.buffer && n.buffer->getDesc().width == size) return true;
    n.buffer.reset();
    n.buffer = createBuffer(size, sgpu::HeapType::Default, sgpu::ResourceStates::UnorderedAccess, true,
                            "NEE visibility cache (lane RF)");
    // Replacing the buffer makes the old descriptor stale, so the slot is written again.
    writeRawBufferView(n.buffer.get(), size, kNeeVisibilitySlot);
    const std::uint64_t cells = std::uint64_t{1} << s.fixedTries;
    // Dividing by 16384 yields megabytes for records of 64 bytes: 1048576 cells come to 64, before
    // the head records are added.
    log_stream::writeLine("NEE VISIBILITY allocated cells=" + std::to_string(cells) + " mb=" +
                          std::to_string((cells + nee_visibility::kHeadRecords) / 16384) +
                          " cell_pixels=" + decimalText(s.cellSize) + " min_tries=" + std::to_string(s.minTries) +
                          " pmin=" + decimalText(s.minProbability));
    return true;
}

// Pass 0 records begin, and other values record resolve. Both cover the whole table, 256 cells per
// group, so fixedTries of 18 gives 1024 groups.
void Renderer::recordNeeVisibility(bool reset, int pass) {
    NeeVisibilityState& n = passes_.neeCache;
    const nee_visibility::Constants c = makeNeeVisibilityConstants(passes_.neeVisibility, reset);
    // The barriers on both sides order this pass against the kernels that use the buffer before
    // and after it.
    uavBarrier(n.buffer.get());
    core_.list->setComputeRootSignature(n.root.get());
    core_.list->setComputeRoot32BitConstants(0, 12, &c, 0);
    core_.list->setComputeRootUnorderedAccessView(1, n.buffer->getGPUVirtualAddress());
    sgpu::PipelineState* pipeline = pass == 0 ? n.begin.get() : n.resolve.get();
    core_.list->setPipelineState(pipeline);
    const std::uint64_t cells = std::uint64_t{1} << passes_.neeVisibility.fixedTries;
    dispatchLogged(pipeline, static_cast<std::uint32_t>((cells + 255) / 256), 1, 1);
    uavBarrier(n.buffer.get());
}

