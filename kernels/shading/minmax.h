#pragma once
// The larger and the smaller of two floats, bit for bit the C library's fmaxf and fminf on
// every input: of two numbers the larger (smaller), the second when they compare equal (so
// maxOf(+0, -0) is -0); a quiet NaN gives way to the other argument; a signalling NaN in either
// place gives the first NaN of the two, made quiet. Unlike the library calls they expand in
// place without branches, so the shading code around them keeps its registers and its flow
// graph. Header only; kernel modules and CPU tests include it.

#include <immintrin.h>

namespace shading {
namespace minmax_detail {

// Lane 0 of pick where mask is set, of other where it is clear.
__attribute__((always_inline)) inline __m128 choose(__m128 mask, __m128 pick, __m128 other) {
#if defined(__SSE4_1__)
    return _mm_blendv_ps(other, pick, mask);
#else
    return _mm_or_ps(_mm_and_ps(mask, pick), _mm_andnot_ps(mask, other));
#endif
}

// The answer, from a and b in lane 0 and their ordered maximum or minimum (maxss, minss:
// the second operand when the two compare equal or either is a NaN).
__attribute__((always_inline)) inline float settle(__m128 a, __m128 b, __m128 ordered) {
    const __m128 quietBit = _mm_castsi128_ps(_mm_set1_epi32(0x00400000));
    const __m128 both = _mm_unpacklo_ps(a, b);
    const __m128 nan = _mm_cmpunord_ps(both, both);
    const __m128 quietBitClear =
        _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(_mm_and_ps(both, quietBit)), _mm_setzero_si128()));
    const __m128 signalling = _mm_and_ps(nan, quietBitClear);
    const __m128 anySignalling = _mm_or_ps(signalling, _mm_shuffle_ps(signalling, signalling, 1));
    const __m128 unlessBNan = choose(_mm_cmpunord_ss(b, b), a, ordered);
    const __m128 firstNanQuiet = _mm_or_ps(choose(nan, a, b), quietBit);
    return _mm_cvtss_f32(choose(anySignalling, firstNanQuiet, unlessBNan));
}

}  // namespace minmax_detail
// Plain inline, not forced: before the profile is read these stay one call, as fmaxf was.
inline float maxOf(float a, float b) noexcept {
    const __m128 va = _mm_set_ss(a), vb = _mm_set_ss(b);
    return minmax_detail::settle(va, vb, _mm_max_ss(va, vb));
}
inline float minOf(float a, float b) noexcept {
    const __m128 va = _mm_set_ss(a), vb = _mm_set_ss(b);
    return minmax_detail::settle(va, vb, _mm_min_ss(va, vb));
}

}  // namespace shading
