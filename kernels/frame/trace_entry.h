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
    if constexpr ((Variant & trace_layout::kVariantFogi) != 0) integrator.openFogPass(d);
    integrator.run(d, g);
}

// The denoiser's delta pass (the frame's secondary pass, kernels/frame/denoiser_contract.h):
// the entry's own path tracer run again with the delta-pass flag in a copy of the frame
// constants, so that its pixels seen through delta lobes alone are shown as traced. It learns
// nothing into the light cache or the NEE visibility cache and counts no diagnostics (the
// trace did), and does nothing unless the frame hands the denoiser its inputs. The entry is
// called through an opaque pointer: the path tracer keeps one caller, and the trace's code
// stays as it is.
using Entry = void (*)(const SgpuDispatch*, const SgpuGroupRange*);
__attribute__((noinline)) inline void deltaPass(const SgpuDispatch* d, const SgpuGroupRange* g, Entry entry) {
    using namespace trace_layout;
    if (d->bindingCount <= kResolvedHistory || d->bindingCounts[kDenoiserInputs] < denoiser_contract::kInputCount) return;
    frame_contract::FrameConstants constants = sgpu_kernel::constants<frame_contract::FrameConstants>(sgpu_kernel::binding(d, kConstants));
    if (constants.denoiserMode != 1 && constants.denoiserMode != 2) return;
    constants.flags |= frame_contract::kDeltaPass;
    SgpuView ownConstants = *sgpu_kernel::binding(d, kConstants);
    ownConstants.data = reinterpret_cast<std::uint8_t*>(&constants);
    ownConstants.size = sizeof constants;
    static const SgpuView kNone{};
    const SgpuView* bindings[64];
    const std::uint32_t count = d->bindingCount < 64 ? d->bindingCount : 64;
    for (std::uint32_t k = 0; k < count; ++k) bindings[k] = d->bindings[k];
    bindings[kConstants] = &ownConstants;
    for (std::uint32_t k : {std::uint32_t(kDiagnostics), std::uint32_t(kLightCacheBuffer), std::uint32_t(kNeeCache)})
        if (k < count) bindings[k] = &kNone;
    SgpuDispatch copy = *d;
    copy.bindings = bindings;
    copy.bindingCount = count;
    asm volatile("" : "+r"(entry));
    entry(&copy, g);
}

using namespace trace_layout;
inline constexpr std::uint32_t S = kVariantShadow, LD = kVariantSobol, OCT = kVariantOct, DIF = kVariantDiffuse,
                               CORE = kVariantCore, LEAN = kVariantLean, CLIP = kVariantClip,
                               FOG = kVariantFog, FOGI = kVariantFogi;

}  // namespace trace_entry

// Each entry comes with its delta-pass twin, delta_<entry>, which the "ray-delta" kernel
// files name.
#define TRACE_ENTRY(name, bits)                                                                                       \
    HALCYTE_KERNEL void name(const SgpuDispatch* d, const SgpuGroupRange* g) { trace_entry::trace<(bits)>(d, g); } \
    HALCYTE_KERNEL void delta_##name(const SgpuDispatch* d, const SgpuGroupRange* g) { trace_entry::deltaPass(d, g, &name); }
