// The block encoder's two hottest evaluations, eight texels per step with 256-bit
// integer and float vectors. Built with -mavx2 and called only when the processor has
// it. Each lane does exactly what the plain form does for its texel: the same integer
// distances and lowest-index tie rule, the same float operations in the same order
// (no fused multiply-add), and per-texel errors that the caller sums in texel order.
#include "image/bc_codec_internal.h"

#include <immintrin.h>

namespace bc_codec {

std::int32_t colourIndicesAvx2(const ColourTexels& t, const std::int32_t palette[4][3], int candidates,
                               std::uint32_t& indices) {
    std::int32_t total = 0;
    indices = 0;
    for (int half = 0; half < 2; ++half) {
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.ri + 8 * half));
        const __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.gi + 8 * half));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.bi + 8 * half));
        __m256i best = _mm256_set1_epi32(0x7FFFFFFF);
        __m256i bestIndex = _mm256_setzero_si256();
        for (int c = 0; c < candidates; ++c) {
            const __m256i dr = _mm256_sub_epi32(r, _mm256_set1_epi32(palette[c][0]));
            const __m256i dg = _mm256_sub_epi32(g, _mm256_set1_epi32(palette[c][1]));
            const __m256i db = _mm256_sub_epi32(b, _mm256_set1_epi32(palette[c][2]));
            const __m256i d = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(dr, dr), _mm256_mullo_epi32(dg, dg)),
                                               _mm256_mullo_epi32(db, db));
            // Strictly smaller only: the lowest index keeps a tie.
            const __m256i smaller = _mm256_cmpgt_epi32(best, d);
            best = _mm256_blendv_epi8(best, d, smaller);
            bestIndex = _mm256_blendv_epi8(bestIndex, _mm256_set1_epi32(c), smaller);
        }
        alignas(32) std::int32_t distance[8], index[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(distance), best);
        _mm256_store_si256(reinterpret_cast<__m256i*>(index), bestIndex);
        for (int k = 0; k < 8; ++k) {
            const int i = 8 * half + k;
            if (!t.valid[i]) {
                indices |= 3u << (2 * i);
                continue;
            }
            indices |= static_cast<std::uint32_t>(index[k]) << (2 * i);
            total += distance[k];
        }
    }
    return total;
}

void bc4ProjectedAvx2(const float values[16], float e0, float e1, const float palette[8], std::uint64_t& indices,
                      float errors[16]) {
    const __m256 scale = _mm256_set1_ps(7.0f / (e0 - e1));
    const __m256 low = _mm256_set1_ps(e1);
    const __m256 halfStep = _mm256_set1_ps(0.5f);
    const __m256 table = _mm256_loadu_ps(palette);
    indices = 0;
    for (int half = 0; half < 2; ++half) {
        const __m256 v = _mm256_loadu_ps(values + 8 * half);
        // s = trunc(scale × (v − e1) + 0.5), clamped to 0..7.
        __m256i s = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(scale, _mm256_sub_ps(v, low)), halfStep));
        s = _mm256_min_epi32(_mm256_max_epi32(s, _mm256_setzero_si256()), _mm256_set1_epi32(7));
        // Code 0 for s = 7, 1 for s = 0, otherwise 8 − s.
        __m256i code = _mm256_sub_epi32(_mm256_set1_epi32(8), s);
        code = _mm256_blendv_epi8(code, _mm256_setzero_si256(), _mm256_cmpeq_epi32(s, _mm256_set1_epi32(7)));
        code = _mm256_blendv_epi8(code, _mm256_set1_epi32(1), _mm256_cmpeq_epi32(s, _mm256_setzero_si256()));
        const __m256 d = _mm256_sub_ps(v, _mm256_permutevar8x32_ps(table, code));
        _mm256_storeu_ps(errors + 8 * half, _mm256_mul_ps(d, d));
        alignas(32) std::int32_t codes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(codes), code);
        for (int k = 0; k < 8; ++k) indices |= static_cast<std::uint64_t>(codes[k]) << (3 * (8 * half + k));
    }
}

}  // namespace bc_codec

namespace bc_codec {

void bc4PairErrorsAvx2(const float values[16], const std::int32_t e0[8], const std::int32_t e1[8], float errors[8]) {
    const __m256 a = _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(e0)));
    const __m256 b = _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(e1)));
    const __m256 scale = _mm256_div_ps(_mm256_set1_ps(7.0f), _mm256_sub_ps(a, b));
    const __m256 halfStep = _mm256_set1_ps(0.5f), seven = _mm256_set1_ps(7.0f);
    // The palette entry of step s is (s × e0 + (7 − s) × e1) / 7 = (7 × e1 + s × (e0 − e1)) / 7:
    // small integers, exact in float, over 7 (e0 and e1 themselves at the ends), the same
    // float the palette holds.
    const __m256 span = _mm256_sub_ps(a, b), base = _mm256_mul_ps(seven, b);
    __m256 sum = _mm256_setzero_ps();
    for (int i = 0; i < 16; ++i) {
        const __m256 v = _mm256_set1_ps(values[i]);
        // trunc(scale × (v − e1) + 0.5) clamped to 0..7: clamping first and truncating after
        // gives the same step.
        __m256 x = _mm256_add_ps(_mm256_mul_ps(scale, _mm256_sub_ps(v, b)), halfStep);
        x = _mm256_min_ps(_mm256_max_ps(x, _mm256_setzero_ps()), seven);
        const __m256 step = _mm256_round_ps(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256 d = _mm256_sub_ps(v, _mm256_div_ps(_mm256_add_ps(base, _mm256_mul_ps(step, span)), seven));
        sum = _mm256_add_ps(sum, _mm256_mul_ps(d, d));
    }
    _mm256_storeu_ps(errors, sum);
}

void bc4NearestAvx2(const float values[16], const float palette[8], std::uint64_t& indices, float errors[16]) {
    indices = 0;
    for (int half = 0; half < 2; ++half) {
        const __m256 v = _mm256_loadu_ps(values + 8 * half);
        __m256 d = _mm256_sub_ps(v, _mm256_set1_ps(palette[0]));
        __m256 best = _mm256_mul_ps(d, d);
        __m256i bestIndex = _mm256_setzero_si256();
        for (int c = 1; c < 8; ++c) {
            d = _mm256_sub_ps(v, _mm256_set1_ps(palette[c]));
            const __m256 e = _mm256_mul_ps(d, d);
            // Strictly smaller only: the lowest code keeps a tie.
            const __m256 smaller = _mm256_cmp_ps(e, best, _CMP_LT_OQ);
            best = _mm256_blendv_ps(best, e, smaller);
            bestIndex = _mm256_blendv_epi8(bestIndex, _mm256_set1_epi32(c), _mm256_castps_si256(smaller));
        }
        _mm256_storeu_ps(errors + 8 * half, best);
        alignas(32) std::int32_t codes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(codes), bestIndex);
        for (int k = 0; k < 8; ++k) indices |= static_cast<std::uint64_t>(codes[k]) << (3 * (8 * half + k));
    }
}

}  // namespace bc_codec
