// The trace kernels ray[-shadow][-ld] with their normal encodings: 10:10:10 normals,
// octahedral normals (-oct), and octahedral normals with the diffuse-source words and the
// beauty-pass elements (-oct-diffuse).

#include "kernels/frame/trace_entry.h"

HALCYTE_KERNEL uint32_t sgpu_module_abi_version() { return SGPU_KERNEL_ABI_VERSION; }

using namespace trace_entry;

TRACE_ENTRY(trace, 0)
TRACE_ENTRY(trace_oct, OCT)
TRACE_ENTRY(trace_oct_diffuse, OCT | DIF)
TRACE_ENTRY(trace_shadow, S)
TRACE_ENTRY(trace_shadow_oct, S | OCT)
TRACE_ENTRY(trace_shadow_oct_diffuse, S | OCT | DIF)
TRACE_ENTRY(trace_ld, LD)
TRACE_ENTRY(trace_ld_oct, LD | OCT)
TRACE_ENTRY(trace_ld_oct_diffuse, LD | OCT | DIF)
TRACE_ENTRY(trace_shadow_ld, S | LD)
TRACE_ENTRY(trace_shadow_ld_oct, S | LD | OCT)
TRACE_ENTRY(trace_shadow_ld_oct_diffuse, S | LD | OCT | DIF)
