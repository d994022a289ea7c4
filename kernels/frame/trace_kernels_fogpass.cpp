// The interactive fog: the fog in-scatter pass, ray[-shadow]-fogpass, which estimates the
// light that reaches the camera by a collision in the fog once per cell of its two levels
// (kernels/path/fog_pass.h), and the trace that adds it to its pixels, ray[-shadow]-fogi,
// whose rays take the fog's transmittance alone. The viewport runs them while the view moves.

#include "kernels/frame/trace_entry.h"
#include "kernels/path/fog_vertex.h"

using namespace trace_entry;

namespace {

// The pass traces paths from cells, not pixels: no render elements, denoiser inputs, pixel
// ranges or visibility caches, and its own path depth when its option word gives one.
template <std::uint32_t Variant>
void fogPass(const SgpuDispatch* d, const SgpuGroupRange* g) {
    path::Frame frame;
    path::setUpFrame<Variant>(d, frame);
    frame.kernelFlags = 0;
    frame.neeCache = nullptr;
    frame.guides = nullptr;
    frame.elements = nullptr;
    frame.elementMask = 0;
    frame.selectedElement = 0;
    frame.constants.denoiserMode = 0;
    path::Integrator<Variant> integrator(frame);
    integrator.openFogPass(d);
    if (!integrator.fogPass().on) return;
    if (const std::uint32_t depth = integrator.fogPass().o.depth) frame.depth = depth;
    integrator.run(d, g);
}

}  // namespace

HALCYTE_KERNEL void trace_fogpass(const SgpuDispatch* d, const SgpuGroupRange* g) { fogPass<FOG | kVariantFogPass>(d, g); }
HALCYTE_KERNEL void trace_shadow_fogpass(const SgpuDispatch* d, const SgpuGroupRange* g) {
    fogPass<S | FOG | kVariantFogPass>(d, g);
}

TRACE_ENTRY(trace_fogi, FOG | FOGI)
TRACE_ENTRY(trace_shadow_fogi, S | FOG | FOGI)
