// The light-cache trace kernels ray[-shadow]-lc and ray[-shadow]-lc-ld (xorshift and Sobol
// samples) with the three normal encodings: the path tracer with the light cache's lookups
// and contributions compiled in.

#include "kernels/frame/trace_entry.h"
#include "kernels/path/elements.h"

using namespace trace_entry;

namespace trace_entry {
inline constexpr std::uint32_t LC = kVariantLightCache;

// A frame that gathers no render element or denoiser guide and whose materials have no
// composite layers runs no code of theirs: the path tracer built without that code gives
// the same image sooner. Textures stay bound as the kernel's own variant binds them.
inline bool beautyAlone(const path::Frame& f) {
    if (f.selectedElement != path::element::kBeauty || f.elementMask != 0 || f.guides != nullptr) return false;
    return !(f.materials.row(0).u(trace_layout::row::kDiffuseBlue) & 1u);  // the composites flag
}

template <std::uint32_t Variant>
void traceLightCache(const SgpuDispatch* d, const SgpuGroupRange* g) {
    path::Frame frame;
    path::setUpFrame<Variant>(d, frame);
    if (beautyAlone(frame)) {
        path::Integrator<Variant | kVariantCore> integrator(frame);
        integrator.run(d, g);
    } else {
        path::Integrator<Variant> integrator(frame);
        integrator.run(d, g);
    }
}
}  // namespace trace_entry

#define TRACE_LC_ENTRY(name, bits)                                                                 \
    HALCYTE_KERNEL void name(const SgpuDispatch* d, const SgpuGroupRange* g) {                     \
        trace_entry::traceLightCache<(bits)>(d, g);                                                \
    }                                                                                              \
    HALCYTE_KERNEL void delta_##name(const SgpuDispatch* d, const SgpuGroupRange* g) { trace_entry::deltaPass(d, g, &name); }

TRACE_LC_ENTRY(trace_lc, LC)
TRACE_LC_ENTRY(trace_lc_oct, LC | OCT)
TRACE_LC_ENTRY(trace_lc_oct_diffuse, LC | OCT | DIF)
TRACE_LC_ENTRY(trace_shadow_lc, S | LC)
TRACE_LC_ENTRY(trace_shadow_lc_oct, S | LC | OCT)
TRACE_LC_ENTRY(trace_shadow_lc_oct_diffuse, S | LC | OCT | DIF)
TRACE_LC_ENTRY(trace_lc_ld, LC | LD)
TRACE_LC_ENTRY(trace_lc_ld_oct, LC | LD | OCT)
TRACE_LC_ENTRY(trace_lc_ld_oct_diffuse, LC | LD | OCT | DIF)
TRACE_LC_ENTRY(trace_shadow_lc_ld, S | LC | LD)
TRACE_LC_ENTRY(trace_shadow_lc_ld_oct, S | LC | LD | OCT)
TRACE_LC_ENTRY(trace_shadow_lc_ld_oct_diffuse, S | LC | LD | OCT | DIF)
