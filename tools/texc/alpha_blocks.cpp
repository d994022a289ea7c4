// Alpha-style blocks on two SSE2 vectors of eight 16-bit lanes (every x86-64 processor),
// or on the 256-bit path when the process uses the vector block encoders.
#include "tools/texc/alpha_blocks.h"

#include "app/process/bc_vector_path.h"
#include "tools/texc/alpha_blocks_core.h"

namespace texc {
namespace {

using namespace alpha_core;

// The vector operations for encodeValues and encodeRows. A block's values 0 to 7 sit in lo and 8
// to 15 in hi, an order that codes and gather must both keep.
struct Sse2 {
    struct V {
        __m128i lo, hi;
    };
    static V splat(int x) {
        const __m128i s = _mm_set1_epi16(static_cast<short>(x));
        return {s, s};
    }
    static V add(V a, V b) { return {_mm_add_epi16(a.lo, b.lo), _mm_add_epi16(a.hi, b.hi)}; }
    static V sub(V a, V b) { return {_mm_sub_epi16(a.lo, b.lo), _mm_sub_epi16(a.hi, b.hi)}; }
    static V mullo(V a, V b) { return {_mm_mullo_epi16(a.lo, b.lo), _mm_mullo_epi16(a.hi, b.hi)}; }
    static V cmpgt(V a, V b) { return {_mm_cmpgt_epi16(a.lo, b.lo), _mm_cmpgt_epi16(a.hi, b.hi)}; }
    static V cmpeq(V a, V b) { return {_mm_cmpeq_epi16(a.lo, b.lo), _mm_cmpeq_epi16(a.hi, b.hi)}; }
    static V and_(V a, V b) { return {_mm_and_si128(a.lo, b.lo), _mm_and_si128(a.hi, b.hi)}; }
    static V or_(V a, V b) { return {_mm_or_si128(a.lo, b.lo), _mm_or_si128(a.hi, b.hi)}; }
    static V xor_(V a, V b) { return {_mm_xor_si128(a.lo, b.lo), _mm_xor_si128(a.hi, b.hi)}; }
    static V andnot(V a, V b) { return {_mm_andnot_si128(a.lo, b.lo), _mm_andnot_si128(a.hi, b.hi)}; }
    // Taking the lane-wise minimum of the halves first leaves eight lanes for smallestOf to fold.
    static int smallest(V v) { return smallestOf(_mm_min_epi16(v.lo, v.hi)); }
    static int largest(V v) { return largestOf(_mm_max_epi16(v.lo, v.hi)); }
    // madd squares the signed lanes and adds neighbours into 32 bits. Fit errors stay within ±7 ×
    // 255 = ±1785, so sixteen squares total at most about 51 million and cannot overflow.
    static std::int64_t squares(V d) { return sumOf(_mm_add_epi32(_mm_madd_epi16(d.lo, d.lo), _mm_madd_epi16(d.hi, d.hi))); }
    static std::array<std::int64_t, 4> sums(V s, V v) {
        // A madd against ones widens to 32 bits while adding neighbouring lanes, which yields the
        // plain sums of s and v.
        const __m128i ones = _mm_set1_epi16(1);
        return sumsOf(_mm_add_epi32(_mm_madd_epi16(s.lo, ones), _mm_madd_epi16(s.hi, ones)),
                      _mm_add_epi32(_mm_madd_epi16(s.lo, s.lo), _mm_madd_epi16(s.hi, s.hi)),
                      _mm_add_epi32(_mm_madd_epi16(v.lo, ones), _mm_madd_epi16(v.hi, ones)),
                      _mm_add_epi32(_mm_madd_epi16(s.lo, v.lo), _mm_madd_epi16(s.hi, v.hi)));
    }
    static std::uint64_t codes(V c) { return packCodes(c.lo, c.hi); }
    static V gather(const std::uint32_t* row, std::size_t stride, int shift) {
        __m128i r[4];
        const __m128i count = _mm_cvtsi32_si128(shift), byte = _mm_set1_epi32(0xFF);
        // Reads four texels from each of four rows, so a block over the level's edge has to come
        // from the padded copy that encodeRows makes. The shift picks the channel: 24 for alpha, 0
        // for red, 8 for green.
        for (int k = 0; k < 4; ++k)
            r[k] = _mm_and_si128(_mm_srl_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k * stride)), count), byte);
        // The signed saturating pack leaves these values unchanged, since the mask keeps them at
        // 255 or less.
        return {_mm_packs_epi32(r[0], r[1]), _mm_packs_epi32(r[2], r[3])};
    }
};

}  // namespace

void encodeAlphaBlock(const std::uint8_t values[16], std::uint8_t* out) {
    // The load needs no alignment; unpacking against zero widens the bytes to 16-bit lanes in
    // texel order.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
    store(encodeValues<Sse2>({_mm_unpacklo_epi8(v, _mm_setzero_si128()), _mm_unpackhi_epi8(v, _mm_setzero_si128())}), out);
}

void encodeAlphaRows(int mode, const std::uint32_t* texels, std::uint32_t size, std::uint32_t firstRow,
                     std::uint32_t rows, std::uint8_t* out) {
    // encodeRows does not reject a mode itself, so this test is what keeps other modes from
    // writing.
    if (size == 0 || (mode != kModeBc4 && mode != kModeBc5)) return;
    // The AVX2 function may run only on a processor with those instructions; the choice changes
    // speed, not bytes.
    if (bcVectorPath()) encodeAlphaRowsAvx2(mode, texels, size, firstRow, rows, out);
    else encodeRows<Sse2>(mode, texels, size, firstRow, rows, out);
}

}  // namespace texc
