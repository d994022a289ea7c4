// The interactive fog: the fog in-scatter pass, ray[-shadow]-fogpass, which estimates the
// light that reaches the camera by a collision in the fog once per cell of its two levels
// (kernels/path/fog_pass.h), and the trace that adds it to its pixels, ray[-shadow]-fogi,
// whose rays take the fog's transmittance alone, each with the three normal encodings. The
// viewport runs them while the view moves.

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

#define FOG_PASS_ENTRY(name, bits) \
    HALCYTE_KERNEL void name(const SgpuDispatch* d, const SgpuGroupRange* g) { fogPass<(bits) | FOG | kVariantFogPass>(d, g); }

FOG_PASS_ENTRY(trace_fogpass, 0)
FOG_PASS_ENTRY(trace_fogpass_oct, OCT)
FOG_PASS_ENTRY(trace_fogpass_oct_diffuse, OCT | DIF)
FOG_PASS_ENTRY(trace_shadow_fogpass, S)
FOG_PASS_ENTRY(trace_shadow_fogpass_oct, S | OCT)
FOG_PASS_ENTRY(trace_shadow_fogpass_oct_diffuse, S | OCT | DIF)

TRACE_ENTRY(trace_fogi, FOG | FOGI)
TRACE_ENTRY(trace_fogi_oct, FOG | FOGI | OCT)
TRACE_ENTRY(trace_fogi_oct_diffuse, FOG | FOGI | OCT | DIF)
TRACE_ENTRY(trace_shadow_fogi, S | FOG | FOGI)
TRACE_ENTRY(trace_shadow_fogi_oct, S | FOG | FOGI | OCT)
TRACE_ENTRY(trace_shadow_fogi_oct_diffuse, S | FOG | FOGI | OCT | DIF)
