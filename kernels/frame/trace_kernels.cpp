// The trace kernels: one path tracer (kernels/path/integrator.h) compiled once per kernel
// variant. Each entry is a distinct combination of the variant bits of
// kernels/path/trace_layout.h, and the kernel files of the folder name these entries
// (kernels/frame/CMakeLists.txt writes them).

#include "kernels/path/frame_setup.h"
#include "kernels/path/integrator.h"
#include "kernels/path/trace_layout.h"
#include "platform/sgpu/kernel_abi.h"

#define KERNEL extern "C" __attribute__((visibility("default")))

KERNEL uint32_t sgpu_module_abi_version() { return SGPU_KERNEL_ABI_VERSION; }

namespace {

template <std::uint32_t Variant>
void trace(const SgpuDispatch* d, const SgpuGroupRange* g) {
    path::Frame frame;
    path::setUpFrame<Variant>(d, frame);
    path::Integrator<Variant> integrator(frame);
    integrator.run(d, g);
}

using namespace trace_layout;
constexpr std::uint32_t S = kVariantShadow, LD = kVariantSobol, OCT = kVariantOct, DIF = kVariantDiffuse,
                        CORE = kVariantCore, LEAN = kVariantLean, CLIP = kVariantClip;

}  // namespace

// The name of an entry is "trace" followed by the variant words in kernel-file order.
#define TRACE_ENTRY(name, bits) \
    KERNEL void name(const SgpuDispatch* d, const SgpuGroupRange* g) { trace<(bits)>(d, g); }

// ray[-shadow][-ld] with no, octahedral, and octahedral diffuse-source normals.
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
