#pragma once
// Eight pixels at a time through the colour pipeline of post_contract.h: the common road
// (exposure, white balance, contrast, highlight burn, the tone curves, saturation, display
// gamma, sRGB, vignette) in vector registers. Looks that need the grading, hue mix, curve
// table, LUT or logo steps go through the one-pixel `displayColour` instead, so both roads
// compute the same text.

#include <bit>
#include <cstdint>
#if defined(__AVX__)
#include <immintrin.h>
#endif

#include "kernels/post/post_colour.h"

namespace post_kernels {

typedef float F8 __attribute__((vector_size(32)));
typedef std::int32_t I8 __attribute__((vector_size(32)));

inline F8 splat(float v) { return F8{} + v; }
inline F8 vmax(F8 a, F8 b) { return a > b ? a : b; }
inline F8 vmin(F8 a, F8 b) { return a < b ? a : b; }
inline F8 clamp01v(F8 v) { return vmin(vmax(v, splat(0.0f)), splat(1.0f)); }

inline F8 log2v(F8 x) {
    const I8 b = std::bit_cast<I8>(x);
    I8 e = ((b >> 23) & 255) - 127;
    F8 m = std::bit_cast<F8>((b & 0x7FFFFF) | 0x3F800000);
    const I8 big = m > 1.41421356f;
    m = big ? m * 0.5f : m;
    e -= big;  // true is -1
    const F8 t = (m - 1.0f) / (m + 1.0f), t2 = t * t;
    return __builtin_convertvector(e, F8) +
           t * (2.8853900817779268f +
                t2 * (0.9617966939259756f + t2 * (0.5770780163555854f + t2 * (0.4121985831111300f + t2 * 0.3205988979753f))));
}

inline F8 exp2v(F8 y) {
    y = vmin(vmax(y, splat(-126.0f)), splat(127.0f));
    const I8 n = __builtin_convertvector(y + (y >= 0.0f ? splat(0.5f) : splat(-0.5f)), I8);
    const F8 x = (y - __builtin_convertvector(n, F8)) * 0.6931471805599453f;
    const F8 p =
        1.0f + x * (1.0f + x * (0.5f + x * (1.0f / 6 + x * (1.0f / 24 + x * (1.0f / 120 + x * (1.0f / 720 + x * (1.0f / 5040)))))));
    return p * std::bit_cast<F8>((n + 127) << 23);
}

// x^e for e > 0; 0 where x <= 0 (values below the smallest normal float read as 0 too).
inline F8 powv(F8 x, float e) {
    const I8 positive = x >= 1.17549435e-38f;
    const F8 safe = positive ? x : splat(1.0f);
    const F8 r = exp2v(e * log2v(safe));
    return positive ? r : splat(0.0f);
}
inline F8 powv(F8 x, F8 e) {
    const I8 positive = x >= 1.17549435e-38f;
    const F8 safe = positive ? x : splat(1.0f);
    const F8 r = exp2v(e * log2v(safe));
    return positive ? r : splat(0.0f);
}

inline F8 srgbEncodeV(F8 c) {
    return c <= 0.0031308f ? 12.92f * c : 1.055f * powv(c, 1.0f / 2.4f) - 0.055f;
}

struct C8 {
    F8 r, g, b;
};

// The first three floats of eight float4 records, one record per lane, as three vectors.
inline C8 gather8(const float* const (&p)[8]) {
#if defined(__AVX__)
    // Records k and k + 4 share a vector; a 4 x 4 transpose in each half gives the channels.
    const __m256 t0 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p[0])), _mm_loadu_ps(p[4]), 1);
    const __m256 t1 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p[1])), _mm_loadu_ps(p[5]), 1);
    const __m256 t2 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p[2])), _mm_loadu_ps(p[6]), 1);
    const __m256 t3 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p[3])), _mm_loadu_ps(p[7]), 1);
    const __m256 rg01 = _mm256_unpacklo_ps(t0, t1), ba01 = _mm256_unpackhi_ps(t0, t1);
    const __m256 rg23 = _mm256_unpacklo_ps(t2, t3), ba23 = _mm256_unpackhi_ps(t2, t3);
    return {std::bit_cast<F8>(_mm256_shuffle_ps(rg01, rg23, _MM_SHUFFLE(1, 0, 1, 0))),
            std::bit_cast<F8>(_mm256_shuffle_ps(rg01, rg23, _MM_SHUFFLE(3, 2, 3, 2))),
            std::bit_cast<F8>(_mm256_shuffle_ps(ba01, ba23, _MM_SHUFFLE(1, 0, 1, 0)))};
#else
    C8 c;
    for (int k = 0; k < 8; ++k) {
        c.r[k] = p[k][0];
        c.g[k] = p[k][1];
        c.b[k] = p[k][2];
    }
    return c;
#endif
}

// Whether the look stays on the vector road.
inline bool vectorLook(const Look& k) {
    return (k.flags & ~(post_contract::kFlagDisplayGamma | post_contract::kFlagLensDirt)) == 0 && !k.logo.ok() && !k.lut;
}

// Steps 3 to 14 for the eight pixels (x0 .. x0 + 7, y) of a vector look.
__attribute__((always_inline)) inline C8 displayColour8(const Look& k, C8 s, std::uint32_t x0, std::uint32_t y) {
    F8* c[3] = {&s.r, &s.g, &s.b};
    // 3, 4.
    for (F8* v : c) {
        if (k.contrastExponent != 1.0f) *v = 0.18f * powv(*v * (1.0f / 0.18f), k.contrastExponent);
        else *v = vmax(*v, splat(0.0f));
        *v = *v / (1.0f + k.burn * *v);
    }
    // 5.
    if (!k.filmic) {
        for (F8* v : c) *v = clamp01v(*v);
    } else if (k.curve == 0) {
        for (F8* v : c) *v = clamp01v((*v * (2.51f * *v + 0.03f)) / (*v * (2.43f * *v + 0.59f) + 0.14f));
    } else if (k.curve == 1) {
        const float white = hableF(11.2f);
        for (F8* v : c) {
            const F8 x = 2.0f * *v;
            *v = clamp01v(((x * (0.15f * x + 0.05f) + 0.004f) / (x * (0.15f * x + 0.5f) + 0.06f) - 0.02f / 0.3f) / white);
        }
    } else {
        F8 a[3] = {0.842479062253094f * s.r + 0.0784335999999992f * s.g + 0.0792237451477643f * s.b,
                   0.0423282422610123f * s.r + 0.878468636469772f * s.g + 0.0791661274605434f * s.b,
                   0.0423756549057051f * s.r + 0.0784336f * s.g + 0.879142973793104f * s.b};
        for (F8& x : a) {
            x = (vmin(vmax(log2v(vmax(x, splat(1e-10f))), splat(-12.47393f)), splat(4.026069f)) + 12.47393f) /
                (4.026069f + 12.47393f);
            const F8 x2 = x * x, x4 = x2 * x2;
            x = 15.5f * x4 * x2 - 40.14f * x4 * x + 31.96f * x4 - 6.868f * x2 * x + 0.4298f * x2 + 0.1191f * x - 0.00232f;
        }
        s.r = clamp01v(powv(1.19687900512017f * a[0] - 0.0980208811401368f * a[1] - 0.0990297440797205f * a[2], 2.2f));
        s.g = clamp01v(powv(-0.0528968517574562f * a[0] + 1.15190312990417f * a[1] - 0.0989611768448433f * a[2], 2.2f));
        s.b = clamp01v(powv(-0.0529716355144438f * a[0] - 0.0980434501171241f * a[1] + 1.15107367264116f * a[2], 2.2f));
    }
    // 6.
    const F8 l = 0.2126f * s.r + 0.7152f * s.g + 0.0722f * s.b;
    for (F8* v : c) *v = clamp01v(l + k.saturation * (*v - l));
    // 12, 13.
    for (F8* v : c) {
        if (k.flags & post_contract::kFlagDisplayGamma) *v = powv(*v, k.displayGamma);
        *v = srgbEncodeV(*v);
    }
    // 14.
    if (k.vignette > 0) {
        const F8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
        const F8 dx = lane + (static_cast<float>(x0) + 0.5f - k.halfW);
        const float dy = static_cast<float>(y) + 0.5f - k.halfH;
        const F8 factor = 1.0f - k.vignette * ((dx * dx + dy * dy) * k.inverseCorner);
        for (F8* v : c) *v = *v * factor;
    }
    return s;
}

}  // namespace post_kernels
