#pragma once
// The renderer's passes beside the trace: the light cache, the NEE visibility cache, the Ray
// Reconstruction energy correction, the real-time denoiser's hooks and the caustic photons.

#include <memory>

#include "renderer/core/renderer_settings.h"
#include "renderer/core/state.h"
#include "renderer/passes/caustic_state.h"
#include "renderer/passes/light_cache.h"
#include "renderer/passes/nee_visibility.h"
#include "renderer/passes/nrd_hooks.h"
#include "renderer/passes/rr_energy.h"

struct PassesState {
    // The light cache and the NEE visibility cache.
    NeeVisibilitySettings neeVisibility;
    LightCacheState lightCache;
    FamilySlot lightCacheKernels[2];
    NeeVisibilityState neeCache;
    // Ray Reconstruction energy correction.
    RrEnergySettings rrEnergy, rrEnergyDefaults;
    RrEnergyState rrEnergyState;
    // Real-time denoiser.
    bool nrdOn = false;
    std::shared_ptr<NrdStartupPort> nrdStartup;
    std::unique_ptr<NrdInstance> nrd;
    bool nrdRaw = false, temporalResolve = true, dlssStartupBlocked = false;
    float nrdFixedFrameMs = 0;
    PipelineRef nrdCompose, nrdSecondary;
    ResourceRef nrdLinearHistory, nrdPrimarySun, nrdResolvedHistory;
    // Caustic photons.
    CausticState caustics;
};
