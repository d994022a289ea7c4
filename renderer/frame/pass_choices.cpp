// The frame's choices about its passes, made as Renderer::draw goes: whether this frame uses
// the light cache (and the restarts a change of use makes), whether it traces with the NEE
// visibility cache, and the Ray Reconstruction energy correction after an evaluation.

#include "renderer/core/render_switches.h"
#include "renderer/frame/accumulation.h"
#include "renderer/frame/work.h"
#include "renderer/renderer.h"

// The frame's use of the cache (after the fog and section-plane choices): whether it is
// used, the restarts a change of use makes, and the kernels it traces with.
void Renderer::decideLightCache(FrameWork& w) {
    LightCacheState& lc = passes_.lightCache;
    AccumulationState& acc = frame_.accumulation;
    const bool excluded = w.fog || w.clip || w.caustics || frame_.wavefront;
    bool nav = w.quality.navLightCacheRequest && !excluded;
    // What the cells learned no longer holds after these.
    if (!acc.historyValid || w.acc.softReset || w.objectMoved || w.acc.materialChanged || w.acc.lightsRebuilt)
        lc.resetRequested = true;
    bool use = false;
    lc.cap = 0;
    if (!excluded) {
        if (nav) {
            use = true;
            lc.cap = static_cast<std::int32_t>(w.quality.cappedDepth);
        } else {
            use = lightCacheWanted(w.idle) &&
                  (lc.settings.maxSamples == 0 || acc.sampleCount <= static_cast<std::uint32_t>(lc.settings.maxSamples));
            if (w.hq && lc.settings.finals) lc.cap = lc.settings.hardCap;
        }
    }
    if (use && !(ensureLightCacheKernels(0, w.hq) && ensureLightCacheResources())) {
        use = false;
        lc.cap = 0;
    }
    if (!use) nav = false;
    if (nav != lc.navLastFrame && !w.idle) accumulation::restart(acc, w.acc, "nav-light-cache");
    lc.navLastFrame = nav;
    if (use) {
        // The whole accumulation draws from one stream, from its first sample.
        int index = 0;
        if (samplerMode() == 1 && ensureLightCacheKernels(1, w.hq)) index = 1;
        lc.sobol = index == 1;
        FamilySlot& slot = passes_.lightCacheKernels[index];
        if (!slot.pipelines.empty()) w.primary = slot.pipelines.front().get();
        if (slot.delta) w.secondary = slot.delta.get();
    }
    const bool limitReached = lc.usedLastFrame && lc.settings.maxSamples != 0 &&
                              acc.sampleCount > static_cast<std::uint32_t>(lc.settings.maxSamples);
    if (use != lc.usedLastFrame && !limitReached) accumulation::restart(acc, w.acc, "light-cache");
    lc.usedLastFrame = use;
    lc.active = use;
}

// Whether this frame traces with the cache (it then sets kernel flag 16).
bool Renderer::neeVisibilityWanted(const FrameWork& w) {
    if (!passes_.neeVisibility.enabled || regionOn() || frame_.wavefront) return false;
    const std::uint32_t e = frame_.displayedElement;
    if (w.idle) {
        if (!core_.tuning.idleNeeVisibility || e != 0) return false;
    } else {
        if (!w.hq || e > 12 || !((0x107Du >> e) & 1u) || passes_.nrdOn || frame_.bands.idleBandPass) return false;
    }
    return ensureNeeVisibilityResources();
}

void Renderer::rrEnergyAfterDlss(FrameWork& w, bool evaluated, bool evaluationReset) {
    RrEnergyState& s = passes_.rrEnergyState;
    RrEnergyFrame f;
    f.evaluated = evaluated;
    f.evaluationReset = evaluationReset;
    f.wanted = evaluated && core_.interactive && passes_.rrEnergy.enabled && !w.hq;
    f.moved = s.cameraMoved || w.objectMoved;
    f.softReset = w.acc.softReset;
    bool reset = false;
    if (!rrEnergyAfterEvaluation(s, f, reset)) return;
    recordRrEnergy(w.quality.traceWidth, w.quality.traceHeight, reset, w.bindings.traceDepthWord, s.cameraMoved);
    if (s.countdown > 0) --s.countdown;
}
