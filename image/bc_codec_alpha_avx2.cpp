// The BC4 search (bc_codec_bc4_search.h) with endpoint pairs evaluated eight at a time,
// one pair per lane of 256-bit float vectors. Built with -mavx2 and called only when the
// processor has it. Every lane does exactly what the plain evaluation does for its pair:
// the same float operations in the same order (no fused multiply-add), the squared
// differences summed in value order, the lowest code on ties.
#include "image/bc_codec_bc4_search.h"

#include <immintrin.h>

namespace bc_codec {
namespace {

// Per eight-value step s, with w = s / 7: w², (1 − w)², w (1 − w), w, 1 − w: the terms of the
// least-squares sums (the last two to be multiplied by the value), as the plain sums form them.
struct FitRows {
    alignas(32) float row[8][8];
    FitRows() {
        for (int s = 0; s < 8; ++s) {
            const float w = s == 7 ? 1.0f : static_cast<float>(s) / 7.0f;
            const float rest = 1 - w;
            const float terms[8] = {w * w, rest * rest, w * rest, w, rest, 0.0f, 0.0f, 0.0f};
            for (int k = 0; k < 8; ++k) row[s][k] = terms[k];
        }
    }
};
const FitRows kFitRows;

// Eight 3-bit codes, one per lane, as 24 bits.
std::uint64_t packCodes(__m256i codes) {
    codes = _mm256_sllv_epi32(codes, _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21));
    __m128i r = _mm_or_si128(_mm256_castsi256_si128(codes), _mm256_extracti128_si256(codes, 1));
    r = _mm_or_si128(r, _mm_shuffle_epi32(r, 0x4E));
    r = _mm_or_si128(r, _mm_shuffle_epi32(r, 0xB1));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(r));
}

struct Avx2Bc4Eval {
    int lo = 0, hi = 0;
    alignas(32) float v[16];
    __m256 v0, v1;  // values 0..7 and 8..15

    explicit Avx2Bc4Eval(const std::uint8_t values[16]) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
        __m128i small = _mm_min_epu8(bytes, _mm_srli_si128(bytes, 8)), large = _mm_max_epu8(bytes, _mm_srli_si128(bytes, 8));
        small = _mm_min_epu8(small, _mm_srli_si128(small, 4));
        large = _mm_max_epu8(large, _mm_srli_si128(large, 4));
        small = _mm_min_epu8(small, _mm_srli_si128(small, 2));
        large = _mm_max_epu8(large, _mm_srli_si128(large, 2));
        small = _mm_min_epu8(small, _mm_srli_si128(small, 1));
        large = _mm_max_epu8(large, _mm_srli_si128(large, 1));
        lo = _mm_cvtsi128_si32(small) & 0xFF;
        hi = _mm_cvtsi128_si32(large) & 0xFF;
        v0 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
        v1 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8)));
        _mm256_store_ps(v, v0);
        _mm256_store_ps(v + 8, v1);
    }

    // The steps of one pair for the values in lanes: trunc(scale × (v − e1) + 0.5), 0..7.
    static __m256i steps(__m256 x, __m256 scale, __m256 b) {
        const __m256i s = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(scale, _mm256_sub_ps(x, b)), _mm256_set1_ps(0.5f)));
        return _mm256_min_epi32(_mm256_max_epi32(s, _mm256_setzero_si256()), _mm256_set1_epi32(7));
    }

    // Eight-value errors of N vectors of pairs (a[k], b[k]), evaluated side by side. A step
    // is clamped before it is truncated, which gives the same step; its palette value
    // (7 e1 + s (e0 − e1)) / 7 is the plain one ((7 − s) e1 + s e0) / 7 (whole numbers, exact
    // in float, over 7).
    template <int N>
    void eightValue(const __m256 a[N], const __m256 b[N], __m256 sum[N]) const {
        const __m256 half = _mm256_set1_ps(0.5f), seven = _mm256_set1_ps(7.0f), zero = _mm256_setzero_ps();
        __m256 span[N], base[N], scale[N];
        for (int k = 0; k < N; ++k) {
            span[k] = _mm256_sub_ps(a[k], b[k]);
            base[k] = _mm256_mul_ps(seven, b[k]);
            scale[k] = _mm256_div_ps(seven, span[k]);
            sum[k] = zero;
        }
        for (int i = 0; i < 16; ++i) {
            const __m256 x = _mm256_broadcast_ss(v + i);
            for (int k = 0; k < N; ++k) {
                __m256 t = _mm256_add_ps(_mm256_mul_ps(scale[k], _mm256_sub_ps(x, b[k])), half);
                t = _mm256_round_ps(_mm256_min_ps(_mm256_max_ps(t, zero), seven), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
                const __m256 d = _mm256_sub_ps(x, _mm256_div_ps(_mm256_add_ps(base[k], _mm256_mul_ps(t, span[k])), seven));
                sum[k] = _mm256_add_ps(sum[k], _mm256_mul_ps(d, d));
            }
        }
    }

    // One pair with the values in lanes: the palette of its eight steps looked up by step,
    // the squared differences summed in value order.
    float eightValueOne(int e0, int e1) const {
        const float a = static_cast<float>(e0), b = static_cast<float>(e1);
        const __m256 scale = _mm256_set1_ps(7.0f / (a - b)), low = _mm256_set1_ps(b);
        const __m256 palette = _mm256_div_ps(
            _mm256_add_ps(_mm256_set1_ps(7.0f * b), _mm256_mul_ps(_mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_ps(a - b))),
            _mm256_set1_ps(7.0f));
        alignas(32) float terms[16];
        for (int h = 0; h < 2; ++h) {
            const __m256 x = h ? v1 : v0;
            const __m256 d = _mm256_sub_ps(x, _mm256_permutevar8x32_ps(palette, steps(x, scale, low)));
            _mm256_store_ps(terms + 8 * h, _mm256_mul_ps(d, d));
        }
        float sum = 0.0f;
        for (float t : terms) sum += t;
        return sum;
    }

    // Six-value errors of eight pairs: each value's smallest squared difference over the palette.
    __m256 sixValueErrors(__m256 a, __m256 b) const {
        const __m256 five = _mm256_set1_ps(5.0f), two = _mm256_set1_ps(2.0f), three = _mm256_set1_ps(3.0f),
                     four = _mm256_set1_ps(4.0f);
        const __m256 p[8] = {a,
                             b,
                             _mm256_div_ps(_mm256_add_ps(_mm256_mul_ps(four, a), b), five),
                             _mm256_div_ps(_mm256_add_ps(_mm256_mul_ps(three, a), _mm256_mul_ps(two, b)), five),
                             _mm256_div_ps(_mm256_add_ps(_mm256_mul_ps(two, a), _mm256_mul_ps(three, b)), five),
                             _mm256_div_ps(_mm256_add_ps(a, _mm256_mul_ps(four, b)), five),
                             _mm256_setzero_ps(),
                             _mm256_set1_ps(255.0f)};
        __m256 sum = _mm256_setzero_ps();
        for (int i = 0; i < 16; ++i) {
            const __m256 x = _mm256_broadcast_ss(v + i);
            __m256 d = _mm256_sub_ps(x, p[0]);
            __m256 smallest = _mm256_mul_ps(d, d);
            for (int c = 1; c < 8; ++c) {
                d = _mm256_sub_ps(x, p[c]);
                smallest = _mm256_min_ps(smallest, _mm256_mul_ps(d, d));
            }
            sum = _mm256_add_ps(sum, smallest);
        }
        return sum;
    }

    // The sixteen first-round pairs, e0 = hi + 1 − j and e1 = lo + 2 − d (j, d = 0..3, e0
    // major), when none is clamped and every e0 is above every e1.
    bool firstRound(float& error, int& e0, int& e1) const {
        if (hi - lo < 5 || hi > 254 || lo < 1) return false;
        const __m256 top = _mm256_set1_ps(static_cast<float>(hi + 1)), bottom = _mm256_set1_ps(static_cast<float>(lo + 2));
        const __m256 a0 = _mm256_sub_ps(top, _mm256_setr_ps(0, 0, 0, 0, 1, 1, 1, 1));
        const __m256 a1 = _mm256_sub_ps(top, _mm256_setr_ps(2, 2, 2, 2, 3, 3, 3, 3));
        const __m256 b = _mm256_sub_ps(bottom, _mm256_setr_ps(0, 1, 2, 3, 0, 1, 2, 3));
        const __m256 a[2] = {a0, a1}, b2[2] = {b, b};
        __m256 r[2];
        eightValue<2>(a, b2, r);
        const __m256 r0 = r[0], r1 = r[1];
        // The smallest error, then the first pair that has it.
        __m256 m = _mm256_min_ps(r0, r1);
        m = _mm256_min_ps(m, _mm256_permute2f128_ps(m, m, 1));
        m = _mm256_min_ps(m, _mm256_shuffle_ps(m, m, 0x4E));
        m = _mm256_min_ps(m, _mm256_shuffle_ps(m, m, 0xB1));
        const unsigned hits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(r0, m, _CMP_EQ_OQ))) |
                              static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(r1, m, _CMP_EQ_OQ))) << 8;
        const int k = __builtin_ctz(hits);
        error = _mm256_cvtss_f32(m);
        e0 = hi + 1 - k / 4;
        e1 = lo + 2 - k % 4;
        return true;
    }

    int firstSmaller(const Bc4Pairs& pairs, float& bound, bool sixValue) const {
        const int n = pairs.count;
        // Whole vectors of pairs; a few eight-value pairs left over cost less one at a time.
        const int singles = !sixValue && n % 8 <= 3 ? n % 8 : 0, vectors = (n - singles + 7) / 8;
        alignas(32) float errors[16];
        if (vectors > 0) {
            // Lanes past the list repeat its first pair and are not read.
            alignas(32) std::int32_t a[16], b[16];
            for (int k = 0; k < 16; ++k) {
                a[k] = pairs.e0[k < n ? k : 0];
                b[k] = pairs.e1[k < n ? k : 0];
            }
            __m256 ea[2], eb[2], r[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
            for (int h = 0; h < 2; ++h) {
                ea[h] = _mm256_cvtepi32_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(a + 8 * h)));
                eb[h] = _mm256_cvtepi32_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(b + 8 * h)));
            }
            if (sixValue) {
                for (int h = 0; h < vectors; ++h) r[h] = sixValueErrors(ea[h], eb[h]);
            } else if (vectors == 2) {
                eightValue<2>(ea, eb, r);
            } else {
                eightValue<1>(ea, eb, r);
            }
            for (int h = 0; h < vectors; ++h) _mm256_store_ps(errors + 8 * h, r[h]);
        }
        for (int k = 8 * vectors; k < n; ++k) errors[k] = eightValueOne(pairs.e0[k], pairs.e1[k]);
        int winner = -1;
        for (int k = 0; k < n; ++k)
            if (errors[k] < bound) {
                bound = errors[k];
                winner = k;
            }
        return winner;
    }

    void fitSums(int e0, int e1, float sums[5]) const {
        const float b = static_cast<float>(e1);
        const __m256 scale = _mm256_set1_ps(7.0f / (static_cast<float>(e0) - b)), low = _mm256_set1_ps(b);
        alignas(32) std::int32_t s[16];
        _mm256_store_si256(reinterpret_cast<__m256i*>(s), steps(v0, scale, low));
        _mm256_store_si256(reinterpret_cast<__m256i*>(s + 8), steps(v1, scale, low));
        // Lanes 0..4 hold A, B, C, X0 and X1, each summed in value order.
        __m256 sum = _mm256_setzero_ps();
        const __m256 ones = _mm256_set1_ps(1.0f);
        for (int i = 0; i < 16; ++i) {
            const __m256 factor = _mm256_blend_ps(ones, _mm256_broadcast_ss(v + i), 0x18);
            sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_load_ps(kFitRows.row[s[i]]), factor));
        }
        alignas(32) float lanes[8];
        _mm256_store_ps(lanes, sum);
        std::memcpy(sums, lanes, 5 * sizeof(float));
    }

    std::uint64_t projectedCodes(int e0, int e1) const {
        const float b = static_cast<float>(e1);
        const __m256 scale = _mm256_set1_ps(7.0f / (static_cast<float>(e0) - b)), low = _mm256_set1_ps(b);
        std::uint64_t codes = 0;
        for (int h = 0; h < 2; ++h) {
            const __m256i s = steps(h ? v1 : v0, scale, low);
            // Code 0 at step 7, 1 at step 0, otherwise 8 − step.
            __m256i c = _mm256_andnot_si256(_mm256_cmpeq_epi32(s, _mm256_set1_epi32(7)), _mm256_sub_epi32(_mm256_set1_epi32(8), s));
            c = _mm256_sub_epi32(c, _mm256_and_si256(_mm256_cmpeq_epi32(s, _mm256_setzero_si256()), _mm256_set1_epi32(7)));
            codes |= packCodes(c) << (24 * h);
        }
        return codes;
    }

    std::uint64_t nearestCodes(int e0, int e1) const {
        const float a = static_cast<float>(e0), b = static_cast<float>(e1);
        const float p[8] = {a, b, (4 * a + b) / 5.0f, (3 * a + 2 * b) / 5.0f, (2 * a + 3 * b) / 5.0f, (a + 4 * b) / 5.0f,
                            0.0f, 255.0f};
        std::uint64_t codes = 0;
        for (int h = 0; h < 2; ++h) {
            const __m256 x = h ? v1 : v0;
            __m256 d = _mm256_sub_ps(x, _mm256_set1_ps(p[0]));
            __m256 smallest = _mm256_mul_ps(d, d);
            __m256i code = _mm256_setzero_si256();
            for (int c = 1; c < 8; ++c) {
                d = _mm256_sub_ps(x, _mm256_set1_ps(p[c]));
                const __m256 e = _mm256_mul_ps(d, d);
                // Strictly smaller only: the lowest code keeps a tie.
                const __m256 smaller = _mm256_cmp_ps(e, smallest, _CMP_LT_OQ);
                smallest = _mm256_min_ps(smallest, e);
                code = _mm256_blendv_epi8(code, _mm256_set1_epi32(c), _mm256_castps_si256(smaller));
            }
            codes |= packCodes(code) << (24 * h);
        }
        return codes;
    }
};

}  // namespace

void encodeBc4BlockAvx2(const std::uint8_t values[16], std::uint8_t* out) { searchBc4Block<Avx2Bc4Eval>(values, out); }

}  // namespace bc_codec
