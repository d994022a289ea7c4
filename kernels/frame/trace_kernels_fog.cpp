// The trace kernels of the volumetric fog and the aerial perspective, ray[-shadow]-fog with
// the three normal encodings, and their reduced build -fog-core (the viewport's: no render
// elements, one texture array, no composite materials) for the plain and the octahedral
// diffuse-source scenes. The lean candidate has no fog build: with fog it is not used.

#include "kernels/frame/trace_entry.h"
#include "kernels/path/fog_vertex.h"

using namespace trace_entry;

TRACE_ENTRY(trace_fog, FOG)
TRACE_ENTRY(trace_fog_oct, FOG | OCT)
TRACE_ENTRY(trace_fog_oct_diffuse, FOG | OCT | DIF)
TRACE_ENTRY(trace_shadow_fog, S | FOG)
TRACE_ENTRY(trace_shadow_fog_oct, S | FOG | OCT)
TRACE_ENTRY(trace_shadow_fog_oct_diffuse, S | FOG | OCT | DIF)
TRACE_ENTRY(trace_fog_core, FOG | CORE)
TRACE_ENTRY(trace_fog_core_oct_diffuse, FOG | CORE | OCT | DIF)
TRACE_ENTRY(trace_shadow_fog_core, S | FOG | CORE)
TRACE_ENTRY(trace_shadow_fog_core_oct_diffuse, S | FOG | CORE | OCT | DIF)
