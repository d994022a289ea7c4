#pragma once
// Comparing samples for kernel modules, as D3D's comparison filter takes them: every texel
// of the footprint is compared with the reference first (reference OP texel, on the texel's
// red channel, the border colour's red for border texels; for formats whose red channel is
// UNORM the reference is clamped to 0..1 first), giving 1 where the sampler's comparison
// function passes and 0 where it fails; those values are then filtered with the footprint's
// weights, between mips and over anisotropic probes, as a standard sample filters colours.
// NaN compares as IEEE does (only not-equal passes). Minimum and maximum reductions do not
// apply. The sampler's bias, LOD clamps and address modes and the view's minimum LOD clamp
// hold as for standard samples. Included by kernel_support.h.

#include "platform/sgpu/kernel_support.h"  // circle: this is the end of kernel_support.h, which includes it there

namespace sgpu_kernel {

namespace tex {

inline bool comparePasses(std::uint32_t func, float reference, float texel) {
    switch (func) {
    case 2: return reference < texel;
    case 3: return reference == texel;
    case 4: return reference <= texel;
    case 5: return reference > texel;
    case 6: return reference != texel;
    case 7: return reference >= texel;
    case 8: return true;
    default: return false; // never, or no comparison function
    }
}

// Formats whose red channel reads as UNORM (0..1).
inline bool unormRed(std::uint32_t f) {
    switch (f) {
    case format::R16G16B16A16_TYPELESS: case format::R16G16B16A16_UNORM:
    case format::R10G10B10A2_TYPELESS: case format::R10G10B10A2_UNORM:
    case format::R8G8B8A8_TYPELESS: case format::R8G8B8A8_UNORM: case format::R8G8B8A8_UNORM_SRGB:
    case format::R16G16_TYPELESS: case format::R16G16_UNORM: case format::R8G8_TYPELESS: case format::R8G8_UNORM:
    case format::R16_TYPELESS: case format::D16_UNORM: case format::R16_UNORM:
    case format::R8_TYPELESS: case format::R8_UNORM: case format::A8_UNORM:
    case format::BC4_TYPELESS: case format::BC4_UNORM: case format::BC5_TYPELESS: case format::BC5_UNORM:
    case format::B8G8R8A8_UNORM: case format::B8G8R8X8_UNORM: case format::B8G8R8A8_TYPELESS:
    case format::B8G8R8A8_UNORM_SRGB:
        return true;
    default:
        return f >= format::BC1_TYPELESS && f <= format::BC3_UNORM_SRGB;
    }
}

// The compared and filtered value of one footprint on one surface.
template <class D>
inline float compareFootprint(const Surface& s, const Axis& ax, const Axis& ay, bool linear, const Sampler& sm,
                              float reference) {
    D d(s.view->format);
    auto test = [&](std::int32_t x, std::int32_t y) {
        return comparePasses(sm.comparison, reference, fetch(d, s, x, y, sm.border)[0]) ? 1.0f : 0.0f;
    };
    if (!linear) return test(ax.i0, ay.i0);
    const float t0 = test(ax.i0, ay.i0), t1 = test(ax.i1, ay.i0), t2 = test(ax.i0, ay.i1), t3 = test(ax.i1, ay.i1);
    const float wx = ax.w1, wy = ay.w1;
    return (t0 * (1.0f - wx) + t1 * wx) * (1.0f - wy) + (t2 * (1.0f - wx) + t3 * wx) * wy;
}

template <class D>
inline float compareLevel(const SgpuView* t, const Sampler& sm, float u, float v, std::uint32_t slice, std::uint32_t m,
                          bool linear, float reference) {
    Surface s;
    surface(t, m, slice, &s);
    Axis ax = axis(u, s.width, sm.addressU, linear);
    Axis ay = axis(v, s.height, sm.addressV, linear);
    return compareFootprint<D>(s, ax, ay, linear, sm, reference);
}

// filterAt for a comparing sample.
template <class D>
inline float compareAt(const SgpuView* t, const Sampler& sm, float u, float v, std::uint32_t slice, float lod,
                       float reference) {
    u = reduce(u, sm.addressU);
    v = reduce(v, sm.addressV);
    bool linear = (sm.flags & (lod > 0.0f ? SGPU_SAMPLER_MIN_LINEAR : SGPU_SAMPLER_MAG_LINEAR)) != 0;
    if (t->mipLevels == 1 || lod <= 0.0f) return compareLevel<D>(t, sm, u, v, slice, 0, linear, reference);
    const MipPick p = pickMip(t, sm, lod);
    const float a = compareLevel<D>(t, sm, u, v, slice, p.m0, linear, reference);
    if (p.frac <= 0.0f || p.m0 + 1 >= t->mipLevels) return a;
    const float b = compareLevel<D>(t, sm, u, v, slice, p.m0 + 1, linear, reference);
    return a * (1.0f - p.frac) + b * p.frac;
}

// Probes at a level of detail already clamped (one probe at (u, v) when probes is 1).
template <class D>
__attribute__((noinline)) float compareProbesAs(const SgpuView* t, const Sampler& sm, float u, float v,
                                                std::uint32_t slice, float lod, float du, float dv,
                                                std::uint32_t probes, float reference) {
    if (unormRed(t->format)) reference = reference < 0.0f ? 0.0f : reference > 1.0f ? 1.0f : reference;
    if (probes == 1) return compareAt<D>(t, sm, u, v, slice, lod, reference);
    float sum = 0.0f;
    for (std::uint32_t i = 0; i < probes; ++i) {
        float o = (static_cast<float>(i) + 0.5f) / static_cast<float>(probes) - 0.5f;
        sum += compareAt<D>(t, sm, u + du * o, v + dv * o, slice, lod, reference);
    }
    return sum * (1.0f / static_cast<float>(probes));
}

} // namespace tex

// A comparing sample at a level of detail relative to the view's first mip, after the
// sampler's bias and LOD clamps and the view's clamp: the filtered share of the footprint
// whose texels pass the sampler's comparison against `reference`, 0 to 1; 0 for null views.
// (D3D's SampleCmpLevelZero is lod 0.)
inline float sampleCmpLevel(const SgpuView* t, const SgpuView* sampler, float u, float v, std::uint32_t slice, float lod,
                            float reference) {
    if (!tex::usable(t, slice)) return 0.0f;
    tex::Sampler sm = tex::sampler(sampler);
    float l = tex::samplerLod(sm, lod);
    if (!tex::viewLod(t, l)) return 0.0f;
    float out = 0.0f;
    tex::withTexels(t->format, [&]<class D>(tex::Tag<D>) { out = tex::compareProbesAs<D>(t, sm, u, v, slice, l, 0, 0, 1, reference); });
    return out;
}

// A comparing sample with the derivatives of (u, v), its level of detail and probes as
// sampleGrad takes them.
inline float sampleCmpGrad(const SgpuView* t, const SgpuView* sampler, float u, float v, std::uint32_t slice,
                           float dudx, float dvdx, float dudy, float dvdy, float reference) {
    if (!tex::usable(t, slice)) return 0.0f;
    tex::Sampler sm = tex::sampler(sampler);
    const tex::GradFootprint f = tex::gradFootprint(t, sm, dudx, dvdx, dudy, dvdy);
    float lod = tex::samplerLod(sm, f.lod);
    if (!tex::viewLod(t, lod)) return 0.0f;
    float out = 0.0f;
    tex::withTexels(t->format, [&]<class D>(tex::Tag<D>) {
        out = tex::compareProbesAs<D>(t, sm, u, v, slice, lod, f.du, f.dv, f.probes, reference);
    });
    return out;
}

} // namespace sgpu_kernel
