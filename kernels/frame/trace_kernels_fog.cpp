// The trace kernels of the volumetric fog and the aerial perspective, ray[-shadow]-fog with
// the three normal encodings, and the viewport's reduced builds for the plain and the
// octahedral diffuse-source scenes: -fog-core (no render elements, one texture array, no
// composite materials), -fog-lean (as core, keeping composites), and the interactive fog's
// -fogi-core and -fogi-lean, which take the fog's scattered light from the fog in-scatter pass.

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
TRACE_ENTRY(trace_fog_lean, FOG | LEAN)
TRACE_ENTRY(trace_fog_lean_oct_diffuse, FOG | LEAN | OCT | DIF)
TRACE_ENTRY(trace_shadow_fog_lean, S | FOG | LEAN)
TRACE_ENTRY(trace_shadow_fog_lean_oct_diffuse, S | FOG | LEAN | OCT | DIF)
TRACE_ENTRY(trace_fogi_core, FOG | FOGI | CORE)
TRACE_ENTRY(trace_fogi_core_oct_diffuse, FOG | FOGI | CORE | OCT | DIF)
TRACE_ENTRY(trace_shadow_fogi_core, S | FOG | FOGI | CORE)
TRACE_ENTRY(trace_shadow_fogi_core_oct_diffuse, S | FOG | FOGI | CORE | OCT | DIF)
TRACE_ENTRY(trace_fogi_lean, FOG | FOGI | LEAN)
TRACE_ENTRY(trace_fogi_lean_oct_diffuse, FOG | FOGI | LEAN | OCT | DIF)
TRACE_ENTRY(trace_shadow_fogi_lean, S | FOG | FOGI | LEAN)
TRACE_ENTRY(trace_shadow_fogi_lean_oct_diffuse, S | FOG | FOGI | LEAN | OCT | DIF)
