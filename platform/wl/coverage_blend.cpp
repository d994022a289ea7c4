/*
 * Blends one solid colour through an 8-bit coverage image onto 32-bit pixels, row by row.
 * blendCoverage packs the colour into a pixel and picks a row routine once per process: an AVX2
 * one that takes eight pixels at a time, or a plain one. The wide routine hands the end of each
 * row to the plain one, so both must round alike, or a pixel's shade would depend on its place in
 * the row.
 */
#include "platform/wl/coverage_blend.h"

#include <immintrin.h>

namespace wl {
namespace {

// a * b / 255, rounded as the compositor rounds.
inline std::uint32_t multiply(std::uint32_t a, std::uint32_t b) { return ((a * b + 0x80u) * 0x101u) >> 16; }

// Each of the four bytes is blended by itself. White over black at m = 128 gives 128, and white
// over white gives 128 + 127 = 255, so equal colours do not drift.
inline std::uint32_t blendOne(std::uint32_t pixel, std::uint32_t source, std::uint32_t m) {
    const std::uint32_t keep = 255u - m;
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t value = multiply((source >> shift) & 0xFFu, m) + multiply((pixel >> shift) & 0xFFu, keep);
        // The cap keeps a channel's sum from reaching into the next byte.
        out |= (value > 255u ? 255u : value) << shift;
    }
    return out;
}

void blendRowPlain(std::uint32_t* row, const std::uint8_t* cover, int width, std::uint32_t source) {
    for (int x = 0; x < width; ++x) {
        const std::uint32_t m = cover[x];
        // Full coverage stores the source as it is, and zero coverage leaves the pixel untouched,
        // its fourth byte included.
        if (m == 255u) row[x] = source;
        else if (m) row[x] = blendOne(row[x], source, m);
    }
}

// The lanes hold values up to 255, so the largest sum, 65025 + 128, still fits in sixteen bits.
// The high half of the product with 0x101 is then the same as multiply's shift by 16.
__attribute__((target("avx2"))) inline __m256i mul(__m256i a, __m256i b) {
    return _mm256_mulhi_epu16(_mm256_adds_epu16(_mm256_mullo_epi16(a, b), _mm256_set1_epi16(0x80)),
                              _mm256_set1_epi16(0x101));
}

// Eight pixels at a time; the same sums in sixteen-bit lanes.
__attribute__((target("avx2"))) void blendRowWide(std::uint32_t* row, const std::uint8_t* cover, int width,
                                                  std::uint32_t source) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i full = _mm256_set1_epi16(0xFF);
    const __m256i source16 = _mm256_unpacklo_epi8(_mm256_set1_epi32(static_cast<int>(source)), zero);
    // Each pixel's coverage in its four sixteen-bit channels: bytes 0-3 of a lane pair.
    const __m256i fan = _mm256_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 1, -1, 1, -1, 1, -1, 1, -1, 0, -1, 0, -1, 0, -1, 0,
                                         -1, 1, -1, 1, -1, 1, -1, 1, -1);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        // The loop condition guarantees eight coverage bytes here; memcpy reads them without
        // asking for alignment.
        std::uint64_t m8;
        __builtin_memcpy(&m8, cover + x, 8);
        // Blocks wholly outside or wholly inside a shape are settled without any arithmetic.
        if (m8 == 0) continue;
        if (m8 == ~std::uint64_t{0}) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), _mm256_set1_epi32(static_cast<int>(source)));
            continue;
        }
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
        // Coverage of pixels 0,1 | 4,5 in the low halves' order of unpacklo, 2,3 | 6,7 in unpackhi's.
        const __m128i m = _mm_cvtsi64_si128(static_cast<long long>(m8));
        // unpacklo works within each 128-bit half, so it yields pixels 0, 1 and 4, 5. The shift by
        // 4 brings the coverage of 4 and 5 to where fan picks it up; for the high part the shifts
        // are 2 and 6.
        const __m256i lowCover =
            _mm256_shuffle_epi8(_mm256_set_m128i(_mm_srli_si128(m, 4), m), fan);
        const __m256i highCover =
            _mm256_shuffle_epi8(_mm256_set_m128i(_mm_srli_si128(m, 6), _mm_srli_si128(m, 2)), fan);
        const __m256i lowPixels = _mm256_unpacklo_epi8(pixels, zero), highPixels = _mm256_unpackhi_epi8(pixels, zero);
        const __m256i low = _mm256_adds_epu16(mul(source16, lowCover), mul(lowPixels, _mm256_sub_epi16(full, lowCover)));
        const __m256i high =
            _mm256_adds_epu16(mul(source16, highCover), mul(highPixels, _mm256_sub_epi16(full, highCover)));
        // The pack also works per half and so undoes the unpacking: the pixels are back in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), _mm256_packus_epi16(low, high));
    }
    // The last 0 to 7 pixels: a width of 19 leaves 3.
    blendRowPlain(row + x, cover + x, width - x, source);
}

}  // namespace

void blendCoverage(std::uint32_t* pixels, int pixelStride, const std::uint8_t* coverage, int coverageStride, int width,
                   int height, Colour colour) {
    const std::uint32_t source = 0xFF000000u | (static_cast<std::uint32_t>(redOf(colour)) << 16) |
                                 (static_cast<std::uint32_t>(greenOf(colour)) << 8) | blueOf(colour);
    // The AVX2 routine must not run on a processor without those instructions.
    static const bool wide = __builtin_cpu_supports("avx2");
    for (int y = 0; y < height; ++y) {
        // Widened before multiplying, so a large image does not overflow int.
        std::uint32_t* row = pixels + static_cast<std::ptrdiff_t>(y) * pixelStride;
        const std::uint8_t* cover = coverage + static_cast<std::ptrdiff_t>(y) * coverageStride;
        if (wide) blendRowWide(row, cover, width, source);
        else blendRowPlain(row, cover, width, source);
    }
}

}  // namespace wl
