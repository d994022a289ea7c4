// The fog in-scatter pass of a moving view: while the viewport moves through a fog, the
// -fogpass kernel estimates the light the fog scatters along the camera rays once per cell
// of its two levels (cells of 2^block and 2^coarse pixels) into one buffer, and the frame
// traces with the -fogi kernels, which add what it left to their pixels and take the rest
// of the fog as the -fog kernels do.

#include <algorithm>
#include <cmath>

#include "renderer/core/frame_settings.h"
#include "renderer/frame/work.h"
#include "renderer/renderer.h"

namespace {

std::uint32_t levelSize(std::uint32_t n, std::int32_t exponent) {
    const std::uint32_t size = 1u << std::clamp(exponent, 0, 7);
    return (n + size - 1) / size;
}

}  // namespace

void Renderer::chooseFogPass(FrameWork& w) {
    namespace lw = lighting::word;
    FogPassFrame& p = frame_.fogPass;
    const bool wanted = core_.tuning.fogPass && w.fog && w.settings[lw::fogEnabled] >= 0.5f &&
                        w.settings[lw::fogDistance] > 0 && !w.idle && !w.hq && !w.nonPerspective &&
                        frame_.displayedElement == 0 && !frame_.wavefront && !w.clip && !passes_.lightCache.active &&
                        !w.caustics;
    w.fogPass = wanted && ensureFogPassKernels(false) && core_.fogPass.pipelines.size() >= 2;
    if (!w.fogPass) {
        p.ranLastFrame = false;
        return;
    }
    bool variantPair = false;
    if (w.variantIndex >= 0 && ensureVariantKernel(static_cast<std::uint64_t>(w.variantIndex), 3, false)) {
        const FamilySlot& slot = core_.variants[static_cast<std::uint32_t>(w.variantIndex) * 4 + 3];
        if (!slot.pipelines.empty()) {
            w.primary = slot.pipelines.front().get();
            w.secondary = slot.delta.get();
            variantPair = true;
        }
    }
    if (!variantPair) {
        w.primary = core_.fogPass.pipelines[0].get();
        w.secondary = core_.fogPass.delta.get();
    }
    // The pass grid and its buffer.
    frame_.fogPassActive = core_.tuning.fogPassEnvironment;
    FogPassSettings& o = frame_.fogPassActive;
    const std::uint32_t fineW = levelSize(w.quality.traceWidth, o.blockExponent),
                        fineH = levelSize(w.quality.traceHeight, o.blockExponent),
                        coarseW = levelSize(w.quality.traceWidth, o.coarseExponent),
                        coarseH = levelSize(w.quality.traceHeight, o.coarseExponent);
    bool history = p.ranLastFrame && !w.acc.softReset && !w.objectMoved;
    if (!p.buffer || fineW != p.fineW || fineH != p.fineH || coarseW != p.coarseW || coarseH != p.coarseH) {
        const std::uint64_t cells = std::uint64_t(fineW) * fineH + std::uint64_t(coarseW) * coarseH;
        p.buffer = createBuffer(cells * 32, sgpu::HeapType::Default, sgpu::ResourceStates::UnorderedAccess, true,
                                "fog in-scatter pass");
        p.fineW = fineW, p.fineH = fineH, p.coarseW = coarseW, p.coarseH = coarseH;
        history = false;
    }
    if (o.depth == 0) {
        const float depth = w.settings[lw::pathDepth];
        o.depth = std::isfinite(depth) ? std::clamp(static_cast<std::int32_t>(std::lround(depth == 3.0f ? 8.0f : depth)), 1, 8) : 8;
    }
    p.parity ^= 1u;
    p.ranLastFrame = true;
    w.fogPassWord = fogPassOptionWord(o, p.parity, history ? 1 : 0, 0);
    w.bindings.fogPassBuffer = p.buffer.get();
    w.bindings.fogPassWord = w.fogPassWord;
}

// The two levels write cells of their own: recorded back to back with no barrier between,
// the -fogpass kernels' dispatches run as one wave.
void Renderer::recordFogPass(FrameWork& w) {
    const FogPassFrame& p = frame_.fogPass;
    core_.list->setPipelineState(core_.fogPass.pipelines[1].get());
    core_.list->dispatch(fogPassGroups(p.fineW), fogPassGroups(p.fineH), 1);
    if (frame_.fogPassActive.paths) {
        core_.list->setComputeRoot32BitConstant(frame_contract::kRootFogPassOptions, w.fogPassWord | (1u << 13), 0);
        core_.list->dispatch(fogPassGroups(p.coarseW), fogPassGroups(p.coarseH), 1);
        core_.list->setComputeRoot32BitConstant(frame_contract::kRootFogPassOptions, w.fogPassWord, 0);
    }
    uavBarrier(p.buffer.get());
    core_.list->setPipelineState(w.primary);
}
