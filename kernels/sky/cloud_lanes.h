#pragma once
// Eight texels at a time for the GPU cloud bake's march: float lanes, their floor, root,
// exponential and logarithm, and the cloud model's integer-hashed gradient noise
// (kernels/sky/cloud_model.h) in lanes, the same hashes and gradients, so each lane draws
// the noise of the double-precision model within float rounding.
//
// A noise coordinate is an affine function of a point's horizontal position. The lanes
// carry the position part in floats and take the constant part (the wind's offset, which
// may be millions of metres, and each octave's shift) from an `OctavePlane` made once in
// double: its whole cells go into the hash as integers and only its fraction into the
// floats, so a far offset costs no precision. Header only.

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "kernels/sky/cloud_model.h"

namespace cloud_lanes {

inline constexpr int kLanes = 8;
typedef float F __attribute__((vector_size(32)));
typedef std::int32_t I __attribute__((vector_size(32)));
typedef std::uint32_t U __attribute__((vector_size(32)));

#define CLOUD_LANES_INLINE inline __attribute__((always_inline))

CLOUD_LANES_INLINE F splat(float v) { return F{} + v; }
CLOUD_LANES_INLINE F vmin(F a, F b) { return a < b ? a : b; }
CLOUD_LANES_INLINE F vmax(F a, F b) { return a > b ? a : b; }
CLOUD_LANES_INLINE F clampv(F v, float lo, float hi) { return vmin(vmax(v, splat(lo)), splat(hi)); }
CLOUD_LANES_INLINE F select(I m, F a, F b) { return m ? a : b; }

CLOUD_LANES_INLINE bool any(I m) {
#if defined(__AVX__)
    return _mm256_movemask_ps(std::bit_cast<__m256>(m)) != 0;
#else
    std::uint32_t bits = 0;
    for (int k = 0; k < kLanes; ++k) bits |= static_cast<std::uint32_t>(m[k]);
    return bits != 0;
#endif
}

// Floor of each lane (|v| below 2^31), and the cell it names as an integer.
CLOUD_LANES_INLINE F floorv(F v, I& cell) {
    const I t = __builtin_convertvector(v, I);
    const F ft = __builtin_convertvector(t, F);
    const I above = ft > v;  // -1 where truncation went up (negative non-integers)
    cell = t + above;
    return ft + __builtin_convertvector(above, F);
}

CLOUD_LANES_INLINE F sqrtv(F v) {
#if defined(__AVX__)
    return std::bit_cast<F>(_mm256_sqrt_ps(std::bit_cast<__m256>(v)));
#else
    struct Halves {
        __m128 lo, hi;
    };
    Halves h = std::bit_cast<Halves>(v);
    h.lo = _mm_sqrt_ps(h.lo);
    h.hi = _mm_sqrt_ps(h.hi);
    return std::bit_cast<F>(h);
#endif
}

// 2^y to a few float rounding steps (y clamped to the normal range).
CLOUD_LANES_INLINE F exp2v(F y) {
    y = clampv(y, -126.0f, 127.0f);
    I n;
    const F whole = floorv(y + 0.5f, n);
    const F x = (y - whole) * 0.69314718055994531f;  // |x| <= ln 2 / 2
    // e^x by its series to x^7 / 7!, highest power first.
    static constexpr float kSeries[] = {1.0f / 5040, 1.0f / 720, 1.0f / 120, 1.0f / 24, 1.0f / 6, 0.5f, 1.0f, 1.0f};
    F p = splat(kSeries[0]);
    for (int k = 1; k < 8; ++k) p = p * x + kSeries[k];
    return p * std::bit_cast<F>((n + 127) << 23);
}

CLOUD_LANES_INLINE F expv(F x) { return exp2v(x * 1.44269504088896341f); }

// log2 of positive normal lanes: the exponent, and the mantissa m in [sqrt 1/2, sqrt 2) by
// the series of atanh((m - 1) / (m + 1)).
CLOUD_LANES_INLINE F log2v(F x) {
    const I bits = std::bit_cast<I>(x);
    I exponent = ((bits >> 23) & 255) - 127;
    F m = std::bit_cast<F>((bits & 0x7FFFFF) | 0x3F800000);
    const I high = m > 1.41421356f;
    m = select(high, m * 0.5f, m);
    exponent -= high;
    const F t = (m - 1.0f) / (m + 1.0f), t2 = t * t;
    F s = t2 * (2.0f / 11.0f) + 2.0f / 9.0f;
    s = s * t2 + 2.0f / 7.0f;
    s = s * t2 + 2.0f / 5.0f;
    s = s * t2 + 2.0f / 3.0f;
    s = s * t2 + 2.0f;
    return __builtin_convertvector(exponent, F) + t * s * 1.44269504088896341f;
}

// x^e for x > 0, 0 elsewhere.
CLOUD_LANES_INLINE F powv(F x, float e) {
    const I positive = x >= 1.17549435e-38f;
    return select(positive, exp2v(log2v(select(positive, x, splat(1.0f))) * e), splat(0.0f));
}

// h % 12 lane by lane, by the multiply-high of h / 12.
CLOUD_LANES_INLINE U mod12(U h) {
#if defined(__AVX2__)
    const __m256i v = std::bit_cast<__m256i>(h), c = _mm256_set1_epi32(static_cast<int>(0xAAAAAAABu));
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(v, c), 32);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(v, 32), c);
    const U q = std::bit_cast<U>(_mm256_blend_epi32(even, odd, 0xAA)) >> 3;
    return h - q * 12u;
#else
    U r;
    for (int k = 0; k < kLanes; ++k) r[k] = h[k] % 12u;
    return r;
#endif
}

CLOUD_LANES_INLINE F fade(F t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }
CLOUD_LANES_INLINE F smooth(F t) { return t * t * (3.0f - 2.0f * t); }

// One octave's noise coordinates as an affine function of a horizontal position (x, y):
// X = m[0] x + m[1] y + whole X + fraction X, Y likewise with m[2], m[3].
struct OctavePlane {
    float m[4] = {0, 0, 0, 0};
    float fraction[2] = {0, 0};
    std::uint32_t whole[2] = {0, 0};

    void setConstant(double cx, double cy) {
        const double fx = std::floor(cx), fy = std::floor(cy);
        whole[0] = static_cast<std::uint32_t>(static_cast<std::int64_t>(fx));
        whole[1] = static_cast<std::uint32_t>(static_cast<std::int64_t>(fy));
        fraction[0] = static_cast<float>(cx - fx);
        fraction[1] = static_cast<float>(cy - fy);
    }
};

// The planes of `count` octaves: the first X = scale (x, y) + (cx, cy), each next one
// growth x rotation (c, s) of the last plus (bx, by), as the model's octave loops step.
inline void makeOctaves(double scale, double cx, double cy, double c, double s, double growth, double bx, double by,
                        int count, OctavePlane* out) {
    double m[4] = {scale, 0, 0, scale};
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < 4; ++k) out[i].m[k] = static_cast<float>(m[k]);
        out[i].setConstant(cx, cy);
        const double n[4] = {(m[0] * c - m[2] * s) * growth, (m[1] * c - m[3] * s) * growth, (m[0] * s + m[2] * c) * growth,
                             (m[1] * s + m[3] * c) * growth};
        for (int k = 0; k < 4; ++k) m[k] = n[k];
        const double nx = (cx * c - cy * s) * growth + bx, ny = (cx * s + cy * c) * growth + by;
        cx = nx;
        cy = ny;
    }
}

// A plane's coordinates of the lanes' positions: fractional parts in X, Y, whole cells in the words.
struct PlanePoint {
    F x, y;
    U cellX, cellY;
};

CLOUD_LANES_INLINE PlanePoint planePoint(const OctavePlane& p, F x, F y, float addX = 0, float addY = 0) {
    const F X = x * p.m[0] + y * p.m[1] + (p.fraction[0] + addX);
    const F Y = x * p.m[2] + y * p.m[3] + (p.fraction[1] + addY);
    I ix, iy;
    PlanePoint out;
    out.x = X - floorv(X, ix);
    out.y = Y - floorv(Y, iy);
    out.cellX = std::bit_cast<U>(ix) + p.whole[0];
    out.cellY = std::bit_cast<U>(iy) + p.whole[1];
    return out;
}

// The model's 16 gradients of the 2D noise, as two tables of eight lanes each axis.
struct Gradients2 {
    F xLow, xHigh, yLow, yHigh;
    explicit Gradients2(const double* x, const double* y) {
        for (int i = 0; i < 8; ++i) {
            xLow[i] = static_cast<float>(x[i]);
            xHigh[i] = static_cast<float>(x[i + 8]);
            yLow[i] = static_cast<float>(y[i]);
            yHigh[i] = static_cast<float>(y[i + 8]);
        }
    }
};

// The model's 2D gradient noise at a plane point, `key` = seed x 0xCB1AB31F + 0x9E3779B9.
CLOUD_LANES_INLINE F gradientNoise2(const Gradients2& g, const PlanePoint& p, std::uint32_t key) {
    const U x0 = p.cellX * 0x8DA6B343u, x1 = x0 + 0x8DA6B343u;
    const U y0 = p.cellY * 0xD8163841u, y1 = y0 + 0xD8163841u;
    auto corner = [&](U hx, U hy, F dx, F dy) {
        const U i = cloud_model::lowbiasWords(hx ^ hy ^ key) & 15u;
        const I low = std::bit_cast<I>(i & 7u), high = std::bit_cast<I>(i & 8u);
        const F gx = select(high, __builtin_shuffle(g.xHigh, low), __builtin_shuffle(g.xLow, low));
        const F gy = select(high, __builtin_shuffle(g.yHigh, low), __builtin_shuffle(g.yLow, low));
        return gx * dx + gy * dy;
    };
    const F fx1 = p.x - 1.0f, fy1 = p.y - 1.0f;
    const F c00 = corner(x0, y0, p.x, p.y), c10 = corner(x1, y0, fx1, p.y);
    const F c01 = corner(x0, y1, p.x, fy1), c11 = corner(x1, y1, fx1, fy1);
    const F u = fade(p.x), v = fade(p.y);
    const F n0 = c00 + (c10 - c00) * u;
    const F n1 = c01 + (c11 - c01) * u;
    return (n0 + (n1 - n0) * v) * 1.41421356f;
}

// The model's 3D gradient noise at a plane point and a lane height coordinate z (small:
// its cells go straight to integers).
CLOUD_LANES_INLINE F gradientNoise3(const PlanePoint& p, F z, std::uint32_t seed) {
    I iz;
    const F fz = z - floorv(z, iz);
    const U cz = std::bit_cast<U>(iz);
    const U x0 = p.cellX * 0x8DA6B343u, x1 = x0 + 0x8DA6B343u;
    // The gradient of a hashed corner dotted with its offset: the twelve edge directions
    // picked as the model's table orders them.
    auto grad = [](U key, F dx, F dy, F dz) {
        const U r = mod12(cloud_model::lowbiasWords(key));
        const F a = select(std::bit_cast<I>(r < 8u), dx, dy);
        const F b = select(std::bit_cast<I>(r < 4u), dy, dz);
        return std::bit_cast<F>(std::bit_cast<U>(a) ^ ((r & 1u) << 31)) + std::bit_cast<F>(std::bit_cast<U>(b) ^ ((r & 2u) << 30));
    };
    F alongY[2];
    for (std::uint32_t c = 0; c < 2; ++c) {
        const U Z = cz + c;
        const U zKey = ((Z * 0x85EBCA6Bu) ^ seed) * 0xCB1AB31Fu + 0x9E3779B9u;
        const U zMix = Z * 0x9E3779B1u;
        const F dz = fz - static_cast<float>(c);
        F alongX[2];
        for (std::uint32_t b = 0; b < 2; ++b) {
            const U rowKey = zKey ^ (((p.cellY + b) ^ zMix) * 0xD8163841u);
            const F dy = p.y - static_cast<float>(b);
            const F n0 = grad(rowKey ^ x0, p.x, dy, dz), n1 = grad(rowKey ^ x1, p.x - 1.0f, dy, dz);
            alongX[b] = n0 + (n1 - n0) * fade(p.x);
        }
        alongY[c] = alongX[0] + (alongX[1] - alongX[0]) * fade(p.y);
    }
    return alongY[0] + (alongY[1] - alongY[0]) * fade(fz);
}

}  // namespace cloud_lanes
