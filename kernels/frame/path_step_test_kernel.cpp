// A test kernel of the path tracer's bounce step: each group keeps its 64 paths as packed
// path states and advances them bounce by bounce through Integrator::step, as a kernel
// that stores paths between dispatches would, then blends the radiance into the linear
// image. Its image must match the trace kernel's (tests/kernels).

#include "kernels/frame/trace_entry.h"

// A module of its own, which the tests load beside the program's kernel modules.
HALCYTE_KERNEL uint32_t sgpu_module_abi_version() { return SGPU_KERNEL_ABI_VERSION; }

HALCYTE_KERNEL void test_path_step(const SgpuDispatch* d, const SgpuGroupRange* g) {
    using namespace trace_entry;
    path::Frame frame;
    path::setUpFrame<LD>(d, frame);
    path::Integrator<LD> integrator(frame);
    for (std::uint32_t gy = g->begin[1]; gy < g->end[1]; ++gy)
        for (std::uint32_t gx = g->begin[0]; gx < g->end[0]; ++gx) {
            path::PathState states[64];
            std::uint32_t n = 0;
            for (std::uint32_t ly = 0; ly < d->groupSize[1]; ++ly)
                for (std::uint32_t lx = 0; lx < d->groupSize[0] && n < 64; ++lx)
                    states[n++] = integrator.cameraState(gx * d->groupSize[0] + lx, gy * d->groupSize[1] + ly);
            for (std::uint32_t bounce = 0; bounce < frame.depth; ++bounce) integrator.step(states, n, bounce);
            for (std::uint32_t k = 0; k < n; ++k) {
                const std::uint32_t x = gx * d->groupSize[0] + k % d->groupSize[0], y = gy * d->groupSize[1] + k / d->groupSize[0];
                if (x >= frame.width || y >= frame.height) continue;
                const std::uint64_t index = states[k].pixel;
                frame_contract::LinearPixel v = sgpu_kernel::load<frame_contract::LinearPixel>(frame.linear, index);
                for (int c = 0; c < 3; ++c)
                    v.rgba[c] = frame.blend >= 1.0f ? states[k].radiance[c]
                                                    : v.rgba[c] + (states[k].radiance[c] - v.rgba[c]) * frame.blend;
                v.rgba[3] = 1.0f;
                sgpu_kernel::store(frame.linear, index, v);
            }
        }
}
