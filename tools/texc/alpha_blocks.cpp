// Alpha-style blocks, 16 values held as two vectors of eight 16-bit lanes (SSE2, which
// every x86-64 processor has, so there is one code path).
#include "tools/texc/alpha_blocks.h"

#include "tools/texc/chain_codec.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace texc {
namespace {

// Every lane gets the smallest (largest) of the eight.
__m128i swapHalves(__m128i m) { return _mm_or_si128(_mm_srli_epi32(m, 16), _mm_slli_epi32(m, 16)); }
__m128i lanesMin(__m128i m) {
    m = _mm_min_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_min_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_min_epi16(m, swapHalves(m));
}
__m128i lanesMax(__m128i m) {
    m = _mm_max_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_max_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_max_epi16(m, swapHalves(m));
}
int lane0(__m128i m) { return _mm_cvtsi128_si32(m) & 0xFFFF; }

std::int64_t sumOf(__m128i a, __m128i b) {
    __m128i s = _mm_add_epi32(a, b);
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(s);
}

// The lane sums of four vectors, in lane order.
__m128i sumsOf(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
    const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
    return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// The nearest of the steps 0..N between `low` and `low + span` for every value, as minus
// the step: the number of midpoints (2k − 1) × span / 2N, k = 1..N, at or below the value,
// counted in integers as 2N × (v − low) ≥ (2k − 1) × span.
template <int N>
struct Steps {
    __m128i below[N];  // (2k − 1) × span − 1: a compare "greater" is "at or above"
    explicit Steps(int span) {
        const __m128i twice = _mm_set1_epi16(static_cast<short>(2 * span));
        below[0] = _mm_set1_epi16(static_cast<short>(span - 1));
        for (int k = 1; k < N; ++k) below[k] = _mm_add_epi16(below[k - 1], twice);
    }
    __m128i negated(__m128i scaled) const {
        __m128i s = _mm_setzero_si128();
        for (int k = 0; k < N; ++k) s = _mm_add_epi16(s, _mm_cmpgt_epi16(scaled, below[k]));
        return s;
    }
};

// Sixteen 3-bit codes, texel i in bits 3i.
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

// An eight-value fit (e0 > e1): per value minus its step s from e1 (0) towards e0 (7),
// and the summed squared error in 49ths: value × 7 against 7 × e1 + s × (e0 − e1).
// Values outside the endpoints take the nearer end.
struct Eight {
    int e0 = 0, e1 = 0;
    __m128i stepLo, stepHi;
    std::int64_t error = 0;
};

Eight fitEight(__m128i lo, __m128i hi, int e0, int e1) {
    const int span = e0 - e1;
    const Steps<7> steps(span);
    const __m128i low = _mm_set1_epi16(static_cast<short>(e1)), seven = _mm_set1_epi16(7);
    const __m128i spanV = _mm_set1_epi16(static_cast<short>(span));
    const __m128i yLo = _mm_mullo_epi16(_mm_sub_epi16(lo, low), seven), yHi = _mm_mullo_epi16(_mm_sub_epi16(hi, low), seven);
    Eight f;
    f.e0 = e0;
    f.e1 = e1;
    f.stepLo = steps.negated(_mm_add_epi16(yLo, yLo));
    f.stepHi = steps.negated(_mm_add_epi16(yHi, yHi));
    const __m128i dLo = _mm_add_epi16(yLo, _mm_mullo_epi16(f.stepLo, spanV));
    const __m128i dHi = _mm_add_epi16(yHi, _mm_mullo_epi16(f.stepHi, spanV));
    f.error = sumOf(_mm_madd_epi16(dLo, dLo), _mm_madd_epi16(dHi, dHi));
    return f;
}

// The endpoints that fit the values best by least squares for the steps of `f`
// (v ≈ (s × e0 + (7 − s) × e1) / 7), rounded and clamped; false when they do not make an
// eight-value pair or the steps do not determine them.
bool leastSquares(__m128i lo, __m128i hi, const Eight& f, int& e0, int& e1) {
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i sLo = _mm_sub_epi16(_mm_setzero_si128(), f.stepLo), sHi = _mm_sub_epi16(_mm_setzero_si128(), f.stepHi);
    alignas(16) std::int32_t sums[4];  // Σs, Σs², Σv, Σs·v
    _mm_store_si128(reinterpret_cast<__m128i*>(sums),
                    sumsOf(_mm_add_epi32(_mm_madd_epi16(sLo, ones), _mm_madd_epi16(sHi, ones)),
                           _mm_add_epi32(_mm_madd_epi16(sLo, sLo), _mm_madd_epi16(sHi, sHi)),
                           _mm_add_epi32(_mm_madd_epi16(lo, ones), _mm_madd_epi16(hi, ones)),
                           _mm_add_epi32(_mm_madd_epi16(sLo, lo), _mm_madd_epi16(sHi, hi))));
    const std::int64_t s1 = sums[0], s2 = sums[1], v = sums[2], sv = sums[3];
    // Normal equations [A C; C B] (e0, e1) = 7 (X0, X1) of Σ (7v − s e0 − (7 − s) e1)².
    const std::int64_t a = s2, c = 7 * s1 - s2, b = 16 * 49 - 14 * s1 + s2, x0 = sv, x1 = 7 * v - sv;
    const std::int64_t det = a * b - c * c;
    if (det <= 0) return false;
    const auto endpoint = [&](std::int64_t numerator) {
        return std::clamp(static_cast<int>(std::floor(7.0 * static_cast<double>(numerator) / static_cast<double>(det) + 0.5)), 0, 255);
    };
    e0 = endpoint(x0 * b - x1 * c);
    e1 = endpoint(x1 * a - x0 * c);
    return e0 > e1;
}

// Codes of an eight-value fit: step s is code 0 at 7, 1 at 0, else 8 − s.
std::uint64_t eightValueBlock(const Eight& f) {
    const __m128i seven = _mm_set1_epi16(7), one = _mm_set1_epi16(1), two = _mm_set1_epi16(2), eight = _mm_set1_epi16(8);
    const auto code = [&](__m128i negStep) {
        const __m128i c = _mm_and_si128(_mm_add_epi16(negStep, eight), seven);
        return _mm_xor_si128(c, _mm_and_si128(_mm_cmplt_epi16(c, two), one));
    };
    return static_cast<std::uint64_t>(f.e0 | f.e1 << 8) | packCodes(code(f.stepLo), code(f.stepHi)) << 16;
}

// The block as one little-endian word: e0, e1, then the codes.
std::uint64_t encodeValues(__m128i lo, __m128i hi) {
    const int mn = lane0(lanesMin(_mm_min_epi16(lo, hi))), mx = lane0(lanesMax(_mm_max_epi16(lo, hi)));
    if (mn == mx) return static_cast<std::uint64_t>(mn | mn << 8);

    // The block's range, then once the least-squares endpoints of its steps.
    Eight best = fitEight(lo, hi, mx, mn);
    int e0 = 0, e1 = 0;
    if (best.error > 0 && leastSquares(lo, hi, best, e0, e1) && (e0 != mx || e1 != mn)) {
        const Eight refit = fitEight(lo, hi, e0, e1);
        if (refit.error < best.error) best = refit;
    }
    if ((mn != 0 && mx != 255) || best.error == 0) return eightValueBlock(best);

    // Six values over the values strictly between 0 and 255, with exact 0 and 255 (codes 6
    // and 7) beside them. A block of only 0 and 255 is exact in eight-value mode already.
    const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255), one = _mm_set1_epi16(1);
    const __m128i five = _mm_set1_epi16(5), seven = _mm_set1_epi16(7);
    const __m128i loZero = _mm_cmpeq_epi16(lo, zero), hiZero = _mm_cmpeq_epi16(hi, zero);
    const __m128i loEnds = _mm_or_si128(loZero, _mm_cmpeq_epi16(lo, full));
    const __m128i hiEnds = _mm_or_si128(hiZero, _mm_cmpeq_epi16(hi, full));
    const __m128i innerMin = lanesMin(_mm_min_epi16(_mm_or_si128(lo, _mm_and_si128(loEnds, full)),
                                                    _mm_or_si128(hi, _mm_and_si128(hiEnds, full))));
    const __m128i innerMax = lanesMax(_mm_max_epi16(_mm_andnot_si128(loEnds, lo), _mm_andnot_si128(hiEnds, hi)));
    const int lo6 = lane0(innerMin), hi6 = lane0(innerMax);
    if (lo6 > hi6) return eightValueBlock(best);
    const Steps<5> steps6(hi6 - lo6);
    const __m128i span6 = _mm_set1_epi16(static_cast<short>(hi6 - lo6));
    // Errors in 25ths: value × 5 against 5 × e0 + s × (e1 − e0).
    const auto six = [&](__m128i v, __m128i ends, __m128i isZero, __m128i& code) {
        const __m128i y = _mm_mullo_epi16(_mm_sub_epi16(v, innerMin), five);
        const __m128i s = steps6.negated(_mm_add_epi16(y, y));
        // Step s is code 0 at 0, 1 at 5, else s + 1.
        __m128i c = _mm_sub_epi16(one, s);
        c = _mm_sub_epi16(c, _mm_and_si128(_mm_cmpeq_epi16(c, one), one));
        c = _mm_sub_epi16(c, _mm_and_si128(_mm_cmpeq_epi16(c, _mm_set1_epi16(6)), five));
        const __m128i endCode = _mm_sub_epi16(seven, _mm_and_si128(isZero, one));
        code = _mm_or_si128(_mm_andnot_si128(ends, c), _mm_and_si128(ends, endCode));
        const __m128i d = _mm_andnot_si128(ends, _mm_add_epi16(y, _mm_mullo_epi16(s, span6)));
        return _mm_madd_epi16(d, d);
    };
    __m128i codeLo, codeHi;
    const std::int64_t error6 = sumOf(six(lo, loEnds, loZero, codeLo), six(hi, hiEnds, hiZero, codeHi));
    if (error6 * 49 < best.error * 25) return static_cast<std::uint64_t>(lo6 | hi6 << 8) | packCodes(codeLo, codeHi) << 16;
    return eightValueBlock(best);
}

void store(std::uint64_t block, std::uint8_t* out) { std::memcpy(out, &block, 8); }

// One channel of four rows of four texels as two vectors of 16-bit values.
struct Channel {
    int shift;
    __m128i of(__m128i row) const { return _mm_and_si128(_mm_srli_epi32(row, shift), _mm_set1_epi32(0xFF)); }
};

}  // namespace

void encodeAlphaBlock(const std::uint8_t values[16], std::uint8_t* out) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
    store(encodeValues(_mm_unpacklo_epi8(v, _mm_setzero_si128()), _mm_unpackhi_epi8(v, _mm_setzero_si128())), out);
}

void encodeAlphaRows(int mode, const std::uint32_t* texels, std::uint32_t size, std::uint32_t firstRow,
                     std::uint32_t rows, std::uint8_t* out) {
    if (size == 0 || (mode != kModeBc4 && mode != kModeBc5)) return;
    const std::uint32_t b = (size + 3) / 4;
    const std::size_t bytes = modeBlockBytes(mode);
    const Channel first{mode == kModeBc4 ? 24 : 0}, green{8};
    std::uint32_t edge[16];
    for (std::uint32_t by = firstRow; by < b && by < firstRow + rows; ++by)
        for (std::uint32_t bx = 0; bx < b; ++bx) {
            // Whole blocks straight from the level; blocks over the edge from a copy that
            // repeats the last row and column.
            const std::uint32_t* base = texels + (static_cast<std::size_t>(4 * by) * size + 4 * bx);
            std::size_t stride = size;
            if (4 * bx + 4 > size || 4 * by + 4 > size) {
                for (std::uint32_t r = 0; r < 4; ++r)
                    for (std::uint32_t c = 0; c < 4; ++c)
                        edge[4 * r + c] = texels[static_cast<std::size_t>(std::min(4 * by + r, size - 1)) * size +
                                                 std::min(4 * bx + c, size - 1)];
                base = edge;
                stride = 4;
            }
            __m128i row[4];
            for (int r = 0; r < 4; ++r) row[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + r * stride));
            std::uint8_t* dst = out + (static_cast<std::size_t>(by) * b + bx) * bytes;
            store(encodeValues(_mm_packs_epi32(first.of(row[0]), first.of(row[1])),
                               _mm_packs_epi32(first.of(row[2]), first.of(row[3]))),
                  dst);
            if (mode == kModeBc5)
                store(encodeValues(_mm_packs_epi32(green.of(row[0]), green.of(row[1])),
                                   _mm_packs_epi32(green.of(row[2]), green.of(row[3]))),
                      dst + 8);
        }
}

}  // namespace texc
