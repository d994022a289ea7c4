// The trace kernels of the section-plane clippers, ray[-shadow]-ld-clip, with the three
// normal encodings.

#include "kernels/frame/trace_entry.h"

using namespace trace_entry;

TRACE_ENTRY(trace_ld_clip, LD | CLIP)
TRACE_ENTRY(trace_ld_clip_oct, LD | CLIP | OCT)
TRACE_ENTRY(trace_ld_clip_oct_diffuse, LD | CLIP | OCT | DIF)
TRACE_ENTRY(trace_shadow_ld_clip, S | LD | CLIP)
TRACE_ENTRY(trace_shadow_ld_clip_oct, S | LD | CLIP | OCT)
TRACE_ENTRY(trace_shadow_ld_clip_oct_diffuse, S | LD | CLIP | OCT | DIF)
