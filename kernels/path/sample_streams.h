#pragma once
// The two sample streams of the trace kernels, both stateless: a number depends on the
// pixel, the sample index, the bounce and the dimension alone (and on a seed that stays
// the same through an accumulation), never on the thread, the band or the order of work,
// so images are bitwise the same however a frame is cut up.
//
//   sobol (the -ld kernels, the default): dimensions come in pairs; each pair is the first
//     two Sobol dimensions at a shuffled index, Owen-scrambled, with the shuffle and the
//     scrambles seeded by (pixel, bounce, pair). The first 2^m samples of a pixel form a
//     (0, m, 2)-net in every pair, and pixels and pairs are decorrelated. A pair may also
//     give a third number, the third Sobol dimension at the pair's own index with a scramble
//     of its own: with it the pair's first 2^m samples form a (1, m, 3)-net.
//   legacy (--sampler legacy): a xorshift32 stream seeded by a hash of the four keys.
// Header only.

#include <immintrin.h>

#include <cstdint>

namespace path {

inline std::uint32_t hashMix(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}
inline std::uint32_t hashCombine(std::uint32_t seed, std::uint32_t v) { return hashMix(seed ^ (v + 0x9E3779B9u + (seed << 6) + (seed >> 2))); }

inline float unitFloat(std::uint32_t bits) { return static_cast<float>(bits >> 8) * (1.0f / 16777216.0f); }

inline std::uint32_t reverseBits(std::uint32_t x) {
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
    x = ((x >> 8) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8);
    return (x >> 16) | (x << 16);
}

// Laine and Karras' permutation: output bit k depends on input bits 0..k only.
inline std::uint32_t laineKarras(std::uint32_t x, std::uint32_t seed) {
    x += seed;
    x ^= x * 0x6C50B47Cu;
    x ^= x * 0xB82F1E52u;
    x ^= x * 0xC7AFE638u;
    x ^= x * 0x8D22F6E6u;
    return x;
}
// Nested uniform (Owen) scrambling of a 32-bit fraction.
inline std::uint32_t owenScramble(std::uint32_t x, std::uint32_t seed) {
    return reverseBits(laineKarras(reverseBits(x), seed));
}

// The first two Sobol dimensions as 32-bit fractions. The second XORs a direction number
// per set bit of the index; a table holds the XOR of every byte's bits at each byte place.
inline std::uint32_t sobolFirst(std::uint32_t index) { return reverseBits(index); }
struct SobolSecondTable {
    std::uint32_t bytes[4][256];
    constexpr SobolSecondTable() : bytes{} {
        std::uint32_t direction[32] = {};
        std::uint32_t v = 1u << 31;
        for (int k = 0; k < 32; ++k, v ^= v >> 1) direction[k] = v;
        for (int place = 0; place < 4; ++place)
            for (int b = 0; b < 256; ++b) {
                std::uint32_t r = 0;
                for (int k = 0; k < 8; ++k)
                    if (b >> k & 1) r ^= direction[8 * place + k];
                bytes[place][b] = r;
            }
    }
};
inline constexpr SobolSecondTable kSobolSecond{};
inline std::uint32_t sobolSecond(std::uint32_t index) {
    return kSobolSecond.bytes[0][index & 255u] ^ kSobolSecond.bytes[1][(index >> 8) & 255u] ^
           kSobolSecond.bytes[2][(index >> 16) & 255u] ^ kSobolSecond.bytes[3][index >> 24];
}

// The third Sobol dimension (primitive polynomial x^2 + x + 1, initial direction numbers 1
// and 3), for the bit-reversed index r = reverseBits(index) and bit-reversed itself: the
// form the scrambles take and give. No short closed form, so a table like the second's, of
// the reversed direction numbers of every byte's bits at each byte place of r. With the
// first two dimensions it makes every aligned block of 2^m indices a (1, m, 3)-net.
struct SobolThirdTable {
    std::uint32_t bytes[4][256];
    constexpr SobolThirdTable() : bytes{} {
        std::uint32_t m[33] = {0, 1, 3};
        for (int k = 3; k <= 32; ++k) m[k] = (m[k - 1] << 1) ^ (m[k - 2] << 2) ^ m[k - 2];
        // Index bit j (bit 31 - j of r) XORs direction number j, m[j + 1] << (31 - j),
        // into the result, which reversed sets bit i where bit 31 - i is set there.
        std::uint32_t direction[32] = {};
        for (int j = 0; j < 32; ++j) {
            const std::uint32_t v = m[j + 1] << (31 - j);
            std::uint32_t reversed = 0;
            for (int i = 0; i < 32; ++i)
                if (v >> (31 - i) & 1u) reversed |= 1u << i;
            direction[31 - j] = reversed;  // by the bit of r that carries index bit j
        }
        for (int place = 0; place < 4; ++place)
            for (int b = 0; b < 256; ++b) {
                std::uint32_t x = 0;
                for (int k = 0; k < 8; ++k)
                    if (b >> k & 1) x ^= direction[8 * place + k];
                bytes[place][b] = x;
            }
    }
};
inline constexpr SobolThirdTable kSobolThird{};
inline std::uint32_t sobolThirdReversed(std::uint32_t reversedIndex) {
    return kSobolThird.bytes[0][reversedIndex & 255u] ^ kSobolThird.bytes[1][(reversedIndex >> 8) & 255u] ^
           kSobolThird.bytes[2][(reversedIndex >> 16) & 255u] ^ kSobolThird.bytes[3][reversedIndex >> 24];
}
inline std::uint32_t sobolThird(std::uint32_t index) { return reverseBits(sobolThirdReversed(reverseBits(index))); }

// The same second dimension without the table, bit-reversed, for loops the vector units
// run (a table lookup per lane turns into scalar loads there). Direction number k has bit
// 31 - j set where the binomial C(k, j) is odd, that is where j's bits are a subset of k's,
// so bit j of the reversed result is the XOR of the index bits k over every superset k of
// j: five shift-and-XOR steps, one per bit of j.
inline std::uint32_t sobolSecondReversed(std::uint32_t index) {
    std::uint32_t z = index;
    z ^= (z >> 1) & 0x55555555u;
    z ^= (z >> 2) & 0x33333333u;
    z ^= (z >> 4) & 0x0F0F0F0Fu;
    z ^= (z >> 8) & 0x00FF00FFu;
    z ^= (z >> 16) & 0x0000FFFFu;
    return z;
}

struct SampleKey {
    std::uint32_t pixel = 0;   // y * width + x in trace pixels
    std::uint32_t sample = 0;  // the pixel's sample index, from 0
    std::uint32_t bounce = 0;
    std::uint32_t seed = 0;    // one accumulation's seed (frame index - sample count)
};

// Both numbers of a dimension pair at once.
inline void sobolPair(const SampleKey& k, std::uint32_t pair, float out[2]) {
    const std::uint32_t seed = hashCombine(hashCombine(hashCombine(hashMix(k.pixel + 0x632BE5ABu), k.seed), k.bounce), pair);
    const std::uint32_t index = owenScramble(k.sample, seed);
    out[0] = unitFloat(owenScramble(sobolFirst(index), hashCombine(seed, 1)));
    out[1] = unitFloat(owenScramble(sobolSecond(index), hashCombine(seed, 2)));
}

// A pair's third number (see the top), from the pair's own shuffled index.
inline float sobolThirdSample(const SampleKey& k, std::uint32_t pair) {
    const std::uint32_t seed = hashCombine(hashCombine(hashCombine(hashMix(k.pixel + 0x632BE5ABu), k.seed), k.bounce), pair);
    const std::uint32_t reversedIndex = laineKarras(reverseBits(k.sample), seed);
    return unitFloat(reverseBits(laineKarras(sobolThirdReversed(reversedIndex), hashCombine(seed, 3))));
}

inline float sobolSample(const SampleKey& k, std::uint32_t dimension) {
    const std::uint32_t pair = dimension >> 1;
    const std::uint32_t seed = hashCombine(hashCombine(hashCombine(hashMix(k.pixel + 0x632BE5ABu), k.seed), k.bounce), pair);
    const std::uint32_t index = owenScramble(k.sample, seed);
    const std::uint32_t x = (dimension & 1u) ? sobolSecond(index) : sobolFirst(index);
    return unitFloat(owenScramble(x, hashCombine(seed, 1 + (dimension & 1u))));
}

inline float legacySample(const SampleKey& k, std::uint32_t dimension) {
    std::uint32_t s = hashCombine(
        hashCombine(hashCombine(hashCombine(hashMix(k.pixel ^ 0xA511E9B3u), k.seed), k.sample), k.bounce), dimension);
    if (s == 0) s = 0x6D2B79F5u;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return unitFloat(s);
}

// One stream or the other, chosen when the kernel is compiled.
template <bool LowDiscrepancy>
inline float streamSample(const SampleKey& k, std::uint32_t dimension) {
    if constexpr (LowDiscrepancy) return sobolSample(k, dimension);
    else return legacySample(k, dimension);
}
template <bool LowDiscrepancy>
inline void streamPair(const SampleKey& k, std::uint32_t pair, float out[2]) {
    if constexpr (LowDiscrepancy) {
        sobolPair(k, pair, out);
    } else {
        out[0] = legacySample(k, 2 * pair);
        out[1] = legacySample(k, 2 * pair + 1);
    }
}

// The batch form of the two streams, for n pixels whose keys differ only in the pixel:
// the same numbers as streamPair, written as plain loops over the pixels so the vector
// units draw them. streamPrefixes hashes the keys' pixel part once; streamPairColumns then
// draws one dimension pair from those hashes.
template <bool LowDiscrepancy>
inline void streamPrefixes(const SampleKey& k, const std::uint32_t* pixel, std::uint32_t n, std::uint32_t* prefix) {
    for (std::uint32_t i = 0; i < n; ++i) {
        if constexpr (LowDiscrepancy)
            prefix[i] = hashCombine(hashCombine(hashMix(pixel[i] + 0x632BE5ABu), k.seed), k.bounce);
        else
            prefix[i] = hashCombine(hashCombine(hashCombine(hashMix(pixel[i] ^ 0xA511E9B3u), k.seed), k.sample), k.bounce);
    }
}
inline float xorshiftUnit(std::uint32_t s) {
    if (s == 0) s = 0x6D2B79F5u;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return unitFloat(s);
}

#if defined(__x86_64__)
// The low-discrepancy columns on eight pixels at a time with AVX2, the same words as the
// loop below: AVX2 has no bit reversal, and the compiler's shifts and masks take five steps
// where two nibble lookups and a byte shuffle do.
namespace sample_columns {
#define HALCYTE_AVX2 __attribute__((target("avx2"), always_inline)) inline
HALCYTE_AVX2 __m256i reverseBits8(__m256i x) {
    const __m256i nibbles = _mm256_setr_epi8(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF,
                                             0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF);
    const __m256i bytes = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                           3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const __m256i low = _mm256_set1_epi8(0x0F);
    // Each byte's low nibble reversed goes high, its high nibble reversed goes low.
    const __m256i up = _mm256_slli_epi16(_mm256_shuffle_epi8(nibbles, _mm256_and_si256(x, low)), 4);
    const __m256i down = _mm256_shuffle_epi8(nibbles, _mm256_and_si256(_mm256_srli_epi16(x, 4), low));
    return _mm256_shuffle_epi8(_mm256_or_si256(up, down), bytes);
}
HALCYTE_AVX2 __m256i hashMix8(__m256i x) {
    x = _mm256_xor_si256(x, _mm256_srli_epi32(x, 16));
    x = _mm256_mullo_epi32(x, _mm256_set1_epi32(0x7FEB352D));
    x = _mm256_xor_si256(x, _mm256_srli_epi32(x, 15));
    x = _mm256_mullo_epi32(x, _mm256_set1_epi32(static_cast<int>(0x846CA68Bu)));
    return _mm256_xor_si256(x, _mm256_srli_epi32(x, 16));
}
HALCYTE_AVX2 __m256i hashCombine8(__m256i seed, std::uint32_t v) {
    const __m256i sum = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(v + 0x9E3779B9u)),
                                         _mm256_add_epi32(_mm256_slli_epi32(seed, 6), _mm256_srli_epi32(seed, 2)));
    return hashMix8(_mm256_xor_si256(seed, sum));
}
HALCYTE_AVX2 __m256i laineKarras8(__m256i x, __m256i seed) {
    x = _mm256_add_epi32(x, seed);
    x = _mm256_xor_si256(x, _mm256_mullo_epi32(x, _mm256_set1_epi32(0x6C50B47C)));
    x = _mm256_xor_si256(x, _mm256_mullo_epi32(x, _mm256_set1_epi32(static_cast<int>(0xB82F1E52u))));
    x = _mm256_xor_si256(x, _mm256_mullo_epi32(x, _mm256_set1_epi32(static_cast<int>(0xC7AFE638u))));
    return _mm256_xor_si256(x, _mm256_mullo_epi32(x, _mm256_set1_epi32(static_cast<int>(0x8D22F6E6u))));
}
HALCYTE_AVX2 __m256 unitFloat8(__m256i bits) {
    return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(bits, 8)), _mm256_set1_ps(1.0f / 16777216.0f));
}
HALCYTE_AVX2 __m256i sobolSecondReversed8(__m256i z) {
    z = _mm256_xor_si256(z, _mm256_and_si256(_mm256_srli_epi32(z, 1), _mm256_set1_epi32(0x55555555)));
    z = _mm256_xor_si256(z, _mm256_and_si256(_mm256_srli_epi32(z, 2), _mm256_set1_epi32(0x33333333)));
    z = _mm256_xor_si256(z, _mm256_and_si256(_mm256_srli_epi32(z, 4), _mm256_set1_epi32(0x0F0F0F0F)));
    z = _mm256_xor_si256(z, _mm256_and_si256(_mm256_srli_epi32(z, 8), _mm256_set1_epi32(0x00FF00FF)));
    return _mm256_xor_si256(z, _mm256_and_si256(_mm256_srli_epi32(z, 16), _mm256_set1_epi32(0x0000FFFF)));
}
#undef HALCYTE_AVX2
}  // namespace sample_columns

// Columns 0 .. n / 8 * 8 of the low-discrepancy streamPairColumns; returns how many it drew.
__attribute__((target("avx2"))) inline std::uint32_t sobolPairColumnsAvx2(const SampleKey& k, const std::uint32_t* prefix,
                                                                        std::uint32_t n, std::uint32_t pair, float* first,
                                                                        float* second) {
    using namespace sample_columns;
    const __m256i reversedSample = _mm256_set1_epi32(static_cast<int>(reverseBits(k.sample)));
    std::uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i seed = hashCombine8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(prefix + i)), pair);
        const __m256i index = reverseBits8(laineKarras8(reversedSample, seed));
        _mm256_storeu_ps(first + i, unitFloat8(reverseBits8(laineKarras8(index, hashCombine8(seed, 1)))));
        _mm256_storeu_ps(second + i,
                         unitFloat8(reverseBits8(laineKarras8(sobolSecondReversed8(index), hashCombine8(seed, 2)))));
    }
    return i;
}
#endif

template <bool LowDiscrepancy>
inline void streamPairColumns(const SampleKey& k, const std::uint32_t* prefix, std::uint32_t n, std::uint32_t pair,
                              float* first, float* second) {
    if constexpr (LowDiscrepancy) {
        // owenScramble(sobolFirst(index)) = reverseBits(laineKarras(index)): one reversal less.
        const std::uint32_t reversedSample = reverseBits(k.sample);
        std::uint32_t start = 0;
#if defined(__AVX2__) && !defined(__AVX512F__)
        start = sobolPairColumnsAvx2(k, prefix, n, pair, first, second);
#endif
        for (std::uint32_t i = start; i < n; ++i) {
            const std::uint32_t seed = hashCombine(prefix[i], pair);
            const std::uint32_t index = reverseBits(laineKarras(reversedSample, seed));
            first[i] = unitFloat(reverseBits(laineKarras(index, hashCombine(seed, 1))));
            // owenScramble(sobolSecond(index)) likewise, the reversal already done.
            second[i] = unitFloat(reverseBits(laineKarras(sobolSecondReversed(index), hashCombine(seed, 2))));
        }
    } else {
        for (std::uint32_t i = 0; i < n; ++i) {
            first[i] = xorshiftUnit(hashCombine(prefix[i], 2 * pair));
            second[i] = xorshiftUnit(hashCombine(prefix[i], 2 * pair + 1));
        }
    }
}

// The pair's third number (sobolThirdSample) in columns, from streamPrefixes<true>'s hashes.
// Drawn once a sample per camera hit at most, so a plain loop: the table's lookups would be
// gathers in the vector units.
inline void sobolThirdColumns(const SampleKey& k, const std::uint32_t* prefix, std::uint32_t n, std::uint32_t pair,
                              float* third) {
    const std::uint32_t reversedSample = reverseBits(k.sample);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t seed = hashCombine(prefix[i], pair);
        const std::uint32_t reversedIndex = laineKarras(reversedSample, seed);
        third[i] = unitFloat(reverseBits(laineKarras(sobolThirdReversed(reversedIndex), hashCombine(seed, 3))));
    }
}

}  // namespace path
