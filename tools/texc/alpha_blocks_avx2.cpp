// Alpha-style blocks with a block's sixteen values in one 256-bit vector. Built with
// -mavx2 and called only when the process uses the vector block encoders.
#include "tools/texc/alpha_blocks_core.h"

#include <immintrin.h>

namespace texc {
namespace {

using namespace alpha_core;

__m128i low(__m256i v) { return _mm256_castsi256_si128(v); }
__m128i high(__m256i v) { return _mm256_extracti128_si256(v, 1); }
// Folds eight 32-bit lanes into four. Which lanes meet does not matter, because the callers go on
// to add up all of them.
__m128i halvesAdded(__m256i v) { return _mm_add_epi32(low(v), high(v)); }

// The same operations as the SSE2 set, with value i of the block in lane i. The results have to
// agree exactly, as both paths promise equal bytes.
struct Avx2 {
    using V = __m256i;
    static V splat(int x) { return _mm256_set1_epi16(static_cast<short>(x)); }
    static V add(V a, V b) { return _mm256_add_epi16(a, b); }
    static V sub(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V mullo(V a, V b) { return _mm256_mullo_epi16(a, b); }
    static V cmpgt(V a, V b) { return _mm256_cmpgt_epi16(a, b); }
    static V cmpeq(V a, V b) { return _mm256_cmpeq_epi16(a, b); }
    static V and_(V a, V b) { return _mm256_and_si256(a, b); }
    static V or_(V a, V b) { return _mm256_or_si256(a, b); }
    static V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
    static V andnot(V a, V b) { return _mm256_andnot_si256(a, b); }
    // Splits into 128-bit halves so that the shared SSE2 helper can finish the reduction.
    static int smallest(V v) { return smallestOf(_mm_min_epi16(low(v), high(v))); }
    static int largest(V v) { return largestOf(_mm_max_epi16(low(v), high(v))); }
    static std::int64_t squares(V d) { return sumOf(halvesAdded(_mm256_madd_epi16(d, d))); }
    static std::array<std::int64_t, 4> sums(V s, V v) {
        const V ones = _mm256_set1_epi16(1);
        // The argument order fixes the result: Σs, Σs², Σv, Σs·v, which leastSquares reads by
        // index.
        return sumsOf(halvesAdded(_mm256_madd_epi16(s, ones)), halvesAdded(_mm256_madd_epi16(s, s)),
                      halvesAdded(_mm256_madd_epi16(v, ones)), halvesAdded(_mm256_madd_epi16(s, v)));
    }
    static std::uint64_t codes(V c) { return packCodes(low(c), high(c)); }
    // Rows 0 and 1 into the low half, 2 and 3 into the high half (the pack works per half).
    static V gather(const std::uint32_t* row, std::size_t stride, int shift) {
        // Loads row a into the low half and row b into the high half, then moves the wanted
        // channel to the bottom of each 32-bit lane and masks it to a byte.
        const auto rows = [&](int a, int b) {
            const V t = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + a * stride))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + b * stride)), 1);
            return _mm256_and_si256(_mm256_srl_epi32(t, _mm_cvtsi32_si128(shift)), _mm256_set1_epi32(0xFF));
        };
        // The low halves supply rows 0 and 1, the high halves rows 2 and 3, so the lanes end in
        // texel order. Pairing the rows as (0, 1) and (2, 3) would give the order 0, 2, 1, 3.
        return _mm256_packs_epi32(rows(0, 2), rows(1, 3));
    }
};

}  // namespace

// Does no checking of its own: encodeAlphaRows has already filtered the mode and size and chosen
// this path.
void encodeAlphaRowsAvx2(int mode, const std::uint32_t* texels, std::uint32_t size, std::uint32_t firstRow,
                         std::uint32_t rows, std::uint8_t* out) {
    encodeRows<Avx2>(mode, texels, size, firstRow, rows, out);
}

}  // namespace texc
