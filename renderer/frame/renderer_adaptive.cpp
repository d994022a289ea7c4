// Adaptive sampling and the render region: the tile grid, the two per-pixel estimates and
// the counter block on the GPU, the four adaptive passes around the trace, the stopped-tile
// readbacks, and the region words the trace kernels honour.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "gpu/gpu_result.h"
#include "kernels/frame/adaptive_contract.h"
#include "kernels/frame/frame_contract.h"
#include "renderer/frame/adaptive_sampling.h"
#include "renderer/renderer.h"

namespace {

using sgpu::ResourceStates;

// Division rounded up, so a partly filled tile still counts: 1080 / 8 gives 135 and 1081 / 8 gives
// 136. The divisor must not be zero.
std::uint32_t roundUpDiv(std::uint64_t a, std::uint64_t b) { return static_cast<std::uint32_t>((a + b - 1) / b); }

}  // namespace

// Maps a region from output pixels (W x H) to trace pixels (w x h). The start rounds down and the
// end rounds up, so that border pixels stay covered: from 1920 to 960, x 101 to 203 becomes 50 to
// 102. W and H must not be zero when the sizes differ.
PixelRegion regionAtTraceSize(const PixelRegion& r, std::uint32_t W, std::uint32_t H, std::uint32_t w, std::uint32_t h) {
    if (w == W && h == H) return r;
    PixelRegion out = r;
    out.x0 = static_cast<std::uint32_t>(static_cast<std::uint64_t>(r.x0) * w / W);
    out.y0 = static_cast<std::uint32_t>(static_cast<std::uint64_t>(r.y0) * h / H);
    std::uint32_t x1 = roundUpDiv(static_cast<std::uint64_t>(r.x1) * w, W);
    std::uint32_t y1 = roundUpDiv(static_cast<std::uint64_t>(r.y1) * h, H);
    // A region that isn't empty keeps at least one pixel through the rounding alone: from 1920 to
    // 192, x 5 to 6 becomes 0 to 1. The max matters for an empty input, whose end could otherwise
    // fall on or before its start.
    out.x1 = x1 > w ? w : std::max(x1, out.x0 + 1);
    out.y1 = y1 > h ? h : std::max(y1, out.y0 + 1);
    return out;
}

std::uint32_t firstAdaptiveEvaluation(std::int32_t minSamples) {
    // Rounds up to an even count, because recordAdaptiveResolve evaluates only on even sample
    // counts: 5 gives 6 and 16 stays 16. Zero and negative settings end up at 2.
    const std::uint32_t even = static_cast<std::uint32_t>(std::max(minSamples, 0) + 1) & ~1u;
    return std::max<std::uint32_t>(even, 2);
}

// Steps by 4 below 20 samples, then by about a quarter of the count. The step is always even, so
// an even count leads to an even one: 16 gives 20, 20 gives 26 and 40 gives 50.
std::uint32_t nextAdaptiveEvaluation(std::uint32_t n) { return n < 20 ? n + 4 : n + ((n / 4 + 1) & ~1u); }

bool adaptiveSamplingConverged(const Renderer& r) {
    const AdaptiveSamplingState& a = r.adaptiveSampling();
    // The grid is zero until recordAdaptiveBegin has run; without that test, 0 stopped of 0 tiles
    // would pass as converged. A run marked as stopped (state 2) doesn't count here either.
    return a.state == 1 && a.tileWidth != 0 && a.stopped >= a.tileWidth * a.tileHeight;
}

void Renderer::setAdaptiveSampling(const AdaptiveSamplingSettings& settings) {
    AdaptiveSamplingState& a = frame_.adaptiveSampling;
    // A threshold of zero, a negative one or NaN takes the other branch and switches sampling off,
    // leaving the earlier threshold, minimum and metric in place.
    if (settings.threshold > 0) {
        a.threshold = settings.threshold;
        a.minSamples = settings.minSamples;
        a.metric = settings.metric;
        a.state = 1;
        a.stopped = 0;
        a.nextEvaluation = firstAdaptiveEvaluation(a.minSamples);
        // The tile estimates have to cover the same samples as the picture, so a new setting
        // starts the accumulation afresh.
        frame_.accumulation.historyValid = false;
    } else {
        a.state = 0;
        a.stopped = 0;
        // Drops a readback that is still due, so that a late counter value can't overwrite the
        // zero in stopped.
        a.countersPending = false;
    }
}

void Renderer::clearAdaptiveSampling() {
    frame_.adaptiveSampling.state = 0;
    frame_.adaptiveSampling.stopped = 0;
    frame_.adaptiveSampling.countersPending = false;
}

void Renderer::markAdaptiveStopped() {
    // State 2 ends the evaluation but keeps the tile flags in use: regionAndAdaptiveFlags can
    // still skip stopped tiles, for more displayed elements than in state 1. A run that is off
    // stays off.
    if (frame_.adaptiveSampling.state == 1) frame_.adaptiveSampling.state = 2;
}

void Renderer::setRenderRegion(const PixelRegion& requested, bool final) {
    const std::uint32_t W = static_cast<std::uint32_t>(core_.width), H = static_cast<std::uint32_t>(core_.height);
    PixelRegion region = requested;
    // Clamped before the comparisons below, so two requests that differ only beyond the image edge
    // count as the same region.
    region.x1 = std::min(region.x1, W);
    region.y1 = std::min(region.y1, H);
    // An empty region and one that covers the whole image both count as off, so neither pays for a
    // restart when no region was on before.
    region.on = requested.on && region.x0 < region.x1 && region.y0 < region.y1 &&
                !(region.x0 == 0 && region.y0 == 0 && region.x1 == W && region.y1 == H);
    AdaptiveSamplingState& a = frame_.adaptiveSampling;
    if (!region.on && !a.region.on) return;
    if (region.on && a.region.on && region == a.region && final == a.regionFinal) return;
    // A viewport region traces only inside it; outside, the viewport keeps the picture it
    // showed. While the view rested that was the idle denoise's image, not the few samples
    // accumulated behind it.
    if (region.on && !final) keepShownIdleImage();
    a.region = region;
    // Cleared along with the region, so a final flag can't outlast the region it came with.
    a.regionFinal = region.on && final;
    frame_.accumulation.historyValid = false;
}

bool Renderer::regionOn() const { return frame_.adaptiveSampling.region.on; }

bool Renderer::adaptiveSamplingActive() const {
    return frame_.adaptiveSampling.state == 1 && frame_.displayedElement == 0 && !passes_.nrdOn;
}

RegionWords Renderer::regionAndAdaptiveFlags(std::uint32_t w, std::uint32_t h) const {
    RegionWords out;
    const AdaptiveSamplingState& a = frame_.adaptiveSampling;
    // Returns zero words and flags while nrdOn is set, even with a region on, so neither the
    // region nor tile skipping reaches the kernels.
    if (passes_.nrdOn) return out;
    if (a.region.on) {
        const PixelRegion r = regionAtTraceSize(a.region, static_cast<std::uint32_t>(core_.width),
                                                static_cast<std::uint32_t>(core_.height), w, h);
        out.word0 = frame_contract::packPixelCorner(r.x0, r.y0);
        out.word1 = frame_contract::packPixelCorner(r.x1, r.y1);
        out.flags = a.regionFinal ? 3u : 9u;
    }
    const std::uint32_t e = frame_.displayedElement;
    const bool beautyLike = e == 0 || e == 2 || e == 3 || e == 4 || e == 5 || e == 6 || e == 12;
    // The tile flags belong to the grid of the run that wrote them. In state 2 the trace size must
    // therefore still match the run; at another size the same tile index would cover different
    // pixels.
    if (frame_.adaptiveTiles && ((a.state == 1 && e == 0) || (a.state == 2 && beautyLike && w == a.runWidth && h == a.runHeight)))
        out.flags |= frame_contract::kSkipStoppedTiles;
    return out;
}

PipelineRef Renderer::loadAdaptiveKernel(const char* file) {
    const std::filesystem::path path = core_.kernelFolder / file;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Adaptive sampling shader missing: " + path.string());
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    sgpu::ComputePipelineStateDesc desc;
    desc.rootSignature = frame_.adaptiveRoot.get();
    // The description only points into bytes, so the vector has to live until the pipeline has
    // been created.
    desc.cs.bytecode = bytes.data();
    desc.cs.bytecodeLength = bytes.size();
    PipelineRef pipeline;
    gpu::throwIfFailed(core_.device->createComputePipelineState(desc, pipeline.put()), "Adaptive sampling pipeline");
    // The lock covers just the map entry; reading the file and creating the pipeline happen
    // outside it, so other users of the map don't wait for them.
    std::lock_guard<std::mutex> lock(core_.kernelMapMutex);
    core_.kernelPaths[pipeline.get()] = path;
    return pipeline;
}

// Creates what is absent in three independent steps, so it can be called repeatedly. After
// releaseAdaptiveBuffers the root signature, kernels and counter buffers are still there, and only
// the size-dependent buffers and the tile view are made again.
void Renderer::ensureAdaptiveResources() {
    if (!frame_.adaptiveRoot) {
        sgpu::RootSignatureDesc desc;
        sgpu::RootParameter constants;
        constants.parameterType = sgpu::RootParameterType::Constants32Bit;
        constants.shaderRegister = 0;
        constants.num32BitValues = adaptive_contract::kConstantWords;
        desc.parameters.push_back(constants);
        // The constants take root parameter 0 and these views take 1 to 5 for registers u0 to u4.
        // bindAdaptive relies on exactly this order.
        for (std::uint32_t u = 0; u < 5; ++u) {
            sgpu::RootParameter view;
            view.parameterType = sgpu::RootParameterType::Uav;
            view.shaderRegister = u;
            desc.parameters.push_back(view);
        }
        sgpu::Ref<sgpu::Blob> blob, error;
        gpu::throwIfFailed(sgpu::serializeRootSignature(desc, sgpu::RootSignatureVersion::V1_0, blob.put(), error.put()),
                           "Adaptive sampling root signature");
        gpu::throwIfFailed(core_.device->createRootSignature(0, blob->getBufferPointer(), blob->getBufferSize(), frame_.adaptiveRoot.put()),
                           "Adaptive sampling root");
        const char* files[4] = {"adaptive-reset.dxil", "adaptive-count.dxil", "adaptive-accumulate.dxil", "adaptive-evaluate.dxil"};
        // Comes after the root signature, which loadAdaptiveKernel puts into each pipeline. The
        // array order is the order in which the passes index it: 0 and 1 in recordAdaptiveBegin, 2
        // and 3 in recordAdaptiveResolve.
        for (int i = 0; i < 4; ++i) frame_.adaptiveKernels[i] = loadAdaptiveKernel(files[i]);
    }
    if (!frame_.adaptiveEstimates[0]) {
        const std::uint64_t W = static_cast<std::uint64_t>(core_.width), H = static_cast<std::uint64_t>(core_.height);
        // Sized for the full output, so that a smaller trace size fits without new buffers.
        // 1920x1080 has 240 x 135 = 32400 tiles, which take 129600 bytes, and each estimate buffer
        // takes 24883200 bytes.
        const std::uint64_t tiles = static_cast<std::uint64_t>(roundUpDiv(W, 8)) * roundUpDiv(H, 8);
        for (int i = 0; i < 2; ++i)
            frame_.adaptiveEstimates[i] = createBuffer(W * H * 12, sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true,
                                                 i == 0 ? "adaptive odd samples" : "adaptive previous mean");
        frame_.adaptiveTiles = createBuffer(tiles * 4, sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true, "adaptive tiles");
        // The counters don't depend on the image size and survive a release, hence their own test.
        if (!frame_.adaptiveCounters) {
            frame_.adaptiveCounters = createBuffer(256, sgpu::HeapType::Default, ResourceStates::UnorderedAccess, true, "adaptive counters");
            frame_.adaptiveCountersReadback = createBuffer(256, sgpu::HeapType::Readback, ResourceStates::CopyDest, false,
                                                     "adaptive counters readback");
        }
        frame_.adaptiveTilesReadback = createBuffer(tiles * 4, sgpu::HeapType::Readback, ResourceStates::CopyDest, false,
                                              "adaptive tiles readback");
        frame_.adaptiveTileCount = static_cast<std::uint32_t>(tiles);
    }
    // The release puts a null view into this slot and clears the flag, so the view is written
    // again for each new tile buffer.
    if (!frame_.adaptiveSampling.tileViewWritten) {
        sgpu::UnorderedAccessViewDesc view;
        view.format = sgpu::Format::UNKNOWN;
        view.viewDimension = sgpu::UavDimension::Buffer;
        view.firstElement = 0;
        view.numElements = frame_.adaptiveTileCount;
        view.structureByteStride = 4;
        core_.device->createUnorderedAccessView(frame_.adaptiveTiles.get(), nullptr, &view,
                                           uavDescriptor(static_cast<std::uint32_t>(core_.descriptorBase) + frame_contract::kAdaptiveTileSlot));
        frame_.adaptiveSampling.tileViewWritten = true;
    }
}

void Renderer::bindAdaptive(const adaptive_contract::AdaptiveConstants& c) {
    // The root signature goes first because setting a different one discards the root arguments
    // bound before it. The pipeline is left to the caller, which can then run several passes on
    // one binding.
    core_.list->setComputeRootSignature(frame_.adaptiveRoot.get());
    core_.list->setComputeRoot32BitConstants(0, adaptive_contract::kConstantWords, &c, 0);
    core_.list->setComputeRootUnorderedAccessView(1, frame_.linearImage->getGPUVirtualAddress());
    core_.list->setComputeRootUnorderedAccessView(2, frame_.adaptiveEstimates[0]->getGPUVirtualAddress());
    core_.list->setComputeRootUnorderedAccessView(3, frame_.adaptiveEstimates[1]->getGPUVirtualAddress());
    core_.list->setComputeRootUnorderedAccessView(4, frame_.adaptiveTiles->getGPUVirtualAddress());
    core_.list->setComputeRootUnorderedAccessView(5, frame_.adaptiveCounters->getGPUVirtualAddress());
}

adaptive_contract::AdaptiveConstants Renderer::adaptiveConstants(std::uint32_t samples, float exposureScale,
                                                                 const RegionWords& region) const {
    adaptive_contract::AdaptiveConstants c{};
    c.traceWidth = frame_.adaptiveSampling.runWidth;
    c.traceHeight = frame_.adaptiveSampling.runHeight;
    c.samples = samples;
    c.tileGridWidth = frame_.adaptiveSampling.tileWidth;
    c.threshold = frame_.adaptiveSampling.threshold;
    c.exposureScale = exposureScale;
    // Both corners are zero unless the flags announce a pixel range, so the passes don't receive a
    // stale region.
    c.regionFrom = region.flags & frame_contract::kPixelRange ? region.word0 : 0;
    c.regionTo = region.flags & frame_contract::kPixelRange ? region.word1 : 0;
    c.metric = static_cast<std::uint32_t>(frame_.adaptiveSampling.metric);
    return c;
}

// Starts a run: fixes its size and tile grid, then records the reset and count passes. Needs the
// buffers and kernels from ensureAdaptiveResources and an open command list.
void Renderer::recordAdaptiveBegin(const RegionWords& region) {
    AdaptiveSamplingState& a = frame_.adaptiveSampling;
    a.runWidth = frame_.quality.traceWidth;
    a.runHeight = frame_.quality.traceHeight;
    a.stopped = 0;
    a.tileWidth = roundUpDiv(a.runWidth, 8);
    a.tileHeight = roundUpDiv(a.runHeight, 8);
    a.nextEvaluation = firstAdaptiveEvaluation(a.minSamples);
    // Has to follow the assignments above, since adaptiveConstants reads the run size and the grid
    // from the state.
    bindAdaptive(adaptiveConstants(1, 1.0f, region));
    const std::uint32_t groups = roundUpDiv(static_cast<std::uint64_t>(a.tileWidth) * a.tileHeight, adaptive_contract::kTileGroup);
    core_.list->setPipelineState(frame_.adaptiveKernels[0].get());
    dispatchLogged(frame_.adaptiveKernels[0].get(), groups, 1, 1);
    // The two passes share their buffers, so the count must wait until the writes of the reset are
    // visible.
    uavBarrier(nullptr);
    core_.list->setPipelineState(frame_.adaptiveKernels[1].get());
    dispatchLogged(frame_.adaptiveKernels[1].get(), groups, 1, 1);
    uavBarrier(nullptr);
    // Makes the next resolve copy the counters even if it is too early for an evaluation.
    a.countersPending = true;
}

void Renderer::recordAdaptiveResolve(const LightingSettings& lighting, const RegionWords& region) {
    AdaptiveSamplingState& a = frame_.adaptiveSampling;
    const std::uint32_t n = frame_.accumulation.sampleCount;
    // Waits for the writes recorded before this point, so that the accumulate pass reads finished
    // pixels.
    uavBarrier(nullptr);
    const float exposure = effectiveLighting(lighting)[lighting::word::exposure];
    // The exposure is in stops: 1 gives a factor of 2 and -1 gives 0.5.
    bindAdaptive(adaptiveConstants(n, std::pow(2.0f, exposure), region));
    core_.list->setPipelineState(frame_.adaptiveKernels[2].get());
    dispatchLogged(frame_.adaptiveKernels[2].get(), roundUpDiv(a.runWidth, 8), roundUpDiv(a.runHeight, 8), 1);
    // Tests for at least the planned count, not for equality, so a count that jumps past it only
    // delays the evaluation to the next even one. With a minimum of 16 and one sample per frame,
    // evaluations fall at 16, 20, 26 and 32.
    if (n >= a.nextEvaluation && n % 2 == 0) {
        uavBarrier(nullptr);
        core_.list->setPipelineState(frame_.adaptiveKernels[3].get());
        dispatchLogged(frame_.adaptiveKernels[3].get(), a.tileWidth, a.tileHeight, 1);
        a.countersPending = true;
        a.nextEvaluation = nextAdaptiveEvaluation(n);
    }
    // The flag stays set until readAdaptiveCounters clears it, so the copy is repeated on each
    // resolve until someone reads it. The buffer returns to unordered access for the next pass.
    if (a.countersPending) {
        uavBarrier(nullptr);
        transitionBarrier(frame_.adaptiveCounters.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
        core_.list->copyBufferRegion(frame_.adaptiveCountersReadback.get(), 0, frame_.adaptiveCounters.get(), 0, 16);
        transitionBarrier(frame_.adaptiveCounters.get(), ResourceStates::CopySource, ResourceStates::UnorderedAccess);
    }
}

// Call it only after the GPU has finished the list with the copy; mapping doesn't wait, and
// earlier contents would be read. The first word holds the number of stopped tiles.
void Renderer::readAdaptiveCounters() {
    if (!frame_.adaptiveSampling.countersPending) return;
    frame_.adaptiveSampling.countersPending = false;
    void* data = nullptr;
    const sgpu::Range read{0, 16};
    gpu::throwIfFailed(frame_.adaptiveCountersReadback->map(0, &read, &data), "Adaptive sampling counters");
    std::memcpy(&frame_.adaptiveSampling.stopped, data, 4);
    // The empty range tells the driver that the CPU wrote nothing.
    const sgpu::Range none{0, 0};
    frame_.adaptiveCountersReadback->unmap(0, &none);
}

// Resets the command list and blocks until the GPU is done, so it must not be called while a frame
// is being recorded. Gives an empty list when there is no tile buffer or no run has set a grid.
std::vector<std::uint32_t> Renderer::readAdaptiveTiles() {
    const AdaptiveSamplingState& a = frame_.adaptiveSampling;
    if (!frame_.adaptiveTiles || a.tileWidth == 0 || a.tileHeight == 0) return {};
    // Copies just the grid of the current run, which can be smaller than the buffer sized for the
    // output.
    const std::uint64_t bytes = static_cast<std::uint64_t>(a.tileWidth) * a.tileHeight * 4;
    resetCommandList();
    transitionBarrier(frame_.adaptiveTiles.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    core_.list->copyBufferRegion(frame_.adaptiveTilesReadback.get(), 0, frame_.adaptiveTiles.get(), 0, bytes);
    transitionBarrier(frame_.adaptiveTiles.get(), ResourceStates::CopySource, ResourceStates::UnorderedAccess);
    submitAndWait();
    std::vector<std::uint32_t> tiles(static_cast<std::size_t>(bytes / 4));
    void* data = nullptr;
    gpu::throwIfFailed(frame_.adaptiveTilesReadback->map(0, nullptr, &data), "Adaptive sampling tiles");
    std::memcpy(tiles.data(), data, bytes);
    frame_.adaptiveTilesReadback->unmap(0, nullptr);
    return tiles;
}

// The GPU must be done with these buffers before this call. ensureAdaptiveResources tests only the
// first estimate buffer, so the whole group has to go together.
void Renderer::releaseAdaptiveBuffers() {
    frame_.adaptiveEstimates[0].reset();
    frame_.adaptiveEstimates[1].reset();
    frame_.adaptiveTiles.reset();
    frame_.adaptiveTilesReadback.reset();
    frame_.adaptiveSampling.countersPending = false;
    frame_.adaptiveSampling.tileViewWritten = false;
    // With a zero run size, a run in state 2 no longer matches a real trace size, so its old tile
    // flags aren't applied.
    frame_.adaptiveSampling.runWidth = frame_.adaptiveSampling.runHeight = 0;
    // Replaces the view of the released buffer, so the descriptor slot doesn't keep pointing at
    // freed memory.
    writeNullBufferUav(frame_contract::kAdaptiveTileSlot, 4);
}
