#pragma once
// Conveniences for kernel modules written in C++: thread iteration over a group
// range, bounds-checked buffer access, typed root constants, and texture loads and
// samples read straight from the views (no host call). Header only; a kernel
// module includes this and kernel_abi.h and nothing else of the device.

#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__AVX512F__) || defined(__AVX2__)
#include <immintrin.h>
#elif defined(__SSE4_1__)
#include <smmintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/sgpu/kernel_abi.h"
#include "platform/sgpu/kernel_texel.h"

namespace sgpu_kernel {

struct Thread {
    std::uint32_t id[3];    // dispatch thread id
    std::uint32_t group[3]; // group id
    std::uint32_t local[3]; // thread id within the group
    std::uint32_t localIndex;
};

// Calls fn(const Thread&) for every thread of the groups in range, group by group,
// threads of one group in order (so a group's threads may share state through the caller).
template <typename Fn>
inline void forEachThread(const SgpuDispatch* d, const SgpuGroupRange* g, Fn&& fn) {
    Thread t;
    for (std::uint32_t gz = g->begin[2]; gz < g->end[2]; ++gz)
        for (std::uint32_t gy = g->begin[1]; gy < g->end[1]; ++gy)
            for (std::uint32_t gx = g->begin[0]; gx < g->end[0]; ++gx) {
                t.group[0] = gx;
                t.group[1] = gy;
                t.group[2] = gz;
                t.localIndex = 0;
                for (std::uint32_t lz = 0; lz < d->groupSize[2]; ++lz)
                    for (std::uint32_t ly = 0; ly < d->groupSize[1]; ++ly)
                        for (std::uint32_t lx = 0; lx < d->groupSize[0]; ++lx, ++t.localIndex) {
                            t.local[0] = lx;
                            t.local[1] = ly;
                            t.local[2] = lz;
                            t.id[0] = gx * d->groupSize[0] + lx;
                            t.id[1] = gy * d->groupSize[1] + ly;
                            t.id[2] = gz * d->groupSize[2] + lz;
                            fn(static_cast<const Thread&>(t));
                        }
            }
}

// The views of the manifest's binding i (count as the manifest declares).
inline const SgpuView* binding(const SgpuDispatch* d, std::uint32_t i) { return d->bindings[i]; }

// Elements of type T in a buffer view (0 for null views).
template <typename T>
inline std::uint64_t elementCount(const SgpuView* v) {
    return v && v->data ? v->size / sizeof(T) : 0;
}

// Reads element i, or T{} outside the view (as a null or out-of-range read gives zero).
template <typename T>
inline T load(const SgpuView* v, std::uint64_t i) {
    T out{};
    if (i < elementCount<T>(v)) std::memcpy(&out, v->data + i * sizeof(T), sizeof(T));
    return out;
}

// Writes element i; writes outside the view are dropped.
template <typename T>
inline void store(const SgpuView* v, std::uint64_t i, const T& value) {
    if (i < elementCount<T>(v)) std::memcpy(v->data + i * sizeof(T), &value, sizeof(T));
}

// Root constants or a constant buffer as a record (zero-filled past the bound bytes).
template <typename T>
inline T constants(const SgpuView* v) {
    T out{};
    if (v && v->data) std::memcpy(&out, v->data, v->size < sizeof(T) ? v->size : sizeof(T));
    return out;
}

// --- Textures -------------------------------------------------------------------------
//
// Loads and samples read a texture view in place: linear views through the per-mip
// offsets and pitches of the view, tiled views through the resource's tile table
// (unmapped tiles read zero, and are counted when the debug layer is on). Null views,
// slices or mips outside the view read zero.
// Filtering follows the sampler: min, mag and mip filters point or linear each,
// anisotropic probes along the longer gradient, the five address modes with the
// border colour, the mip LOD bias and the sampler's LOD clamps, the view's minimum LOD
// clamp, minimum or maximum reductions, and comparing samples (sampleCmpLevel,
// sampleCmpGrad) under the sampler's comparison function.

namespace tex {

#define SGPU_TEX_INLINE inline __attribute__((always_inline))

// Four channels in one register.
typedef float Float4 __attribute__((vector_size(16)));
typedef std::int32_t Int4 __attribute__((vector_size(16)));

// D3D address mode numbers.
enum : std::uint32_t { kWrap = 1, kMirror = 2, kClamp = 3, kBorder = 4, kMirrorOnce = 5 };

inline bool isFinite(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, 4);
    return (b & 0x7F800000u) != 0x7F800000u;
}
inline bool isNan(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, 4);
    return (b & 0x7FFFFFFFu) > 0x7F800000u;
}
SGPU_TEX_INLINE Float4 load4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, 16);
    return v;
}
SGPU_TEX_INLINE void store4(float* p, Float4 v) { std::memcpy(p, &v, 16); }

// A read that found its tile unmapped: counted for the debug layer when the view carries
// the device's counter (kept out of line, off the path of mapped reads).
[[gnu::cold, gnu::noinline]] inline void countUnmappedRead(const SgpuView& v) {
    if (v.unmappedTileReads) __atomic_fetch_add(v.unmappedTileReads, 1, __ATOMIC_RELAXED);
}

// One mip of one slice of a texture view, addressed by texel block.
struct Surface {
    const SgpuView* view;
    const std::uint8_t* base; // linear views: the mip's first byte in the slice
    std::uint64_t pitch;      // linear views: bytes between block rows
    std::uint32_t mip, slice; // relative to the view
    std::int32_t width, height;
    std::uint32_t stride;
    bool tiled;
    bool blocks; // texels in 4x4 blocks (SGPU_VIEW_FLAG_BLOCKS); pitch: bytes between rows of blocks

    const std::uint8_t* tiledBlock(std::uint32_t bx, std::uint32_t by) const {
        const SgpuView& v = *view;
        std::uint64_t sliceBase = static_cast<std::uint64_t>(v.firstSlice + slice) * v.tilesPerSlice;
        std::uint64_t index, offset;
        if (mip < v.tiledMips) {
            std::uint32_t tx = bx / v.tileWidth, ty = by / v.tileHeight;
            index = sliceBase + v.mipOffset[mip] + static_cast<std::uint64_t>(ty) * v.mipPitch[mip] + tx;
            offset = (static_cast<std::uint64_t>(by % v.tileHeight) * v.tileWidth + bx % v.tileWidth) * stride;
        } else {
            std::uint64_t packed = v.mipOffset[mip] + static_cast<std::uint64_t>(by) * v.mipPitch[mip] +
                                   static_cast<std::uint64_t>(bx) * stride;
            index = sliceBase + v.packedTileStart + (packed >> 16);
            offset = packed & 0xFFFFu;
        }
        const std::uint8_t* tile = __atomic_load_n(&v.tiles[index], __ATOMIC_RELAXED);
        if (!tile) {
            countUnmappedRead(v);
            return nullptr;
        }
        return tile + offset;
    }
    // Byte offset of texel (x, y) in a block-tiled surface.
    SGPU_TEX_INLINE std::uint64_t blockOffset(std::uint32_t x, std::uint32_t y) const {
        return (y >> 2) * pitch + ((x >> 2) * 16u + (y & 3u) * 4u + (x & 3u)) * static_cast<std::uint64_t>(stride);
    }
    SGPU_TEX_INLINE const std::uint8_t* block(std::uint32_t bx, std::uint32_t by) const {
        if (blocks) return base + blockOffset(bx, by);
        if (!tiled) return base + by * pitch + static_cast<std::uint64_t>(bx) * stride;
        return tiledBlock(bx, by);
    }
};

SGPU_TEX_INLINE void surface(const SgpuView* t, std::uint32_t mip, std::uint32_t slice, Surface* s) {
    s->view = t;
    s->mip = mip;
    s->slice = slice;
    std::uint32_t w = t->width >> mip, h = t->height >> mip;
    s->width = static_cast<std::int32_t>(w ? w : 1);
    s->height = static_cast<std::int32_t>(h ? h : 1);
    s->stride = t->stride;
    s->tiled = (t->flags & SGPU_VIEW_FLAG_TILED) != 0;
    s->blocks = (t->flags & SGPU_VIEW_FLAG_BLOCKS) != 0;
    s->base = s->tiled ? nullptr : t->data + slice * t->slicePitch + t->mipOffset[mip];
    s->pitch = t->mipPitch[mip];
}

inline bool usable(const SgpuView* t, std::uint32_t slice) {
    return t && (t->kind == SGPU_VIEW_TEXTURE_SRV || t->kind == SGPU_VIEW_TEXTURE_UAV) && slice < t->arraySize &&
           t->mipLevels > 0 && t->mipLevels <= SGPU_VIEW_MAX_MIPS &&
           ((t->flags & SGPU_VIEW_FLAG_TILED) ? t->tiles != nullptr : t->data != nullptr);
}

// floor() for the small coordinates of the sampler, without a library call.
SGPU_TEX_INLINE std::int32_t floorToInt(float f) {
    auto i = static_cast<std::int32_t>(f);
    return static_cast<float>(i) > f ? i - 1 : i;
}

// A texel index outside 0..n-1 under an address mode; -1 for a border texel.
inline std::int32_t addressOutside(std::int32_t i, std::int32_t n, std::uint32_t mode) {
    switch (mode) {
    case kClamp:
        return i < 0 ? 0 : n - 1;
    case kBorder:
        return -1;
    case kMirror: {
        std::int32_t p = i % (2 * n);
        if (p < 0) p += 2 * n;
        return p < n ? p : 2 * n - 1 - p;
    }
    case kMirrorOnce:
        if (i < 0) i = -1 - i;
        return i >= n ? n - 1 : i;
    default: { // wrap
        std::int32_t p = i % n;
        return p < 0 ? p + n : p;
    }
    }
}
SGPU_TEX_INLINE std::int32_t address(std::int32_t i, std::int32_t n, std::uint32_t mode) {
    if (static_cast<std::uint32_t>(i) < static_cast<std::uint32_t>(n)) return i; // inside: every mode keeps it
    return addressOutside(i, n, mode);
}

// Brings a coordinate into a range where texel indices stay small, without changing
// which texels it reaches: whole periods off for wrap and mirror, a clamp otherwise.
SGPU_TEX_INLINE float reduce(float u, std::uint32_t mode) {
    if (u > -2.0f && u < 3.0f) return u;
    if (!isFinite(u)) return 0.0f;
    if (mode == kWrap || mode == kMirror || mode < kWrap || mode > kMirrorOnce) {
        if (u > -16.0f && u < 16.0f) return u;
        float period = mode == kMirror ? 2.0f : 1.0f;
        return u - period * std::floor(u / period);
    }
    return u < -2.0f ? -2.0f : 3.0f;
}

// The texels of one axis: two (linear) or one (point, i0), and the weight of i1.
struct Axis {
    std::int32_t i0, i1;
    float w1;
};

// u times the texel count less half a texel: one fused step where the processor has one
// (the short path takes the same step, so both give the same texels and weights).
SGPU_TEX_INLINE float texelCentre(float u, float n) {
#if defined(__FMA__)
    return __builtin_fmaf(u, n, -0.5f);
#else
    return u * n - 0.5f;
#endif
}

SGPU_TEX_INLINE Axis axis(float u, std::int32_t n, std::uint32_t mode, bool linear) {
    Axis a;
    if (linear) {
        float f = texelCentre(u, static_cast<float>(n));
        std::int32_t i = floorToInt(f);
        a.i0 = address(i, n, mode);
        a.i1 = address(i + 1, n, mode);
        a.w1 = f - static_cast<float>(i);
    } else {
        std::int32_t i = floorToInt(u * static_cast<float>(n));
        a.i0 = a.i1 = address(i, n, mode);
        a.w1 = 0.0f;
    }
    return a;
}

// The sampler's state, with the defaults of a trilinear wrapping sampler for null samplers.
struct Sampler {
    static constexpr float kZero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::uint32_t addressU = kWrap, addressV = kWrap;
    std::uint32_t flags = SGPU_SAMPLER_MIN_LINEAR | SGPU_SAMPLER_MAG_LINEAR | SGPU_SAMPLER_MIP_LINEAR;
    std::uint32_t reduction = SGPU_REDUCTION_STANDARD;
    std::uint32_t comparison = 1;  // never: a null sampler passes no comparison
    std::uint32_t maxAnisotropy = 1;
    float bias = 0.0f, minLod = 0.0f, maxLod = 3.402823466e+38f;
    const float* border = kZero;
};

inline Sampler sampler(const SgpuView* s) {
    Sampler out;
    if (!s || s->kind != SGPU_VIEW_SAMPLER) return out;
    out.addressU = s->addressU;
    out.addressV = s->addressV;
    out.flags = s->samplerFlags;
    out.reduction = s->reduction;
    out.comparison = s->comparisonFunc;
    out.maxAnisotropy = s->maxAnisotropy < 1 ? 1 : s->maxAnisotropy > 16 ? 16 : s->maxAnisotropy;
    out.bias = s->mipLodBias;
    out.minLod = s->minLod;
    out.maxLod = s->maxLod;
    out.border = s->borderColor;
    return out;
}

inline bool minMax(const Sampler& s) { return s.reduction >= SGPU_REDUCTION_MINIMUM; }

// b folded into a by the minimum or maximum reduction.
inline Float4 fold(const Sampler& s, Float4 a, Float4 b) {
    for (int k = 0; k < 4; ++k)
        a[k] = s.reduction == SGPU_REDUCTION_MINIMUM ? (b[k] < a[k] ? b[k] : a[k]) : (b[k] > a[k] ? b[k] : a[k]);
    return a;
}

// Four RGBA8 texels (as 32-bit words) widened to four float vectors of 0..255.
SGPU_TEX_INLINE void widen4(std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3, Float4 t[4]) {
#if defined(__SSE2__)
    __m128i q = _mm_set_epi32(static_cast<int>(w3), static_cast<int>(w2), static_cast<int>(w1), static_cast<int>(w0));
    __m128i z = _mm_setzero_si128();
    __m128i lo = _mm_unpacklo_epi8(q, z), hi = _mm_unpackhi_epi8(q, z);
    t[0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, z));
    t[1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, z));
    t[2] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, z));
    t[3] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, z));
#else
    const std::uint32_t w[4] = {w0, w1, w2, w3};
    for (int i = 0; i < 4; ++i) {
        Int4 v = {static_cast<std::int32_t>(w[i] & 255u), static_cast<std::int32_t>((w[i] >> 8) & 255u),
                  static_cast<std::int32_t>((w[i] >> 16) & 255u), static_cast<std::int32_t>(w[i] >> 24)};
        t[i] = __builtin_convertvector(v, Float4);
    }
#endif
}

// a + (b - a) w, each channel, fused where the processor can: the bilinear blend of 8-bit
// texels in two steps a row. (The short path blends with the same steps.)
SGPU_TEX_INLINE Float4 lerp(Float4 a, Float4 b, float w) {
#if defined(__FMA__)
    return _mm_fmadd_ps(b - a, _mm_set1_ps(w), a);
#else
    return a + (b - a) * w;
#endif
}

// Texel decoders for the footprint: the common 8-bit layouts, the block formats and the rest.
// kUnorm8: four 8-bit UNORM channels (kBgra: stored blue first), read four texels at a time.
// kColour8: four 8-bit channels, every value finite, so a footprint blends as lerp() does.
struct Rgba8Texels {
    static constexpr std::uint32_t kShift = 0;
    static constexpr bool kUnorm8 = true, kBgra = false, kColour8 = true;
    explicit Rgba8Texels(std::uint32_t) {}
    SGPU_TEX_INLINE Float4 texel(const std::uint8_t* p, std::uint32_t, std::uint32_t) const {
        Int4 i = {p[0], p[1], p[2], p[3]};
        return __builtin_convertvector(i, Float4) * (1.0f / 255.0f);
    }
};
template <bool Srgb, bool Bgra>
struct Rgba8ColourTexels {
    static constexpr std::uint32_t kShift = 0;
    static constexpr bool kUnorm8 = !Srgb, kBgra = Bgra, kColour8 = true;
    explicit Rgba8ColourTexels(std::uint32_t) {}
    SGPU_TEX_INLINE Float4 texel(const std::uint8_t* p, std::uint32_t, std::uint32_t) const {
        std::uint8_t r = p[Bgra ? 2 : 0], g = p[1], b = p[Bgra ? 0 : 2];
        if (Srgb) return Float4{kSrgbToLinear[r], kSrgbToLinear[g], kSrgbToLinear[b], detail::unorm8(p[3])};
        Int4 i = {r, g, b, p[3]};
        return __builtin_convertvector(i, Float4) * (1.0f / 255.0f);
    }
};
struct GenericTexels {
    static constexpr std::uint32_t kShift = 0;
    static constexpr bool kUnorm8 = false, kBgra = false, kColour8 = false;
    std::uint32_t format;
    explicit GenericTexels(std::uint32_t f) : format(f) {}
    Float4 texel(const std::uint8_t* p, std::uint32_t, std::uint32_t) const {
        float c[4];
        decodeTexel(format, p, c);
        return load4(c);
    }
};
struct BcTexels {
    static constexpr std::uint32_t kShift = 2;
    static constexpr bool kUnorm8 = false, kBgra = false, kColour8 = false;
    BcBlockDecoder decoder;
    explicit BcTexels(std::uint32_t f) : decoder(f) {}
    Float4 texel(const std::uint8_t* p, std::uint32_t px, std::uint32_t py) {
        float c[4];
        decoder.texel(p, px, py, c);
        return load4(c);
    }
};

template <class D>
SGPU_TEX_INLINE Float4 fetch(D& d, const Surface& s, std::int32_t x, std::int32_t y, const float* border) {
    if ((x | y) < 0) return load4(border);
    const std::uint8_t* p = s.block(static_cast<std::uint32_t>(x) >> D::kShift, static_cast<std::uint32_t>(y) >> D::kShift);
    if (!p) return Float4{0.0f, 0.0f, 0.0f, 0.0f};
    return d.texel(p, static_cast<std::uint32_t>(x) & 3u, static_cast<std::uint32_t>(y) & 3u);
}

// The filtered value of one footprint (1 or 2 x 2 texels) on one surface.
template <class D>
SGPU_TEX_INLINE Float4 footprint(const Surface& s, const Axis& ax, const Axis& ay, bool linear, const Sampler& sm) {
    D d(s.view->format);
    if (!linear) return fetch(d, s, ax.i0, ay.i0, sm.border);
    if constexpr (D::kUnorm8) {
        // The common bilinear case of 8-bit texels inside a linear texture: four words at once.
        if (!s.tiled && !minMax(sm) && (ax.i0 | ax.i1 | ay.i0 | ay.i1) >= 0) {
            // Offsets of the two rows and two columns (in 4x4 blocks: mostly one cache line).
            auto x0 = static_cast<std::uint32_t>(ax.i0), x1 = static_cast<std::uint32_t>(ax.i1);
            auto y0 = static_cast<std::uint32_t>(ay.i0), y1 = static_cast<std::uint32_t>(ay.i1);
            std::uint64_t r0, r1, c0, c1;
            if (s.blocks) {
                r0 = (y0 >> 2) * s.pitch + (y0 & 3u) * 16u;
                r1 = (y1 >> 2) * s.pitch + (y1 & 3u) * 16u;
                c0 = (x0 >> 2) * 64u + (x0 & 3u) * 4u;
                c1 = (x1 >> 2) * 64u + (x1 & 3u) * 4u;
            } else {
                r0 = y0 * s.pitch;
                r1 = y1 * s.pitch;
                c0 = x0 * 4u;
                c1 = x1 * 4u;
            }
            std::uint32_t w[4];
            std::memcpy(&w[0], s.base + r0 + c0, 4);
            std::memcpy(&w[1], s.base + r0 + c1, 4);
            std::memcpy(&w[2], s.base + r1 + c0, 4);
            std::memcpy(&w[3], s.base + r1 + c1, 4);
            Float4 t[4];
            widen4(w[0], w[1], w[2], w[3], t);
            Float4 c = lerp(lerp(t[0], t[1], ax.w1), lerp(t[2], t[3], ax.w1), ay.w1) * (1.0f / 255.0f);
            if (D::kBgra) return Float4{c[2], c[1], c[0], c[3]};
            return c;
        }
    }
    Float4 t0 = fetch(d, s, ax.i0, ay.i0, sm.border), t1 = fetch(d, s, ax.i1, ay.i0, sm.border);
    Float4 t2 = fetch(d, s, ax.i0, ay.i1, sm.border), t3 = fetch(d, s, ax.i1, ay.i1, sm.border);
    float wx = ax.w1, wy = ay.w1;
    if (!minMax(sm)) {
        if constexpr (D::kColour8) return lerp(lerp(t0, t1, wx), lerp(t2, t3, wx), wy);
        return (t0 * (1.0f - wx) + t1 * wx) * (1.0f - wy) + (t2 * (1.0f - wx) + t3 * wx) * wy;
    }
    // Minimum and maximum reductions take the texels that carry weight.
    const Float4 t[4] = {t0, t1, t2, t3};
    const float w[4] = {(1.0f - wx) * (1.0f - wy), wx * (1.0f - wy), (1.0f - wx) * wy, wx * wy};
    Float4 out = t0;
    bool first = true;
    for (int i = 0; i < 4; ++i) {
        if (w[i] <= 0.0f) continue;
        out = first ? t[i] : fold(sm, out, t[i]);
        first = false;
    }
    return out;
}

// One level of detail: a footprint on mip m.
template <class D>
SGPU_TEX_INLINE Float4 level(const SgpuView* t, const Sampler& sm, float u, float v, std::uint32_t slice,
                             std::uint32_t m, bool linear) {
    Surface s;
    surface(t, m, slice, &s);
    Axis ax = axis(u, s.width, sm.addressU, linear);
    Axis ay = axis(v, s.height, sm.addressV, linear);
    return footprint<D>(s, ax, ay, linear, sm);
}

// Two mips' values blended by the weight of the second. (sampleUniform takes the same
// step, so both give the same bits.)
SGPU_TEX_INLINE Float4 mipBlend(Float4 a, Float4 b, float frac) { return a * (1.0f - frac) + b * frac; }

// The mip a level of detail above 0 reads, and the weight of the next one when the mip
// filter blends (0 when it picks the nearest).
struct MipPick {
    std::uint32_t m0;
    float frac;
};

SGPU_TEX_INLINE MipPick pickMip(const SgpuView* t, const Sampler& sm, float lod) {
    auto last = static_cast<float>(t->mipLevels - 1);
    float l = lod > last ? last : lod;
    if (sm.flags & SGPU_SAMPLER_MIP_LINEAR) {
        const auto m0 = static_cast<std::uint32_t>(l);
        return {m0, l - static_cast<float>(m0)};
    }
    auto m0 = static_cast<std::uint32_t>(l + 0.5f);
    if (m0 > t->mipLevels - 1) m0 = t->mipLevels - 1;
    return {m0, 0.0f};
}

// Filters at a level of detail the sampler has already biased and clamped: the mag
// filter at LOD 0 and below, the min filter above; the mip filter picks or blends mips.
template <class D>
SGPU_TEX_INLINE Float4 filterAt(const SgpuView* t, const Sampler& sm, float u, float v, std::uint32_t slice,
                                float lod) {
    u = reduce(u, sm.addressU);
    v = reduce(v, sm.addressV);
    bool linear = (sm.flags & (lod > 0.0f ? SGPU_SAMPLER_MIN_LINEAR : SGPU_SAMPLER_MAG_LINEAR)) != 0;
    if (t->mipLevels == 1 || lod <= 0.0f) return level<D>(t, sm, u, v, slice, 0, linear);
    const MipPick p = pickMip(t, sm, lod);
    Float4 a = level<D>(t, sm, u, v, slice, p.m0, linear);
    if (p.frac <= 0.0f || p.m0 + 1 >= t->mipLevels) return a;
    Float4 b = level<D>(t, sm, u, v, slice, p.m0 + 1, linear);
    if (minMax(sm)) return fold(sm, a, b);
    return mipBlend(a, b, p.frac);
}

// The sampler's bias and LOD clamps on a computed or given level of detail.
inline float samplerLod(const Sampler& sm, float lod) {
    if (isNan(lod)) lod = 0.0f;
    lod += sm.bias;
    if (lod < sm.minLod) lod = sm.minLod;
    if (lod > sm.maxLod) lod = sm.maxLod;
    return isNan(lod) ? 0.0f : lod;
}

// The view's minimum LOD clamp on a level of detail the sampler has clamped; false when the
// clamp lies past the view's last mip, which leaves no mip to read.
SGPU_TEX_INLINE bool viewLod(const SgpuView* t, float& lod) {
    const float clamp = t->minLodClamp;
    if (!(clamp > 0.0f)) return true;
    if (lod < clamp) lod = clamp;
    return clamp < static_cast<float>(t->mipLevels);
}

template <class D>
__attribute__((noinline)) void sampleLevelAs(const SgpuView* t, const SgpuView* sampler, float u, float v,
                                             std::uint32_t slice, float lod, float rgba[4]) {
    Sampler sm = tex::sampler(sampler);
    float l = samplerLod(sm, lod);
    if (!viewLod(t, l)) {
        store4(rgba, Float4{0.0f, 0.0f, 0.0f, 0.0f});
        return;
    }
    store4(rgba, filterAt<D>(t, sm, u, v, slice, l));
}

// Anisotropic samples: probes spread along the longer derivative (du, dv), averaged
// (or reduced to their minimum or maximum).
template <class D>
__attribute__((noinline)) void sampleProbesAs(const SgpuView* t, const Sampler& sm, float u, float v,
                                              std::uint32_t slice, float lod, float du, float dv,
                                              std::uint32_t probes, float rgba[4]) {
    Float4 sum = {0.0f, 0.0f, 0.0f, 0.0f};
    for (std::uint32_t i = 0; i < probes; ++i) {
        float o = (static_cast<float>(i) + 0.5f) / static_cast<float>(probes) - 0.5f;
        Float4 c = filterAt<D>(t, sm, u + du * o, v + dv * o, slice, lod);
        if (!minMax(sm)) sum += c;
        else sum = i == 0 ? c : fold(sm, sum, c);
    }
    store4(rgba, minMax(sm) ? sum : sum * (1.0f / static_cast<float>(probes)));
}

template <class D>
struct Tag {
    using type = D;
};

// Calls fn(Tag<decoder>) with the texel decoder of a format: samples of the common
// 8-bit layouts and of the block formats are compiled for them.
template <typename Fn>
inline void withTexels(std::uint32_t f, Fn&& fn) {
    switch (f) {
    case format::R8G8B8A8_UNORM: case format::R8G8B8A8_TYPELESS: fn(Tag<Rgba8Texels>{}); break;
    case format::R8G8B8A8_UNORM_SRGB: fn(Tag<Rgba8ColourTexels<true, false>>{}); break;
    case format::B8G8R8A8_UNORM: case format::B8G8R8A8_TYPELESS: fn(Tag<Rgba8ColourTexels<false, true>>{}); break;
    case format::B8G8R8A8_UNORM_SRGB: fn(Tag<Rgba8ColourTexels<true, true>>{}); break;
    default:
        if (isBc1To5Format(f)) fn(Tag<BcTexels>{});
        else fn(Tag<GenericTexels>{});
        break;
    }
}

inline void zero(float rgba[4]) { rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0.0f; }

// The commonest sample, taken inline at the caller: a view the device marked
// SGPU_VIEW_FLAG_UNORM8 (sRGB or not), a standard sampler, a level of detail that lands on the top mip
// and a footprint inside the mip, where no address mode has anything to do. A path tracer
// takes samples at scattered texels, each waiting on memory: the fewer instructions a
// sample takes, the more samples the processor keeps in flight. So both axes are worked
// in one vector, the texel offsets without branches, and the four texels come in one
// gather where the processor has one. The arithmetic is that of sampleLevelAs operation
// for operation (the same products, sums and fused steps), so both give the same bits;
// false leaves every other case to it. (Every build of kernel modules has it: without fused
// steps, with AVX2 and fused steps, and with AVX-512.)
#if defined(__SSE4_1__)
// The lanes of a float vector as unsigned words: of two floats that are not negative (sign
// clear), the smaller has the smaller word, and a negative float or a NaN has a word above
// that of every finite float that is not negative. So one unsigned comparison against a
// limit tells 0 <= f < limit, NaN excluded; true when both lanes 0 and 1 pass.
SGPU_TEX_INLINE bool bothBelow(__m128 f, const float* limit) {
#if defined(__AVX512F__) && defined(__AVX512VL__)
    return !(_mm_cmpge_epu32_mask(_mm_castps_si128(f), _mm_loadu_si128(reinterpret_cast<const __m128i*>(limit))) & 3);
#else
    // Signed, a word with the sign set is below the limit's: cleared by the and-not.
    const __m128i below = _mm_cmpgt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(limit)), _mm_castps_si128(f));
    return (_mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(_mm_castps_si128(f), below))) & 3) == 3;
#endif
}

// The texel indices (in 4-byte texels from the top mip's first byte) of the bilinear
// footprint whose first texel (x0, y0) is in lanes 0 and 1 of i, in the order (x0 y0, x0 y1,
// x1 y0, x1 y1), x1 = x0 + 1 and y1 = y0 + 1: the coordinates as 16-bit words in pairs
// (x, y), and the view's steps taken as two multiply-adds of word pairs (kernel_abi.h).
SGPU_TEX_INLINE __m128i footprintIndices(const SgpuView* t, __m128i i) {
    const __m128i xy = _mm_add_epi16(_mm_shuffle_epi8(i, _mm_setr_epi8(0, 1, 4, 5, 0, 1, 4, 5, 0, 1, 4, 5, 0, 1, 4, 5)),
                                     _mm_setr_epi16(0, 0, 0, 1, 1, 0, 1, 1));
    const __m128i steps = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t->topSteps));
    const __m128i blockSteps = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t->topBlockSteps));
    // (The two low bits cleared by shifts: a mask constant would cost the compiler two steps.)
    const __m128i blockStarts = _mm_slli_epi16(_mm_srli_epi16(xy, 2), 2);
    return _mm_add_epi32(_mm_madd_epi16(xy, steps), _mm_madd_epi16(blockStarts, blockSteps));
}

// The four words of a footprint at texel indices (x0 y0, x0 y1, x1 y0, x1 y1), in the general
// path's order (x0 y0, x1 y0, x0 y1, x1 y1).
SGPU_TEX_INLINE void footprintWords(const std::uint8_t* base, __m128i indices, std::uint32_t word[4]) {
    auto at = [base](int index) { return base + std::uint64_t{static_cast<std::uint32_t>(index)} * 4u; };
    std::memcpy(&word[0], at(_mm_cvtsi128_si32(indices)), 4);
    std::memcpy(&word[1], at(_mm_extract_epi32(indices, 2)), 4);
    std::memcpy(&word[2], at(_mm_extract_epi32(indices, 1)), 4);
    std::memcpy(&word[3], at(_mm_extract_epi32(indices, 3)), 4);
}

// Four texels in that order blended by the weights w (lanes 0 and 1) as the general path does.
SGPU_TEX_INLINE __m128 blendTexels(const Float4 tx[4], __m128 w) {
    const float wx = _mm_cvtss_f32(w), wy = _mm_cvtss_f32(_mm_shuffle_ps(w, w, _MM_SHUFFLE(1, 1, 1, 1)));
    return (__m128)lerp(lerp(tx[0], tx[1], wx), lerp(tx[2], tx[3], wx), wy);
}

// The bilinear footprint of (u, v) on the top mip of a marked view, blended as the general
// path blends; false when the footprint leaves the mip. `flags` are the view's (a caller
// that knows them passes a constant, and the sRGB and BGRA steps compile away).
SGPU_TEX_INLINE bool shortBilinear(const SgpuView* t, const std::uint8_t* base, std::uint32_t flags, float u, float v,
                                   float rgba[4]) {
    // Lanes 0 and 1 carry u and v; what lanes 2 and 3 carry is never used.
    const __m128 uv = _mm_set_ps(0.0f, 0.0f, v, u), size = _mm_loadu_ps(t->topSize);
#if defined(__FMA__)
    const __m128 f = _mm_fmsub_ps(uv, size, _mm_set1_ps(0.5f));
#else
    const __m128 f = _mm_sub_ps(_mm_mul_ps(uv, size), _mm_set1_ps(0.5f));
#endif
    // Both texels of each axis inside: 0 <= f < size - 1, where truncation rounds down.
    if (!bothBelow(f, t->topLast)) return false;
    const __m128i i = _mm_cvttps_epi32(f);
#if defined(__AVX512DQ__) && defined(__AVX512VL__)
    // f less its floor in one step: the same exact difference as f - i.
    const __m128 w = _mm_reduce_ps(f, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
#else
    const __m128 w = _mm_sub_ps(f, _mm_cvtepi32_ps(i));
#endif
    const __m128i indices = footprintIndices(t, i);
    // UNORM texels blend as 0..255 and are scaled once; sRGB texels are decoded first.
    __m128 c;
    if (!(flags & SGPU_VIEW_FLAG_SRGB)) {
#if defined(__AVX512F__) && defined(__AVX512VL__) && defined(__FMA__)
        // Texels widened to 16 floats: (x0 y0, x0 y1) in the low half, (x1 y0, x1 y1) in the
        // high; the columns blended, then the rows, as lerp() does. (The zero-masked forms,
        // with every lane on, spare the compiler's headers an undefined register.)
        const __m512 texels = _mm512_maskz_cvtepi32_ps(
            0xFFFF, _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_i32gather_epi32(reinterpret_cast<const int*>(base), indices, 4)));
        const __m256 low = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(texels), 0));
        const __m256 high = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(texels), 1));
        const __m256 rows = _mm256_fmadd_ps(_mm256_sub_ps(high, low), _mm256_broadcastss_ps(w), low);
        const __m128 row0 = _mm256_castps256_ps128(rows), row1 = _mm256_extractf128_ps(rows, 1);
        c = _mm_fmadd_ps(_mm_sub_ps(row1, row0), _mm_shuffle_ps(w, w, _MM_SHUFFLE(1, 1, 1, 1)), row0);
#else
        std::uint32_t word[4];
        footprintWords(base, indices, word);
        Float4 tx[4];
        widen4(word[0], word[1], word[2], word[3], tx);
        c = blendTexels(tx, w);
#endif
        c = _mm_mul_ps(c, _mm_set1_ps(1.0f / 255.0f));
    } else {
        // sRGB colours through the table a texel at a time (a gather of table entries waits
        // longer than these loads).
        std::uint32_t word[4];
        footprintWords(base, indices, word);
        Float4 tx[4];
        for (int k = 0; k < 4; ++k)
            tx[k] = Rgba8ColourTexels<true, false>(0).texel(reinterpret_cast<const std::uint8_t*>(&word[k]), 0, 0);
        c = blendTexels(tx, w);
    }
    if (flags & SGPU_VIEW_FLAG_BGRA) c = _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 0, 1, 2));
    _mm_storeu_ps(rgba, c);
    return true;
}

// A view of one texel (the flat colour of a material without a bitmap): under an address
// mode other than border every footprint reads that texel alone, at any coordinates and
// level of detail, and blends it with itself into its own value (a + (b - a) w with b = a
// and a finite weight), so the texel itself is the general path's answer.
SGPU_TEX_INLINE bool flatTexel(const SgpuView* t, const SgpuView* s, const std::uint8_t* base, std::uint32_t flags,
                               float rgba[4]) {
    if (t->width != 1 || t->height != 1 || t->mipLevels != 1 || s->kind != SGPU_VIEW_SAMPLER ||
        s->reduction > SGPU_REDUCTION_COMPARISON || s->addressU == kBorder || s->addressV == kBorder)
        return false;
    Float4 c = (flags & SGPU_VIEW_FLAG_SRGB) ? Rgba8ColourTexels<true, false>(0).texel(base, 0, 0) : Rgba8Texels(0).texel(base, 0, 0);
    if (flags & SGPU_VIEW_FLAG_BGRA) c = Float4{c[2], c[1], c[0], c[3]};
    store4(rgba, c);
    return true;
}

SGPU_TEX_INLINE bool shortSample(const SgpuView* t, const SgpuView* s, float u, float v, std::uint32_t slice, float lod,
                                 float rgba[4]) {
    // Views have a slice at least, so slice 0 needs no check.
    if (!t || !s || (slice != 0 && slice >= t->arraySize)) return false;
    const std::uint32_t flags = t->flags, filters = s->samplerFlags;
    // The top mip starts at `data` in views the device marks (its offset is 0).
    auto base = [&] { return t->data + slice * t->slicePitch; };
    // The commonest sample first, with the fewest steps: bilinear, one mip, RGBA not sRGB
    // (the device marks such views SGPU_VIEW_FLAG_UNORM8 too).
    if ((flags & SGPU_VIEW_FLAG_RGBA8_ONE_MIP) && (filters & SGPU_SAMPLER_UNIFORM_LINEAR))
        return shortBilinear(t, base(), SGPU_VIEW_FLAG_UNORM8, u, v, rgba) || flatTexel(t, s, base(), flags, rgba);
    if (!(flags & SGPU_VIEW_FLAG_UNORM8)) return false;
    std::uint32_t linear;
    if (t->mipLevels == 1 && (filters & SGPU_SAMPLER_UNIFORM)) {
        // One mip filtered alike when minified and magnified: the level of detail changes nothing.
        linear = filters & SGPU_SAMPLER_MIN_LINEAR;
    } else {
        if (s->kind != SGPU_VIEW_SAMPLER || s->reduction >= SGPU_REDUCTION_MINIMUM) return false;
        // The sampler's bias and clamps, as samplerLod takes them.
        float l = isNan(lod) ? 0.0f : lod;
        l += s->mipLodBias;
        if (l < s->minLod) l = s->minLod;
        if (l > s->maxLod) l = s->maxLod;
        if (isNan(l)) l = 0.0f;
        if (t->mipLevels != 1 && l > 0.0f) return false;
        linear = filters & (l > 0.0f ? SGPU_SAMPLER_MIN_LINEAR : SGPU_SAMPLER_MAG_LINEAR);
    }
    if (linear) return shortBilinear(t, base(), flags, u, v, rgba) || flatTexel(t, s, base(), flags, rgba);
    const bool blocks = (flags & SGPU_VIEW_FLAG_BLOCKS) != 0;
    // Inside when 0 <= u w < w: there truncation rounds down.
    const __m128 p = _mm_mul_ps(_mm_set_ps(0.0f, 0.0f, v, u), _mm_loadu_ps(t->topSize));
    if (!bothBelow(p, t->topSize)) return flatTexel(t, s, base(), flags, rgba);
    const __m128i i = _mm_cvttps_epi32(p);
    const auto x = static_cast<std::uint32_t>(_mm_cvtsi128_si32(i)), y = static_cast<std::uint32_t>(_mm_extract_epi32(i, 1));
    const std::uint32_t pitch = t->mipPitch[0];
    const std::uint32_t offset = blocks ? (y >> 2) * pitch + (y & 3u) * 16u + (x >> 2) * 64u + (x & 3u) * 4u
                                        : y * pitch + x * 4u;
    // Decoded in memory order, blue and red swapped after for BGRA.
    Float4 c = (flags & SGPU_VIEW_FLAG_SRGB) ? Rgba8ColourTexels<true, false>(0).texel(base() + offset, 0, 0)
                                             : Rgba8Texels(0).texel(base() + offset, 0, 0);
    if (flags & SGPU_VIEW_FLAG_BGRA) c = Float4{c[2], c[1], c[0], c[3]};
    store4(rgba, c);
    return true;
}
#else
inline bool shortSample(const SgpuView*, const SgpuView*, float, float, std::uint32_t, float, float*) { return false; }
#endif

} // namespace tex

// Width and height of a mip of a texture view (relative to its first mip).
inline std::uint32_t mipWidth(const SgpuView* t, std::uint32_t mip) {
    std::uint32_t w = t->width >> mip;
    return w ? w : 1;
}
inline std::uint32_t mipHeight(const SgpuView* t, std::uint32_t mip) {
    std::uint32_t h = t->height >> mip;
    return h ? h : 1;
}

// Where the texels (blocks, for block-compressed formats) of one mip of one slice of a
// view lie, for kernels that read or write texels in place: views whose memory is their
// own, linear or in 4x4 blocks (SGPU_VIEW_FLAG_BLOCKS). Empty (no base) for null and
// reserved (tiled) views and for slices or mips outside the view.
struct TexelRows {
    std::uint8_t* base = nullptr;
    std::uint64_t pitch = 0;      // bytes between rows (rows of 4x4 blocks when `blocks`)
    std::uint32_t stride = 0;     // bytes per texel or block
    std::uint32_t width = 0, height = 0; // in texels, or blocks for block-compressed formats
    bool blocks = false;
    // The bytes of texel (x, y); the caller keeps x and y inside width and height.
    SGPU_TEX_INLINE std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        if (blocks) return base + (y >> 2) * pitch + ((x >> 2) * 16u + (y & 3u) * 4u + (x & 3u)) * std::uint64_t{stride};
        return base + y * pitch + std::uint64_t{x} * stride;
    }
};

inline TexelRows texelRows(const SgpuView* t, std::uint32_t slice = 0, std::uint32_t mip = 0) {
    TexelRows r;
    if (!t || !t->data || (t->flags & SGPU_VIEW_FLAG_TILED) || slice >= t->arraySize || mip >= t->mipLevels ||
        mip >= SGPU_VIEW_MAX_MIPS)
        return r;
    const bool compressed = isBc1To5Format(t->format) ||
                            (t->format >= format::BC6H_TYPELESS && t->format <= format::BC7_UNORM_SRGB);
    const std::uint32_t side = compressed ? 3u : 0u;
    r.base = t->data + slice * t->slicePitch + t->mipOffset[mip];
    r.pitch = t->mipPitch[mip];
    r.stride = t->stride;
    r.width = (mipWidth(t, mip) + side) >> (compressed ? 2 : 0);
    r.height = (mipHeight(t, mip) + side) >> (compressed ? 2 : 0);
    r.blocks = (t->flags & SGPU_VIEW_FLAG_BLOCKS) != 0;
    return r;
}

// The bytes of texel (x, y) of a mip of a slice (see TexelRows), or null outside.
inline std::uint8_t* texelPointer(const SgpuView* t, std::uint32_t x, std::uint32_t y, std::uint32_t slice = 0,
                                  std::uint32_t mip = 0) {
    const TexelRows r = texelRows(t, slice, mip);
    return r.base && x < r.width && y < r.height ? r.at(x, y) : nullptr;
}

// Stores texel (x, y) of a slice of an unordered-access view in place, as the host table's
// store does: dropped outside the view. False, with nothing written, for the views and
// formats that store leaves to the host (reserved resources, integer formats).
inline bool storeTexel(const SgpuView* t, std::uint32_t x, std::uint32_t y, std::uint32_t slice, const float rgba[4]) {
    if (!t || t->kind != SGPU_VIEW_TEXTURE_UAV || x >= t->width || y >= t->height || slice >= t->arraySize) return true;
    if (!t->data) return false;
    std::uint8_t* p = t->data + slice * t->slicePitch + static_cast<std::uint64_t>(y) * t->rowPitch +
                      static_cast<std::uint64_t>(x) * t->stride;
    // The commonest float formats inline, the rest through the encoder.
    if (t->format == format::R16G16B16A16_FLOAT || t->format == format::R16G16_FLOAT) {
        floatsToHalves(rgba, t->format == format::R16G16B16A16_FLOAT ? 4 : 2, p);
        return true;
    }
    return encodeTexel(t->format, rgba, p);
}

// Texel (x, y) of a mip (relative to the view's first mip) of a slice of the view, as RGBA;
// block-compressed formats decoded; zero outside the view and for unmapped tiles.
inline void loadTexel(const SgpuView* t, std::uint32_t x, std::uint32_t y, std::uint32_t slice, std::uint32_t mip,
                      float rgba[4]) {
    if (!tex::usable(t, slice) || mip >= t->mipLevels || x >= mipWidth(t, mip) || y >= mipHeight(t, mip) ||
        static_cast<float>(mip + 1) <= t->minLodClamp) {
        tex::zero(rgba);
        return;
    }
    tex::Surface s;
    tex::surface(t, mip, slice, &s);
    auto ix = static_cast<std::int32_t>(x), iy = static_cast<std::int32_t>(y);
    if (isBc1To5Format(t->format)) {
        tex::BcTexels d(t->format);
        tex::store4(rgba, tex::fetch(d, s, ix, iy, tex::Sampler::kZero));
    } else {
        tex::GenericTexels d(t->format);
        tex::store4(rgba, tex::fetch(d, s, ix, iy, tex::Sampler::kZero));
    }
}

// A filtered sample at a level of detail (relative to the view's first mip), after the
// sampler's bias and LOD clamps. u and v are normalised coordinates.
inline void sampleLevel(const SgpuView* t, const SgpuView* sampler, float u, float v, std::uint32_t slice, float lod,
                        float rgba[4]) {
    if (tex::shortSample(t, sampler, u, v, slice, lod, rgba)) return;
    if (!tex::usable(t, slice)) {
        tex::zero(rgba);
        return;
    }
    tex::withTexels(t->format, [&]<class D>(tex::Tag<D>) { tex::sampleLevelAs<D>(t, sampler, u, v, slice, lod, rgba); });
}

// A filtered sample of a slice whose texels hold one value on every mip (the caller knows
// it), from the slice's first texel alone, wherever the sample lies. Every footprint on a
// mip blends that value with itself into itself (a + (b - a) w with a finite weight, the
// texel alone, or its minimum or maximum), so what is left of sampleLevel is the level of
// detail's way to the mips and the blend of two of them, taken here as sampleLevel takes
// them: the same bits. Views of four 8-bit channels whose memory is their own, samplers
// without border addressing; false, with nothing written, leaves the rest to sampleLevel.
inline bool sampleUniform(const SgpuView* t, const SgpuView* sampler, std::uint32_t slice, float lod, float rgba[4]) {
    if (!tex::usable(t, slice) || !sampler || sampler->kind != SGPU_VIEW_SAMPLER || sampler->addressU == tex::kBorder ||
        sampler->addressV == tex::kBorder)
        return false;
    const std::uint8_t* p = texelPointer(t, 0, 0, slice, 0);
    if (!p) return false;
    bool done = false;
    tex::withTexels(t->format, [&]<class D>(tex::Tag<D>) {
        if constexpr (D::kColour8) {
            const tex::Sampler sm = tex::sampler(sampler);
            tex::Float4 c = D(t->format).texel(p, 0, 0);
            float l = tex::samplerLod(sm, lod);
            if (!tex::viewLod(t, l)) {
                c = tex::Float4{0.0f, 0.0f, 0.0f, 0.0f};
            } else if (t->mipLevels != 1 && l > 0.0f && !tex::minMax(sm)) {
                const tex::MipPick pick = tex::pickMip(t, sm, l);
                if (pick.frac > 0.0f && pick.m0 + 1 < t->mipLevels) c = tex::mipBlend(c, c, pick.frac);
            }
            tex::store4(rgba, c);
            done = true;
        }
    });
    return done;
}

// A filtered sample with the derivatives of (u, v) along the screen's x and y: they give
// the level of detail and, for anisotropic samplers, the number of probes (up to the
// sampler's maximum) spread along the longer derivative, each at the LOD of the longer
// derivative over the probe count.
namespace tex {
// The footprint of the derivatives of (u, v): the level of detail of the longer one over the
// probe count and, for anisotropic samplers, the probes (up to the sampler's maximum) spread
// along it.
struct GradFootprint {
    float lod, du, dv;
    std::uint32_t probes;
};
inline GradFootprint gradFootprint(const SgpuView* t, const Sampler& sm, float dudx, float dvdx, float dudy, float dvdy) {
    auto w = static_cast<float>(t->width), h = static_cast<float>(t->height);
    float xx = dudx * w, xy = dvdx * h, yx = dudy * w, yy = dvdy * h;
    float lx = std::sqrt(xx * xx + xy * xy), ly = std::sqrt(yx * yx + yy * yy);
    float major = lx > ly ? lx : ly, minor = lx > ly ? ly : lx;
    std::uint32_t probes = 1;
    if ((sm.flags & SGPU_SAMPLER_ANISOTROPIC) && sm.maxAnisotropy > 1 && major > 0.0f && isFinite(major)) {
        float ratio = minor > 0.0f ? major / minor : static_cast<float>(sm.maxAnisotropy);
        probes = ratio >= static_cast<float>(sm.maxAnisotropy) ? sm.maxAnisotropy
                                                               : static_cast<std::uint32_t>(std::ceil(ratio));
        if (probes < 1) probes = 1;
    }
    GradFootprint f;
    f.lod = std::log2(major / static_cast<float>(probes));
    f.du = lx >= ly ? dudx : dudy;
    f.dv = lx >= ly ? dvdx : dvdy;
    f.probes = probes;
    return f;
}
} // namespace tex

inline void sampleGrad(const SgpuView* t, const SgpuView* sampler, float u, float v, std::uint32_t slice, float dudx,
                       float dvdx, float dudy, float dvdy, float rgba[4]) {
    if (!tex::usable(t, slice)) {
        tex::zero(rgba);
        return;
    }
    tex::Sampler sm = tex::sampler(sampler);
    const tex::GradFootprint f = tex::gradFootprint(t, sm, dudx, dvdx, dudy, dvdy);
    tex::withTexels(t->format, [&]<class D>(tex::Tag<D>) {
        if (f.probes == 1) {
            tex::sampleLevelAs<D>(t, sampler, u, v, slice, f.lod, rgba);
            return;
        }
        float lod = tex::samplerLod(sm, f.lod);
        if (!tex::viewLod(t, lod)) tex::zero(rgba);
        else tex::sampleProbesAs<D>(t, sm, u, v, slice, lod, f.du, f.dv, f.probes, rgba);
    });
}

} // namespace sgpu_kernel

// Comparing samples (shadow-map lookups) sit in their own header.
#include "platform/sgpu/kernel_compare.h"
