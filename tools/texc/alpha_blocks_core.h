#pragma once
// The alpha-style block fit, written once over a vector of a block's sixteen values in
// 16-bit lanes. Each code path supplies its vector operations `O` (alpha_blocks.cpp: two
// SSE2 halves; alpha_blocks_avx2.cpp: one 256-bit vector) and instantiates these templates
// in its own file, built with its own instruction set. Every step is integer arithmetic
// lane by lane, so both paths give the same bytes.
//
// O provides: type V; splat(int); add, sub, mullo, cmpgt, cmpeq (16-bit lanes, all-ones
// true); and_, or_, xor_, andnot(a, b) = ~a & b; min, max; smallest(V) and largest(V) of
// the sixteen; squares(V) = Σ d²; sums(s, v) = {Σs, Σs², Σv, Σs·v}; codes(V) = sixteen
// 3-bit codes, value i in bits 3i; gather(first row, row stride in texels, channel shift).
//
// Everything here has internal linkage and calls no library template, so that no function
// built for one instruction set can stand in for the other's at link time.

#include "tools/texc/block_modes.h"

#include <emmintrin.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace texc::alpha_core {
namespace {

// Sixteen 3-bit codes from two vectors of eight 16-bit codes, value i in bits 3i.
std::uint64_t packCodes(__m128i lo, __m128i hi) {
    const auto pairs = [](__m128i c) {
        return _mm_and_si128(_mm_or_si128(c, _mm_srli_epi32(c, 13)), _mm_set1_epi32(0x3F));
    };
    __m128i p = _mm_packs_epi32(pairs(lo), pairs(hi));
    p = _mm_and_si128(_mm_or_si128(p, _mm_srli_epi32(p, 10)), _mm_set1_epi32(0xFFF));
    p = _mm_and_si128(_mm_or_si128(p, _mm_srli_epi64(p, 20)), _mm_set1_epi64x(0xFFFFFF));
    const auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(p));
    const auto high = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(p, p)));
    return low | high << 24;
}

// The smallest and largest of eight 16-bit lanes, and the lane sums of four vectors of
// 32-bit lanes in lane order.
int smallestOf(__m128i m) {
    m = _mm_min_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_min_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(_mm_min_epi16(m, _mm_srli_epi32(m, 16))) & 0xFFFF;
}
int largestOf(__m128i m) {
    m = _mm_max_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_max_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(_mm_max_epi16(m, _mm_srli_epi32(m, 16))) & 0xFFFF;
}
std::int64_t sumOf(__m128i s) {
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(s);
}
std::array<std::int64_t, 4> sumsOf(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
    const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
    alignas(16) std::int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd)));
    return {lanes[0], lanes[1], lanes[2], lanes[3]};
}

// The nearest of the steps 0..N between `low` and `low + span` for every value, as minus
// the step: the number of midpoints (2k − 1) × span / 2N, k = 1..N, at or below the value,
// counted in integers as 2N × (v − low) ≥ (2k − 1) × span.
template <class O, int N>
struct Steps {
    typename O::V below[N];  // (2k − 1) × span − 1: a compare "greater" is "at or above"
    explicit Steps(int span) {
        const typename O::V twice = O::splat(2 * span);
        below[0] = O::splat(span - 1);
        for (int k = 1; k < N; ++k) below[k] = O::add(below[k - 1], twice);
    }
    typename O::V negated(typename O::V scaled) const {
        typename O::V s = O::cmpgt(scaled, below[0]);
        for (int k = 1; k < N; ++k) s = O::add(s, O::cmpgt(scaled, below[k]));
        return s;
    }
};

// An eight-value fit (e0 > e1): per value minus its step s from e1 (0) towards e0 (7),
// and the summed squared error in 49ths: value × 7 against 7 × e1 + s × (e0 − e1).
// Values outside the endpoints take the nearer end.
template <class O>
struct Eight {
    int e0 = 0, e1 = 0;
    typename O::V step;
    std::int64_t error = 0;
};

template <class O>
Eight<O> fitEight(typename O::V v, int e0, int e1) {
    const Steps<O, 7> steps(e0 - e1);
    const typename O::V y = O::mullo(O::sub(v, O::splat(e1)), O::splat(7));
    Eight<O> f;
    f.e0 = e0;
    f.e1 = e1;
    f.step = steps.negated(O::add(y, y));
    f.error = O::squares(O::add(y, O::mullo(f.step, O::splat(e0 - e1))));
    return f;
}

// The endpoints that fit the values best by least squares for the steps of `f`
// (v ≈ (s × e0 + (7 − s) × e1) / 7), rounded and clamped; false when they do not make an
// eight-value pair or the steps do not determine them.
template <class O>
bool leastSquares(typename O::V v, const Eight<O>& f, int& e0, int& e1) {
    const std::array<std::int64_t, 4> sum = O::sums(O::sub(O::splat(0), f.step), v);
    const std::int64_t s1 = sum[0], s2 = sum[1], sv = sum[3];
    // Normal equations [A C; C B] (e0, e1) = 7 (X0, X1) of Σ (7v − s e0 − (7 − s) e1)².
    const std::int64_t a = s2, c = 7 * s1 - s2, b = 16 * 49 - 14 * s1 + s2, x0 = sv, x1 = 7 * sum[2] - sv;
    const std::int64_t det = a * b - c * c;
    if (det <= 0) return false;
    const auto endpoint = [&](std::int64_t numerator) {
        const double e = std::floor(7.0 * static_cast<double>(numerator) / static_cast<double>(det) + 0.5);
        return e < 0.0 ? 0 : e > 255.0 ? 255 : static_cast<int>(e);
    };
    e0 = endpoint(x0 * b - x1 * c);
    e1 = endpoint(x1 * a - x0 * c);
    return e0 > e1;
}

// Codes of an eight-value fit: step s is code 0 at 7, 1 at 0, else 8 − s.
template <class O>
std::uint64_t eightValueBlock(const Eight<O>& f) {
    const typename O::V c = O::and_(O::add(f.step, O::splat(8)), O::splat(7));
    const typename O::V code = O::xor_(c, O::and_(O::cmpgt(O::splat(2), c), O::splat(1)));
    return static_cast<std::uint64_t>(f.e0 | f.e1 << 8) | O::codes(code) << 16;
}

// The block as one little-endian word: e0, e1, then the codes.
template <class O>
std::uint64_t encodeValues(typename O::V v) {
    using V = typename O::V;
    const int mn = O::smallest(v), mx = O::largest(v);
    if (mn == mx) return static_cast<std::uint64_t>(mn | mn << 8);

    // The block's range, then once the least-squares endpoints of its steps, unless the
    // range already fits to within a mean squared error of one level (16 × 49 in 49ths),
    // which is most blocks of smooth maps and leaves a refit almost nothing to gain.
    Eight<O> best = fitEight<O>(v, mx, mn);
    int e0 = 0, e1 = 0;
    if (best.error > 16 * 49 && leastSquares<O>(v, best, e0, e1) && (e0 != mx || e1 != mn)) {
        const Eight<O> refit = fitEight<O>(v, e0, e1);
        if (refit.error < best.error) best = refit;
    }
    if ((mn != 0 && mx != 255) || best.error == 0) return eightValueBlock(best);

    // Six values over the values strictly between 0 and 255, with exact 0 and 255 (codes 6
    // and 7) beside them. A block of only 0 and 255 is exact in eight-value mode already.
    const V full = O::splat(255), one = O::splat(1), five = O::splat(5);
    const V isZero = O::cmpeq(v, O::splat(0)), ends = O::or_(isZero, O::cmpeq(v, full));
    const int lo6 = O::smallest(O::or_(v, O::and_(ends, full))), hi6 = O::largest(O::andnot(ends, v));
    if (lo6 > hi6) return eightValueBlock(best);
    // Errors in 25ths: value × 5 against 5 × e0 + s × (e1 − e0).
    const Steps<O, 5> steps6(hi6 - lo6);
    const V y = O::mullo(O::sub(v, O::splat(lo6)), five);
    const V s = steps6.negated(O::add(y, y));
    const std::int64_t error6 = O::squares(O::andnot(ends, O::add(y, O::mullo(s, O::splat(hi6 - lo6)))));
    if (error6 * 49 >= best.error * 25) return eightValueBlock(best);
    // Step s is code 0 at 0, 1 at 5, else s + 1; 0 takes code 6 and 255 code 7.
    V c = O::sub(one, s);
    c = O::sub(c, O::and_(O::cmpeq(c, one), one));
    c = O::sub(c, O::and_(O::cmpeq(c, O::splat(6)), five));
    const V endCode = O::sub(O::splat(7), O::and_(isZero, one));
    const V code = O::or_(O::andnot(ends, c), O::and_(ends, endCode));
    return static_cast<std::uint64_t>(lo6 | hi6 << 8) | O::codes(code) << 16;
}

void store(std::uint64_t block, std::uint8_t* out) { std::memcpy(out, &block, 8); }

// Block rows of a level in mode 3 or 4; see encodeAlphaRows.
template <class O>
void encodeRows(int mode, const std::uint32_t* texels, std::uint32_t size, std::uint32_t firstRow, std::uint32_t rows,
                std::uint8_t* out) {
    const std::uint32_t b = (size + 3) / 4;
    const std::size_t bytes = modeBlockBytes(mode);
    const int first = mode == kModeBc4 ? 24 : 0;
    std::uint32_t edge[16];
    for (std::uint32_t by = firstRow; by < b && by < firstRow + rows; ++by)
        for (std::uint32_t bx = 0; bx < b; ++bx) {
            // Whole blocks straight from the level; blocks over the edge from a copy that
            // repeats the last row and column.
            const std::uint32_t* base = texels + (static_cast<std::size_t>(4 * by) * size + 4 * bx);
            std::size_t stride = size;
            if (4 * bx + 4 > size || 4 * by + 4 > size) {
                for (std::uint32_t r = 0; r < 4; ++r) {
                    const std::uint32_t y = 4 * by + r < size ? 4 * by + r : size - 1;
                    for (std::uint32_t c = 0; c < 4; ++c)
                        edge[4 * r + c] = texels[static_cast<std::size_t>(y) * size + (4 * bx + c < size ? 4 * bx + c : size - 1)];
                }
                base = edge;
                stride = 4;
            }
            std::uint8_t* dst = out + (static_cast<std::size_t>(by) * b + bx) * bytes;
            store(encodeValues<O>(O::gather(base, stride, first)), dst);
            if (mode == kModeBc5) store(encodeValues<O>(O::gather(base, stride, 8)), dst + 8);
        }
}

}  // namespace
}  // namespace texc::alpha_core

namespace texc {
// The 256-bit path (alpha_blocks_avx2.cpp), for processors with AVX2.
void encodeAlphaRowsAvx2(int mode, const std::uint32_t* texels, std::uint32_t size, std::uint32_t firstRow,
                         std::uint32_t rows, std::uint8_t* out);
}  // namespace texc
