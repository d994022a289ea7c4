#pragma once
// One trace kernel entry: the path tracer of kernels/path/integrator.h compiled for a
// combination of the variant bits of kernels/path/trace_layout.h. The kernel files of the
// folder name these entries (kernels/frame/CMakeLists.txt writes them): "trace" followed
// by the file's variant words, ray-shadow-ld-oct becoming trace_shadow_ld_oct.

#include "kernels/path/frame_setup.h"
#include "kernels/path/integrator.h"
#include "kernels/path/trace_layout.h"
#include "platform/sgpu/kernel_abi.h"

#define HALCYTE_KERNEL extern "C" __attribute__((visibility("default")))

namespace trace_entry {

template <std::uint32_t Variant>
void trace(const SgpuDispatch* d, const SgpuGroupRange* g) {
    path::Frame frame;
    path::setUpFrame<Variant>(d, frame);
    path::Integrator<Variant> integrator(frame);
    integrator.run(d, g);
}

using namespace trace_layout;
inline constexpr std::uint32_t S = kVariantShadow, LD = kVariantSobol, OCT = kVariantOct, DIF = kVariantDiffuse,
                               CORE = kVariantCore, LEAN = kVariantLean, CLIP = kVariantClip,
                               FOG = kVariantFog;

}  // namespace trace_entry

#define TRACE_ENTRY(name, bits) \
    HALCYTE_KERNEL void name(const SgpuDispatch* d, const SgpuGroupRange* g) { trace_entry::trace<(bits)>(d, g); }
