// The reduced trace kernels of the interactive viewport: -core (no render elements, one
// texture array, no composite materials) and -lean (as core, keeping composites), for the
// plain and the octahedral diffuse-source scenes.

#include "kernels/frame/trace_entry.h"

using namespace trace_entry;

TRACE_ENTRY(trace_core, CORE)
TRACE_ENTRY(trace_core_oct_diffuse, CORE | OCT | DIF)
TRACE_ENTRY(trace_shadow_core, S | CORE)
TRACE_ENTRY(trace_shadow_core_oct_diffuse, S | CORE | OCT | DIF)
TRACE_ENTRY(trace_ld_core, LD | CORE)
TRACE_ENTRY(trace_ld_core_oct_diffuse, LD | CORE | OCT | DIF)
TRACE_ENTRY(trace_shadow_ld_core, S | LD | CORE)
TRACE_ENTRY(trace_shadow_ld_core_oct_diffuse, S | LD | CORE | OCT | DIF)
TRACE_ENTRY(trace_lean, LEAN)
TRACE_ENTRY(trace_lean_oct_diffuse, LEAN | OCT | DIF)
TRACE_ENTRY(trace_shadow_lean, S | LEAN)
TRACE_ENTRY(trace_shadow_lean_oct_diffuse, S | LEAN | OCT | DIF)
TRACE_ENTRY(trace_ld_lean, LD | LEAN)
TRACE_ENTRY(trace_ld_lean_oct_diffuse, LD | LEAN | OCT | DIF)
TRACE_ENTRY(trace_shadow_ld_lean, S | LD | LEAN)
TRACE_ENTRY(trace_shadow_ld_lean_oct_diffuse, S | LD | LEAN | OCT | DIF)
