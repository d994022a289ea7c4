// The material-record trace kernels ray[-shadow][-ld]-hmr: the plain trace kernels with the
// material records' base-colour bitmaps, served by the texture service (10:10:10 normals
// only: a scene that needs another normal encoding has no record kernels).

#include "kernels/frame/trace_entry.h"

using namespace trace_entry;

TRACE_ENTRY(trace_hmr, HMR)
TRACE_ENTRY(trace_shadow_hmr, S | HMR)
TRACE_ENTRY(trace_ld_hmr, LD | HMR)
TRACE_ENTRY(trace_shadow_ld_hmr, S | LD | HMR)
