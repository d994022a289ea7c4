#pragma once
// Sixteen floats in one vector, as the kernels' sixteen-lane loops hold them, and the roots
// and gathers those loops take lane by lane. Where the build has no 512-bit vectors, a root
// or a gather runs on the vector's two 256-bit halves with AVX2, else a root on its four
// 128-bit quarters and a gather lane by lane. Vectors go by reference: the narrower build
// would pass them by value in a way older compilers did not. Header only.

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace path::wide {

using Floats = float __attribute__((vector_size(64)));

using Words = std::uint32_t __attribute__((vector_size(64)));
using Ints = std::int32_t __attribute__((vector_size(64)));

// Eight floats, half a sixteen-lane vector.
using HalfFloats = float __attribute__((vector_size(32)));

// The lanes a column loop takes at once where it compares and selects: sixteen with 512-bit
// vectors, else eight, since the narrower builds split a sixteen-lane compare or select lane
// by lane while eight lanes stay whole vectors (one 256-bit or two 128-bit). Lane by lane the
// arithmetic is the same either way.
#if defined(__AVX512F__)
using Lanes = Floats;
#else
using Lanes = HalfFloats;
#endif
inline constexpr std::uint32_t kLanes = sizeof(Lanes) / sizeof(float);

// Three columns of sixteen lanes: one vector per axis.
struct Floats3 {
    Floats x, y, z;
};
struct Lanes3 {
    Lanes x, y, z;
};

// The lanes of a column read or written at p.
template <class V>
__attribute__((always_inline)) inline void load(const float* p, V& v) { std::memcpy(&v, p, sizeof v); }
template <class V>
__attribute__((always_inline)) inline void store(float* p, const V& v) { std::memcpy(p, &v, sizeof v); }

// r = op(v) on each part of v of Part's size (a 128- or 256-bit vector).
template <class Part, class Whole, class Op>
__attribute__((always_inline)) inline void eachPart(const Whole& v, Whole& r, Op op) {
    constexpr int kPartLanes = sizeof(Part) / sizeof(float);
    for (int k = 0; k < int(sizeof(Whole) / sizeof(Part)); ++k) {
        Part q;
        std::memcpy(&q, reinterpret_cast<const float*>(&v) + kPartLanes * k, sizeof q);
        q = op(q);
        std::memcpy(reinterpret_cast<float*>(&r) + kPartLanes * k, &q, sizeof q);
    }
}

// The correctly rounded square root of each lane, as std::sqrt gives it.
__attribute__((always_inline)) inline void squareRoot(const Floats& v, Floats& r) {
#if defined(__AVX512F__)
    r = Floats(_mm512_maskz_sqrt_ps(0xFFFF, __m512(v)));
#elif defined(__AVX2__)
    eachPart<__m256>(v, r, [](__m256 h) { return _mm256_sqrt_ps(h); });
#else
    eachPart<__m128>(v, r, [](__m128 q) { return _mm_sqrt_ps(q); });
#endif
}

// The processor's estimate of 1 / sqrt of each lane (14 bits with 512-bit vectors, 12 without).
__attribute__((always_inline)) inline void inverseRootEstimate(const Floats& v, Floats& r) {
#if defined(__AVX512F__)
    r = Floats(_mm512_maskz_rsqrt14_ps(0xFFFF, __m512(v)));
#elif defined(__AVX2__)
    eachPart<__m256>(v, r, [](__m256 h) { return _mm256_rsqrt_ps(h); });
#else
    eachPart<__m128>(v, r, [](__m128 q) { return _mm_rsqrt_ps(q); });
#endif
}

// The same two on eight lanes, where the build has no 512-bit vectors.
#if !defined(__AVX512F__)
__attribute__((always_inline)) inline void squareRoot(const HalfFloats& v, HalfFloats& r) {
#if defined(__AVX2__)
    r = HalfFloats(_mm256_sqrt_ps(__m256(v)));
#else
    eachPart<__m128>(v, r, [](__m128 q) { return _mm_sqrt_ps(q); });
#endif
}
__attribute__((always_inline)) inline void inverseRootEstimate(const HalfFloats& v, HalfFloats& r) {
#if defined(__AVX2__)
    r = HalfFloats(_mm256_rsqrt_ps(__m256(v)));
#else
    eachPart<__m128>(v, r, [](__m128 q) { return _mm_rsqrt_ps(q); });
#endif
}
#endif

// Lane k of r is the float at base[index[k]] where bit k of mask is set, else 0.
__attribute__((always_inline)) inline void gather(const void* base, const Ints& index, std::uint32_t mask, Floats& r) {
#if defined(__AVX512F__)
    r = Floats(_mm512_mask_i32gather_ps(_mm512_setzero_ps(), static_cast<__mmask16>(mask), __m512i(index), base, 4));
#elif defined(__AVX2__)
    // Each half's lanes whose mask bit is set: the sign of the lane's word, shifted up.
    const __m256i shifts = _mm256_setr_epi32(31, 30, 29, 28, 27, 26, 25, 24);
    for (int k = 0; k < 2; ++k) {
        __m256i at;
        std::memcpy(&at, reinterpret_cast<const std::int32_t*>(&index) + 8 * k, sizeof at);
        const __m256i on = _mm256_sllv_epi32(_mm256_set1_epi32(static_cast<int>(mask >> (8 * k))), shifts);
        const __m256 h = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), static_cast<const float*>(base), at, _mm256_castsi256_ps(on), 4);
        std::memcpy(reinterpret_cast<float*>(&r) + 8 * k, &h, sizeof h);
    }
#else
    for (int k = 0; k < 16; ++k) {
        float f = 0;
        if (mask >> k & 1u) std::memcpy(&f, static_cast<const float*>(base) + index[k], sizeof f);
        r[k] = f;
    }
#endif
}

// The half floats in the low 16 bits of each lane as floats, the same bits as
// shading::halfToFloat gives: subnormal halves are their mantissa times 2^-24 (exact),
// infinities and NaNs keep their mantissa.
__attribute__((always_inline)) inline void halvesToFloats(const Words& h, Floats& r) {
    const Words sign = (h & 0x8000u) << 16;
    const Words magnitude = h & 0x7FFFu;
    const Words exponent = magnitude >> 10;
    const Floats small = __builtin_convertvector(Ints(magnitude & 0x3FFu), Floats) * 0x1p-24f;
    Words smallBits;
    std::memcpy(&smallBits, &small, sizeof small);
    const Words shifted = magnitude << 13;
    const Words bits = exponent == 0 ? smallBits : exponent == 31 ? shifted + (224u << 23) : shifted + (112u << 23);
    const Words out = bits | sign;
    std::memcpy(&r, &out, sizeof r);
}

}  // namespace path::wide
