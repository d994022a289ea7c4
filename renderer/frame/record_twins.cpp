// The material-record kernels of a frame: while the scene's record tables are bound, the
// frame traces with the "-hmr" twin of its kernel (or of the default kernel when a sampler
// or reduced kernel was chosen that has no twin), so the records' bitmaps show. The pair
// changes together: its secondary (delta) pipeline needs a twin as well.

#include <algorithm>

#include "app/process/log_stream.h"
#include "renderer/frame/work.h"
#include "renderer/renderer.h"

void Renderer::chooseRecordTwins(FrameWork& w, bool chosenPair) {
    sgpu::PipelineState* twin = nullptr;
    sgpu::PipelineState* secondaryTwin = nullptr;
    // The twins of a pair, both or neither.
    auto twinPair = [&](sgpu::PipelineState* primary, sgpu::PipelineState* secondary) {
        twin = ensureHmrTwin(primary, w.hq);
        secondaryTwin = secondary ? ensureHmrTwin(secondary, w.hq) : nullptr;
        if (secondary && !secondaryTwin) twin = nullptr;
    };
    if (core_.recordsBound) {
        if (!core_.twinsQueued) {
            queueHmrTwins();
            core_.twinsQueued = true;
        }
        twinPair(w.primary, w.secondary);
        if (!twin && chosenPair && !w.fog)
            twinPair(frame_.shadow ? shadowKernel() : core_.mainKernel.get(), passes_.nrdSecondary.get());
    }
    if (twin) {
        w.primary = twin;
        w.secondary = secondaryTwin;
    }
    const bool on = twin != nullptr;
    if (on == core_.twinsInUse) return;
    core_.twinsInUse = on;
    log_stream::writeLine(std::string("KERNEL hmr ") + (on ? "on" : "off"));
    AccumulationState& acc = frame_.accumulation;
    if (on && acc.sampleCount > 8) {
        acc.sampleCount = std::clamp<std::uint32_t>(acc.sampleCount * 3 / 4, 8, 384);
        ++acc.textureBlends;
    }
}
