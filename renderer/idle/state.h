#pragma once
// The renderer's side of the idle denoise: the denoised image shown while the view rests, the
// display fade, the reason the idle state was left and its timestamps.

#include <string>

#include "app/records/lighting_settings.h"
#include "platform/sgpu/sgpu.h"
#include "renderer/core/state.h"

struct IdleState {
    bool idleImageShown = false;
    bool idleBlendActive = false;
    std::string idleReason;
    LightingSettings idleLastPresented;
    ResourceRef idleImage, idleSavedLinear;
    sgpu::Ref<sgpu::QueryHeap> idleTimestampHeap;
    ResourceRef idleTimestampReadback;
};
