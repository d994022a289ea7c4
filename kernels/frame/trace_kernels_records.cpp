// The material-record trace kernels: the plain, section-plane and caustic trace kernels with
// the material records' bitmaps, served by the texture service (10:10:10 normals only: a
// scene that needs another normal encoding has no record kernels). The light-cache ones are
// in trace_kernels_lc.cpp, which has the light cache's entry.

#include "kernels/frame/trace_entry.h"

using namespace trace_entry;

TRACE_ENTRY(trace_hmr, HMR)
TRACE_ENTRY(trace_shadow_hmr, S | HMR)
TRACE_ENTRY(trace_ld_hmr, LD | HMR)
TRACE_ENTRY(trace_shadow_ld_hmr, S | LD | HMR)
TRACE_ENTRY(trace_ld_clip_hmr, LD | CLIP | HMR)
TRACE_ENTRY(trace_shadow_ld_clip_hmr, S | LD | CLIP | HMR)
TRACE_ENTRY(trace_ld_caus_hmr, LD | kVariantCaustics | HMR)
TRACE_ENTRY(trace_shadow_ld_caus_hmr, S | LD | kVariantCaustics | HMR)
