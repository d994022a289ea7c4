// The material-record kernels of a frame: while the scene's record tables are bound, the
// frame traces with the "-hmr" twin of its kernel (or of the default kernel when a sampler
// or reduced kernel was chosen that has no twin), so the records' bitmaps show.

#include <algorithm>

#include "app/process/log_stream.h"
#include "renderer/frame/work.h"
#include "renderer/renderer.h"

void Renderer::chooseRecordTwins(FrameWork& w, bool chosenPair) {
    sgpu::PipelineState* twin = nullptr;
    if (core_.recordsBound) {
        if (!core_.twinsQueued) {
            queueHmrTwins();
            core_.twinsQueued = true;
        }
        twin = ensureHmrTwin(w.primary, w.hq);
        if (!twin && chosenPair && !w.fog)
            twin = ensureHmrTwin(frame_.shadow ? shadowKernel() : core_.mainKernel.get(), w.hq);
    }
    if (twin) w.primary = twin;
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
