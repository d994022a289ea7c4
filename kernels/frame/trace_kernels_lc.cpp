// The light-cache trace kernels ray[-shadow]-lc and ray[-shadow]-lc-ld (xorshift and Sobol
// samples) with the three normal encodings: the path tracer with the light cache's lookups
// and contributions compiled in.

#include "kernels/frame/trace_entry.h"

using namespace trace_entry;

namespace trace_entry {
inline constexpr std::uint32_t LC = kVariantLightCache;
}

TRACE_ENTRY(trace_lc, LC)
TRACE_ENTRY(trace_lc_oct, LC | OCT)
TRACE_ENTRY(trace_lc_oct_diffuse, LC | OCT | DIF)
TRACE_ENTRY(trace_shadow_lc, S | LC)
TRACE_ENTRY(trace_shadow_lc_oct, S | LC | OCT)
TRACE_ENTRY(trace_shadow_lc_oct_diffuse, S | LC | OCT | DIF)
TRACE_ENTRY(trace_lc_ld, LC | LD)
TRACE_ENTRY(trace_lc_ld_oct, LC | LD | OCT)
TRACE_ENTRY(trace_lc_ld_oct_diffuse, LC | LD | OCT | DIF)
TRACE_ENTRY(trace_shadow_lc_ld, S | LC | LD)
TRACE_ENTRY(trace_shadow_lc_ld_oct, S | LC | LD | OCT)
TRACE_ENTRY(trace_shadow_lc_ld_oct_diffuse, S | LC | LD | OCT | DIF)
