#pragma once
// The lanes the kernels' column loops hold in one vector, and the roots and gathers those
// loops take lane by lane. A build with 512-bit vectors takes sixteen lanes at once; the
// others take eight, since they would split a sixteen-lane compare or select lane by lane
// while eight lanes stay whole vectors (one 256-bit vector with AVX2, two 128-bit ones
// without). Lane by lane the arithmetic is the same at either width. Vectors go by
// reference: the narrower builds would pass them by value in a way older compilers did not.
// Header only.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace path::wide {

#if defined(__AVX512F__)
using Lanes = float __attribute__((vector_size(64)));
using LaneWords = std::uint32_t __attribute__((vector_size(64)));
using LaneInts = std::int32_t __attribute__((vector_size(64)));
#else
using Lanes = float __attribute__((vector_size(32)));
using LaneWords = std::uint32_t __attribute__((vector_size(32)));
using LaneInts = std::int32_t __attribute__((vector_size(32)));
#endif
inline constexpr std::uint32_t kLanes = sizeof(Lanes) / sizeof(float);

// Three columns of lanes: one vector per axis.
struct Lanes3 {
    Lanes x, y, z;
};

// The lanes of a column read or written at p.
__attribute__((always_inline)) inline void load(const float* p, Lanes& v) { std::memcpy(&v, p, sizeof v); }
__attribute__((always_inline)) inline void store(float* p, const Lanes& v) { std::memcpy(p, &v, sizeof v); }

#if !defined(__AVX512F__) && !defined(__AVX2__)
// r = op(v) on each 128-bit quarter of v.
template <class Op>
__attribute__((always_inline)) inline void eachQuarter(const Lanes& v, Lanes& r, Op op) {
    for (int k = 0; k < int(kLanes / 4); ++k) {
        __m128 q;
        std::memcpy(&q, reinterpret_cast<const float*>(&v) + 4 * k, sizeof q);
        q = op(q);
        std::memcpy(reinterpret_cast<float*>(&r) + 4 * k, &q, sizeof q);
    }
}
#endif

// The correctly rounded square root of each lane, as std::sqrt gives it.
__attribute__((always_inline)) inline void squareRoot(const Lanes& v, Lanes& r) {
#if defined(__AVX512F__)
    r = Lanes(_mm512_maskz_sqrt_ps(0xFFFF, __m512(v)));
#elif defined(__AVX2__)
    r = Lanes(_mm256_sqrt_ps(__m256(v)));
#else
    eachQuarter(v, r, [](__m128 q) { return _mm_sqrt_ps(q); });
#endif
}

// The processor's estimate of 1 / sqrt of each lane (14 bits with 512-bit vectors, 12 without).
__attribute__((always_inline)) inline void inverseRootEstimate(const Lanes& v, Lanes& r) {
#if defined(__AVX512F__)
    r = Lanes(_mm512_maskz_rsqrt14_ps(0xFFFF, __m512(v)));
#elif defined(__AVX2__)
    r = Lanes(_mm256_rsqrt_ps(__m256(v)));
#else
    eachQuarter(v, r, [](__m128 q) { return _mm_rsqrt_ps(q); });
#endif
}

// Lane k of r is the float at base[index[k]] where bit k of mask is set, else 0.
__attribute__((always_inline)) inline void gather(const void* base, const LaneInts& index, std::uint32_t mask, Lanes& r) {
#if defined(__AVX512F__)
    r = Lanes(_mm512_mask_i32gather_ps(_mm512_setzero_ps(), static_cast<__mmask16>(mask), __m512i(index), base, 4));
#elif defined(__AVX2__)
    // The lanes whose mask bit is set: the sign of the lane's word, shifted up.
    const __m256i shifts = _mm256_setr_epi32(31, 30, 29, 28, 27, 26, 25, 24);
    const __m256i on = _mm256_sllv_epi32(_mm256_set1_epi32(static_cast<int>(mask)), shifts);
    r = Lanes(_mm256_mask_i32gather_ps(_mm256_setzero_ps(), static_cast<const float*>(base), __m256i(index),
                                       _mm256_castsi256_ps(on), 4));
#else
    for (std::uint32_t k = 0; k < kLanes; ++k) {
        float f = 0;
        if (mask >> k & 1u) std::memcpy(&f, static_cast<const float*>(base) + index[k], sizeof f);
        r[k] = f;
    }
#endif
}

// The half floats in the low 16 bits of each lane as floats, the same bits as
// shading::halfToFloat gives: subnormal halves are their mantissa times 2^-24 (exact),
// infinities and NaNs keep their mantissa.
__attribute__((always_inline)) inline void halvesToFloats(const LaneWords& h, Lanes& r) {
    const LaneWords sign = (h & 0x8000u) << 16;
    const LaneWords magnitude = h & 0x7FFFu;
    const LaneWords exponent = magnitude >> 10;
    const Lanes small = __builtin_convertvector(LaneInts(magnitude & 0x3FFu), Lanes) * 0x1p-24f;
    LaneWords smallBits;
    std::memcpy(&smallBits, &small, sizeof small);
    const LaneWords shifted = magnitude << 13;
    const LaneWords bits = exponent == 0 ? smallBits : exponent == 31 ? shifted + (224u << 23) : shifted + (112u << 23);
    const LaneWords out = bits | sign;
    std::memcpy(&r, &out, sizeof r);
}

}  // namespace path::wide
