// The wavefront mode's stages around the path tracer's bounce step (Integrator::step):
// ray-wave-init writes every pixel's camera path into path state A and queues every pixel;
// per bounce, ray-wave-kick sizes the indirect dispatches from the input queue's count,
// ray-wave-trace gathers the queued paths into path state B in queue order and
// ray-wave-shade advances them by one bounce, writes them back to A and queues the live
// ones for the next bounce; ray-wave-resolve blends the paths' radiance into the linear
// image. Queue i is A for even bounces, B for odd ones: a count, then pixel indices.

#include <cstring>

#include "kernels/frame/trace_entry.h"

using namespace trace_entry;

namespace {

inline constexpr std::uint32_t WAVE = trace_layout::kVariantWave;
inline constexpr std::uint32_t kGroup = 64;

struct WaveViews {
    const SgpuView* pathA;
    const SgpuView* pathB;
    std::uint32_t iteration;
    const SgpuView* queues[2];
    const SgpuView* arguments;

    explicit WaveViews(const SgpuDispatch* d) {
        const std::uint32_t first = trace_layout::kElements;
        pathA = sgpu_kernel::binding(d, first);
        pathB = sgpu_kernel::binding(d, first + 1);
        const SgpuView* c = sgpu_kernel::binding(d, first + 2);
        iteration = c && c->data && c->size >= 4 ? sgpu_kernel::constants<std::uint32_t>(c) : 0u;
        queues[0] = sgpu_kernel::binding(d, first + 3);
        queues[1] = sgpu_kernel::binding(d, first + 4);
        arguments = sgpu_kernel::binding(d, first + 5);
    }
    static bool fits(const SgpuView* v, std::uint64_t bytes) { return v && v->data && bytes <= v->size; }
    static std::uint32_t* words(const SgpuView* v) { return reinterpret_cast<std::uint32_t*>(v->data); }
    const SgpuView* input() const { return queues[iteration & 1u]; }
    const SgpuView* output() const { return queues[(iteration + 1) & 1u]; }
    std::uint32_t count(const SgpuView* q) const { return fits(q, 4) ? words(q)[0] : 0u; }
    bool loadState(const SgpuView* v, std::uint64_t index, path::PathState& s) const {
        const std::uint64_t at = index * 80;
        if (!fits(v, at + sizeof s)) return false;
        std::memcpy(&s, v->data + at, sizeof s);
        return true;
    }
    void storeState(const SgpuView* v, std::uint64_t index, const path::PathState& s) const {
        const std::uint64_t at = index * 80;
        if (fits(v, at + sizeof s)) std::memcpy(v->data + at, &s, sizeof s);
    }
};

template <std::uint32_t Variant>
void waveInit(const SgpuDispatch* d, const SgpuGroupRange* g) {
    path::Frame frame;
    path::setUpFrame<Variant | WAVE>(d, frame);
    path::Integrator<Variant | WAVE> integrator(frame);
    const WaveViews v(d);
    const std::uint64_t pixels = std::uint64_t(frame.width) * frame.height;
    if (!WaveViews::fits(v.queues[0], (pixels + 1) * 4)) return;
    std::uint32_t* queue = WaveViews::words(v.queues[0]);
    for (std::uint32_t gy = g->begin[1]; gy < g->end[1]; ++gy)
        for (std::uint32_t gx = g->begin[0]; gx < g->end[0]; ++gx)
            for (std::uint32_t ly = 0; ly < d->groupSize[1]; ++ly)
                for (std::uint32_t lx = 0; lx < d->groupSize[0]; ++lx) {
                    const std::uint32_t x = gx * d->groupSize[0] + lx, y = gy * d->groupSize[1] + ly;
                    if (x >= frame.width || y >= frame.height) continue;
                    const path::PathState s = integrator.cameraState(x, y);
                    v.storeState(v.pathA, s.pixel, s);
                    // Every pixel is queued, in pixel order; paths that are not live pass through.
                    queue[1 + s.pixel] = s.pixel;
                }
    queue[0] = static_cast<std::uint32_t>(pixels);  // the same value from every group
}

template <std::uint32_t Variant>
void waveShade(const SgpuDispatch* d, const SgpuGroupRange* g) {
    path::Frame frame;
    path::setUpFrame<Variant | WAVE>(d, frame);
    path::Integrator<Variant | WAVE> integrator(frame);
    const WaveViews v(d);
    const std::uint32_t count = v.count(v.input());
    const SgpuView* out = v.output();
    for (std::uint32_t gx = g->begin[0]; gx < g->end[0]; ++gx) {
        path::PathState states[kGroup];
        std::uint32_t n = 0;
        for (std::uint32_t k = gx * kGroup; k < count && n < kGroup; ++k)
            if (!v.loadState(v.pathB, k, states[n++])) --n;
        integrator.step(states, n, v.iteration);
        for (std::uint32_t k = 0; k < n; ++k) {
            v.storeState(v.pathA, states[k].pixel, states[k]);
            if (!(states[k].flags & path::kPathLive) || !WaveViews::fits(out, 4)) continue;
            std::uint32_t* q = WaveViews::words(out);
            const std::uint32_t at = d->host->atomicAddU32(q, 1);
            if (WaveViews::fits(out, (std::uint64_t(at) + 2) * 4)) q[1 + at] = states[k].pixel;
        }
    }
}

template <std::uint32_t Variant>
void waveResolve(const SgpuDispatch* d, const SgpuGroupRange* g) {
    path::Frame frame;
    path::setUpFrame<Variant | WAVE>(d, frame);
    const WaveViews v(d);
    for (std::uint32_t gy = g->begin[1]; gy < g->end[1]; ++gy)
        for (std::uint32_t gx = g->begin[0]; gx < g->end[0]; ++gx)
            for (std::uint32_t ly = 0; ly < d->groupSize[1]; ++ly)
                for (std::uint32_t lx = 0; lx < d->groupSize[0]; ++lx) {
                    const std::uint32_t x = gx * d->groupSize[0] + lx, y = gy * d->groupSize[1] + ly;
                    if (x >= frame.width || y >= frame.height) continue;
                    const std::uint64_t index = std::uint64_t(y) * frame.width + x;
                    path::PathState s;
                    // A path that never left the camera (outside the traced pixels) keeps the pixel.
                    if (!v.loadState(v.pathA, index, s) || s.bounce == 0) continue;
                    frame_contract::LinearPixel p = sgpu_kernel::load<frame_contract::LinearPixel>(frame.linear, index);
                    const float r[3] = {s.radiance[0], s.radiance[1], s.radiance[2]};
                    if (!std::isfinite(r[0]) || !std::isfinite(r[1]) || !std::isfinite(r[2])) {
                        if (frame.constants.sampleCount > 1) continue;  // the pixel keeps its mean
                        p = frame_contract::LinearPixel{{0, 0, 0, 1}};
                        sgpu_kernel::store(frame.linear, index, p);
                        continue;
                    }
                    for (int c = 0; c < 3; ++c) p.rgba[c] = frame.blend >= 1.0f ? r[c] : p.rgba[c] + (r[c] - p.rgba[c]) * frame.blend;
                    p.rgba[3] = 1.0f;
                    sgpu_kernel::store(frame.linear, index, p);
                }
}

}  // namespace

namespace {

// The trace stage: the input queue's paths, gathered into path state B in queue order.
void waveTrace(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const WaveViews v(d);
    const std::uint32_t count = v.count(v.input());
    if (!WaveViews::fits(v.input(), (std::uint64_t(count) + 1) * 4)) return;
    const std::uint32_t* queue = WaveViews::words(v.input());
    for (std::uint32_t gx = g->begin[0]; gx < g->end[0]; ++gx)
        for (std::uint32_t k = gx * kGroup; k < count && k < (gx + 1) * kGroup; ++k) {
            path::PathState s;
            if (v.loadState(v.pathA, queue[1 + k], s)) v.storeState(v.pathB, k, s);
        }
}

// The kick: indirect arguments of this bounce from the input queue; the output queue empties.
void waveKick(const SgpuDispatch* d) {
    const WaveViews v(d);
    const std::uint32_t count = v.count(v.input());
    if (WaveViews::fits(v.output(), 4)) WaveViews::words(v.output())[0] = 0;
    if (!WaveViews::fits(v.arguments, 12)) return;
    std::uint32_t* a = WaveViews::words(v.arguments);
    a[0] = (count + kGroup - 1) / kGroup;
    a[1] = 1;
    a[2] = 1;
}

}  // namespace

// Trace and kick read no normals; each kernel file still names an entry of its own.
HALCYTE_KERNEL void wave_trace(const SgpuDispatch* d, const SgpuGroupRange* g) { waveTrace(d, g); }
HALCYTE_KERNEL void wave_trace_oct(const SgpuDispatch* d, const SgpuGroupRange* g) { waveTrace(d, g); }
HALCYTE_KERNEL void wave_trace_oct_diffuse(const SgpuDispatch* d, const SgpuGroupRange* g) { waveTrace(d, g); }
HALCYTE_KERNEL void wave_kick(const SgpuDispatch* d, const SgpuGroupRange*) { waveKick(d); }
HALCYTE_KERNEL void wave_kick_oct(const SgpuDispatch* d, const SgpuGroupRange*) { waveKick(d); }
HALCYTE_KERNEL void wave_kick_oct_diffuse(const SgpuDispatch* d, const SgpuGroupRange*) { waveKick(d); }

HALCYTE_KERNEL void wave_init(const SgpuDispatch* d, const SgpuGroupRange* g) { waveInit<LD>(d, g); }
HALCYTE_KERNEL void wave_init_oct(const SgpuDispatch* d, const SgpuGroupRange* g) { waveInit<LD | OCT>(d, g); }
HALCYTE_KERNEL void wave_init_oct_diffuse(const SgpuDispatch* d, const SgpuGroupRange* g) { waveInit<LD | OCT | DIF>(d, g); }
HALCYTE_KERNEL void wave_shade(const SgpuDispatch* d, const SgpuGroupRange* g) { waveShade<LD>(d, g); }
HALCYTE_KERNEL void wave_shade_oct(const SgpuDispatch* d, const SgpuGroupRange* g) { waveShade<LD | OCT>(d, g); }
HALCYTE_KERNEL void wave_shade_oct_diffuse(const SgpuDispatch* d, const SgpuGroupRange* g) { waveShade<LD | OCT | DIF>(d, g); }
HALCYTE_KERNEL void wave_shade_shadow(const SgpuDispatch* d, const SgpuGroupRange* g) { waveShade<S | LD>(d, g); }
HALCYTE_KERNEL void wave_shade_shadow_oct(const SgpuDispatch* d, const SgpuGroupRange* g) { waveShade<S | LD | OCT>(d, g); }
HALCYTE_KERNEL void wave_shade_shadow_oct_diffuse(const SgpuDispatch* d, const SgpuGroupRange* g) {
    waveShade<S | LD | OCT | DIF>(d, g);
}
HALCYTE_KERNEL void wave_resolve(const SgpuDispatch* d, const SgpuGroupRange* g) { waveResolve<LD>(d, g); }
HALCYTE_KERNEL void wave_resolve_oct(const SgpuDispatch* d, const SgpuGroupRange* g) { waveResolve<LD | OCT>(d, g); }
HALCYTE_KERNEL void wave_resolve_oct_diffuse(const SgpuDispatch* d, const SgpuGroupRange* g) {
    waveResolve<LD | OCT | DIF>(d, g);
}
