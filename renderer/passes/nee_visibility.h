#pragma once
// The NEE visibility cache's host records: the pass constants made from the renderer's
// settings and the state a renderer keeps for the cache (renderer_nee_visibility.cpp).

#include <cstdint>

#include "kernels/frame/nee_visibility_contract.h"
#include "platform/sgpu/sgpu.h"
#include "renderer/core/renderer_settings.h"

nee_visibility::Constants makeNeeVisibilityConstants(const NeeVisibilitySettings& settings, bool reset);

inline std::uint64_t neeVisibilityBytes(const NeeVisibilitySettings& s) {
    return nee_visibility::bufferBytes(static_cast<std::uint32_t>(s.fixedTries));
}

struct NeeVisibilityState {
    bool passesMissing = false;
    sgpu::Ref<sgpu::RootSignature> root;
    sgpu::Ref<sgpu::PipelineState> begin, resolve;
    sgpu::Ref<sgpu::Resource> buffer;
    bool active = false;  // this frame traces with the cache
};
