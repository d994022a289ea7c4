#pragma once
// Sines and cosines of a column of float angles, bit for bit what the C library's sincosf
// returns on processors with fused multiply-add: its reduction by pi/2 and its polynomials
// in double precision, the same constants, the same operations in the same order, each
// fused where it fuses them. Written as one branch-free loop, the vector units take a whole
// column at once instead of one call (and its mispredicted range branch) per angle.
// Angles of 120 or more in size (and NaN, infinity) go to the library itself. Header only.

#include <immintrin.h>

#include <math.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace shading {

namespace sincos_columns {
inline constexpr double kHalfPiInvScaled = 0x1.45f306dc9c883p+23;  // 2 / pi * 2^24
inline constexpr double kHalfPi = 0x1.921fb54442d18p+0;
inline constexpr double kC0 = 1.0, kC1 = -0x1.ffffffd0c621cp-2, kC2 = 0x1.55553e1068f19p-5,
                        kC3 = -0x1.6c087e89a359dp-10, kC4 = 0x1.99343027bf8c3p-16;
inline constexpr double kS1 = -0x1.555545995a603p-3, kS2 = 0x1.1107605230bc4p-7, kS3 = -0x1.994eb3774cf24p-13;
// The exponent and top mantissa bits of |angle| below which each range starts.
inline constexpr std::uint32_t kTinyTop = 0x398;     // |angle| < 2^-12: sin = angle, cos = 1
inline constexpr std::uint32_t kReducedTop = 0x3F4;  // |angle| >= 0.75: reduced by pi/2 first
inline constexpr std::uint32_t kLibraryTop = 0x42F;  // |angle| >= 120: the library's slow path
}  // namespace sincos_columns

// Angles with |angle| >= 120, NaN or infinity, left to the library.
inline void sinCosByLibrary(const float* angle, float* sine, float* cosine, std::uint32_t n, bool onlySlow) {
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &angle[i], sizeof bits);
        if (onlySlow && ((bits >> 20) & 0x7FFu) < sincos_columns::kLibraryTop) continue;
        sincosf(angle[i], &sine[i], &cosine[i]);
    }
}

#if defined(__x86_64__)
// Eight angles at a time with 512-bit vectors; n a multiple of 8. Written with the vector instructions
// themselves so that nothing is fused but what the library fuses.
__attribute__((target("avx512f,avx512vl,avx512dq,fma"))) inline void sinCosColumnsWide(const float* angle, float* sine,
                                                                                      float* cosine, std::uint32_t n) {
    using namespace sincos_columns;
    const __m512d scale = _mm512_set1_pd(kHalfPiInvScaled), halfPi = _mm512_set1_pd(kHalfPi);
    const __m512d c0 = _mm512_set1_pd(kC0), c1 = _mm512_set1_pd(kC1), c2 = _mm512_set1_pd(kC2),
                  c3 = _mm512_set1_pd(kC3), c4 = _mm512_set1_pd(kC4);
    const __m512d s1 = _mm512_set1_pd(kS1), s2 = _mm512_set1_pd(kS2), s3 = _mm512_set1_pd(kS3);
    const __m256i topMask = _mm256_set1_epi32(0x7FF), one = _mm256_set1_epi32(1), two = _mm256_set1_epi32(2);
    bool slow = false;
    for (std::uint32_t i = 0; i < n; i += 8) {
        const __m256 y = _mm256_loadu_ps(angle + i);
        const __m256i top = _mm256_and_si256(_mm256_srli_epi32(_mm256_castps_si256(y), 20), topMask);
        const __m512d x = _mm512_maskz_cvtps_pd(0xFF, y);
        // The quadrant from 2 x / pi in fixed point; 0 below 0.75, where x goes in unreduced
        // (x - 0 pi / 2 is x itself, signed zeros included).
        __m256i q = _mm512_maskz_cvttpd_epi32(0xFF, _mm512_mul_pd(x, scale));
        q = _mm256_srai_epi32(_mm256_add_epi32(q, _mm256_set1_epi32(0x800000)), 24);
        q = _mm256_and_si256(q, _mm256_cmpgt_epi32(top, _mm256_set1_epi32(static_cast<int>(kReducedTop - 1))));
        const __m512d r = _mm512_fnmadd_pd(_mm512_maskz_cvtepi32_pd(0xFF, q), halfPi, x);
        // The sine's sign by quadrant: + - - +.
        const __mmask8 negative = _mm256_test_epi32_mask(_mm256_add_epi32(q, one), two);
        const __m512d xs = _mm512_mask_sub_pd(r, negative, _mm512_setzero_pd(), r);
        const __m512d x2 = _mm512_mul_pd(r, r);
        const __m512d x3 = _mm512_mul_pd(x2, xs), x4 = _mm512_mul_pd(x2, x2);
        const __m512d p1 = _mm512_fmadd_pd(x2, c1, c0);
        const __m512d ps = _mm512_fmadd_pd(x2, s3, s2), pc = _mm512_fmadd_pd(x2, c4, c3);
        const __m512d x5 = _mm512_mul_pd(x2, x3), x6 = _mm512_mul_pd(x2, x4);
        const __m512d s = _mm512_fmadd_pd(x3, s1, xs), c = _mm512_fmadd_pd(x4, c2, p1);
        const __m256 sv = _mm512_maskz_cvtpd_ps(0xFF, _mm512_fmadd_pd(ps, x5, s));
        __m256 cv = _mm512_maskz_cvtpd_ps(0xFF, _mm512_fmadd_pd(pc, x6, c));
        cv = _mm256_xor_ps(cv, _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_and_si256(q, two), 30)));
        const __m256 swap = _mm256_castsi256_ps(_mm256_slli_epi32(q, 31));
        __m256 sr = _mm256_blendv_ps(sv, cv, swap), cr = _mm256_blendv_ps(cv, sv, swap);
        const __m256 tiny = _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(kTinyTop)), top));
        sr = _mm256_blendv_ps(sr, y, tiny);
        cr = _mm256_blendv_ps(cr, _mm256_set1_ps(1.0f), tiny);
        _mm256_storeu_ps(sine + i, sr);
        _mm256_storeu_ps(cosine + i, cr);
        slow |= _mm256_movemask_ps(_mm256_castsi256_ps(
                    _mm256_cmpgt_epi32(top, _mm256_set1_epi32(static_cast<int>(kLibraryTop - 1))))) != 0;
    }
    if (slow) sinCosByLibrary(angle, sine, cosine, n, true);
}

// The same on processors with AVX2 and fused multiply-add, four angles at a time (the
// doubles on 256-bit vectors); n a multiple of 8.
__attribute__((target("avx2,fma"))) inline void sinCosColumnsHalves(const float* angle, float* sine, float* cosine,
                                                                    std::uint32_t n) {
    using namespace sincos_columns;
    const __m256d scale = _mm256_set1_pd(kHalfPiInvScaled), halfPi = _mm256_set1_pd(kHalfPi);
    const __m256d c0 = _mm256_set1_pd(kC0), c1 = _mm256_set1_pd(kC1), c2 = _mm256_set1_pd(kC2),
                  c3 = _mm256_set1_pd(kC3), c4 = _mm256_set1_pd(kC4);
    const __m256d s1 = _mm256_set1_pd(kS1), s2 = _mm256_set1_pd(kS2), s3 = _mm256_set1_pd(kS3);
    const __m128i topMask = _mm_set1_epi32(0x7FF), one = _mm_set1_epi32(1), two = _mm_set1_epi32(2);
    bool slow = false;
    for (std::uint32_t i = 0; i < n; i += 4) {
        const __m128 y = _mm_loadu_ps(angle + i);
        const __m128i top = _mm_and_si128(_mm_srli_epi32(_mm_castps_si128(y), 20), topMask);
        const __m256d x = _mm256_cvtps_pd(y);
        __m128i q = _mm256_cvttpd_epi32(_mm256_mul_pd(x, scale));
        q = _mm_srai_epi32(_mm_add_epi32(q, _mm_set1_epi32(0x800000)), 24);
        q = _mm_and_si128(q, _mm_cmpgt_epi32(top, _mm_set1_epi32(static_cast<int>(kReducedTop - 1))));
        const __m256d r = _mm256_fnmadd_pd(_mm256_cvtepi32_pd(q), halfPi, x);
        // The sine's sign by quadrant: + - - +; 0 - r as the wide form takes it.
        const __m128i negative = _mm_cmpeq_epi32(_mm_and_si128(_mm_add_epi32(q, one), two), two);
        const __m256d xs = _mm256_blendv_pd(r, _mm256_sub_pd(_mm256_setzero_pd(), r),
                                            _mm256_castsi256_pd(_mm256_cvtepi32_epi64(negative)));
        const __m256d x2 = _mm256_mul_pd(r, r);
        const __m256d x3 = _mm256_mul_pd(x2, xs), x4 = _mm256_mul_pd(x2, x2);
        const __m256d p1 = _mm256_fmadd_pd(x2, c1, c0);
        const __m256d ps = _mm256_fmadd_pd(x2, s3, s2), pc = _mm256_fmadd_pd(x2, c4, c3);
        const __m256d x5 = _mm256_mul_pd(x2, x3), x6 = _mm256_mul_pd(x2, x4);
        const __m256d s = _mm256_fmadd_pd(x3, s1, xs), c = _mm256_fmadd_pd(x4, c2, p1);
        const __m128 sv = _mm256_cvtpd_ps(_mm256_fmadd_pd(ps, x5, s));
        __m128 cv = _mm256_cvtpd_ps(_mm256_fmadd_pd(pc, x6, c));
        cv = _mm_xor_ps(cv, _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(q, two), 30)));
        const __m128 swap = _mm_castsi128_ps(_mm_slli_epi32(q, 31));
        __m128 sr = _mm_blendv_ps(sv, cv, swap), cr = _mm_blendv_ps(cv, sv, swap);
        const __m128 tiny = _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int>(kTinyTop)), top));
        sr = _mm_blendv_ps(sr, y, tiny);
        cr = _mm_blendv_ps(cr, _mm_set1_ps(1.0f), tiny);
        _mm_storeu_ps(sine + i, sr);
        _mm_storeu_ps(cosine + i, cr);
        slow |= _mm_movemask_ps(_mm_castsi128_ps(
                    _mm_cmpgt_epi32(top, _mm_set1_epi32(static_cast<int>(kLibraryTop - 1))))) != 0;
    }
    if (slow) sinCosByLibrary(angle, sine, cosine, n, true);
}
#endif

// n a multiple of 8. The builds with AVX2 and fused multiply-add (or 512-bit vectors) draw
// the columns themselves; the others hand every angle to the library.
inline void sinCosColumns(const float* angle, float* sine, float* cosine, std::uint32_t n) {
#if defined(__AVX512F__) && defined(__AVX512VL__) && defined(__AVX512DQ__) && defined(__FMA__)
    sinCosColumnsWide(angle, sine, cosine, n);
#elif defined(__AVX2__) && defined(__FMA__)
    sinCosColumnsHalves(angle, sine, cosine, n);
#else
    sinCosByLibrary(angle, sine, cosine, n, false);
#endif
}

}  // namespace shading
