// The colour index search of the block encoder, eight texels per step with 256-bit
// integer vectors. Built with -mavx2 and called only when the processor has it. Each lane
// does exactly what the plain form does for its texel: the same integer distances and the
// lowest-index tie rule.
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

}  // namespace bc_codec
