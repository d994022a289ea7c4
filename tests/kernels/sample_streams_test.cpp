// The stateless sample streams: the Sobol stream's first 2^m samples of a pixel are a
// (0, m, 2)-net in every dimension pair and a (1, m, 3)-net with a pair's third number,
// pixels and pairs are decorrelated, both streams are uniform and depend on their keys alone.
#include "kernels/path/sample_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <set>
#include <vector>

namespace {

using namespace path;

TEST(SampleStreams, SobolPairsAreNetsInEveryElementaryInterval) {
    constexpr std::uint32_t m = 8, n = 1u << m;
    for (std::uint32_t pixel : {0u, 12345u})
        for (std::uint32_t bounce : {0u, 3u})
            for (std::uint32_t pair : {0u, 2u}) {
                std::vector<float> x(n), y(n);
                for (std::uint32_t i = 0; i < n; ++i) {
                    x[i] = sobolSample({pixel, i, bounce}, 2 * pair);
                    y[i] = sobolSample({pixel, i, bounce}, 2 * pair + 1);
                }
                // Every split of the square into 2^a x 2^(m - a) cells holds one point per cell.
                for (std::uint32_t a = 0; a <= m; ++a) {
                    const std::uint32_t cx = 1u << a, cy = 1u << (m - a);
                    std::set<std::uint32_t> cells;
                    for (std::uint32_t i = 0; i < n; ++i)
                        cells.insert(static_cast<std::uint32_t>(x[i] * cx) * cy + static_cast<std::uint32_t>(y[i] * cy));
                    EXPECT_EQ(cells.size(), n) << pixel << " " << bounce << " " << pair << " " << a;
                }
            }
}

// The third Sobol dimension straight from its polynomial x^2 + x + 1 and direction numbers
// 1, 3: the XOR of direction number k for every set bit k of the index.
std::uint32_t thirdSobolDimension(std::uint32_t index) {
    std::uint64_t m[33] = {0, 1, 3};
    for (int k = 3; k <= 32; ++k) m[k] = (2 * m[k - 1]) ^ (4 * m[k - 2]) ^ m[k - 2];
    std::uint32_t x = 0;
    for (int k = 0; k < 32; ++k)
        if (index >> k & 1u) x ^= static_cast<std::uint32_t>(m[k + 1] << (31 - k));
    return x;
}

TEST(SampleStreams, APairAndItsThirdNumberAreANetInEveryElementaryBox) {
    // The table's third dimension is the polynomial's, low indices and high bits alike.
    for (std::uint32_t i = 0; i < (1u << 14); ++i)
        for (std::uint32_t high : {0u, 0x80000000u, 0xFFFFC000u, i * 2654435761u & 0xFFFFC000u})
            ASSERT_EQ(sobolThird(high | i), thirdSobolDimension(high | i)) << (high | i);
    // A pixel's first 2^m samples of a pair and its third number: every split of the cube
    // into 2^a x 2^b x 2^c cells with a + b + c = m - 1 holds two points per cell.
    struct Case {
        std::uint32_t m, pixel, bounce, pair, seed;
    };
    for (const Case c : {Case{2, 7, 0, 5, 0}, Case{4, 0, 0, 5, 0}, Case{7, 12345, 0, 5, 31}, Case{10, 99991, 0, 5, 0xFFFFFFF0u},
                         Case{12, 4242, 3, 0, 7}, Case{9, 1u << 31, 1, 6, 123456}}) {
        const std::uint32_t n = 1u << c.m;
        std::vector<float> x(n), y(n), z(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            const SampleKey k{c.pixel, i, c.bounce, c.seed};
            x[i] = sobolSample(k, 2 * c.pair);
            y[i] = sobolSample(k, 2 * c.pair + 1);
            z[i] = sobolThirdSample(k, c.pair);
        }
        for (std::uint32_t a = 0; a < c.m; ++a)
            for (std::uint32_t b = 0; a + b < c.m; ++b) {
                const std::uint32_t cz = c.m - 1 - a - b;
                std::vector<int> cells(n / 2, 0);
                for (std::uint32_t i = 0; i < n; ++i) {
                    const auto cell = [](float v, std::uint32_t bits) { return static_cast<std::uint32_t>(v * (1u << bits)); };
                    ++cells[(cell(x[i], a) << (b + cz)) | (cell(y[i], b) << cz) | cell(z[i], cz)];
                }
                EXPECT_EQ(std::count(cells.begin(), cells.end(), 2), static_cast<std::ptrdiff_t>(n / 2))
                    << "m=" << c.m << " pixel=" << c.pixel << " a=" << a << " b=" << b << " c=" << cz;
            }
    }
    // The third number is a scramble of its own: it is not the pair's second over again.
    int same = 0;
    for (std::uint32_t i = 0; i < 64; ++i) same += sobolThirdSample({9, i, 0}, 5) == sobolSample({9, i, 0}, 11);
    EXPECT_LT(same, 2);
}

TEST(SampleStreams, PixelsAndPairsAreDecorrelated) {
    // The same sample index at neighbouring pixels (or in another pair) gives unrelated values.
    constexpr std::uint32_t n = 4096;
    double sxy = 0, sx = 0, sy = 0, sxx = 0, syy = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const double a = sobolSample({100, 5, 0}, 0 + 0 * i) * 0 + sobolSample({i, 5, 0}, 0);
        const double b = sobolSample({i + 1, 5, 0}, 0);
        sx += a, sy += b, sxy += a * b, sxx += a * a, syy += b * b;
    }
    const double cov = sxy / n - (sx / n) * (sy / n);
    const double corr = cov / std::sqrt((sxx / n - sx * sx / n / n) * (syy / n - sy * sy / n / n));
    EXPECT_LT(std::fabs(corr), 0.05);
    // And pairs of one pixel differ.
    int same = 0;
    for (std::uint32_t i = 0; i < 64; ++i) same += sobolSample({9, i, 1}, 0) == sobolSample({9, i, 1}, 2);
    EXPECT_LT(same, 2);
}

TEST(SampleStreams, BothStreamsAreUniformAndKeyedOnlyByTheirKeys) {
    for (int stream = 0; stream < 2; ++stream) {
        std::vector<int> bins(16, 0);
        constexpr std::uint32_t n = 1u << 16;
        for (std::uint32_t i = 0; i < n; ++i) {
            const SampleKey k{i * 7919u, i % 97u, i % 5u};
            const float v = stream ? legacySample(k, i % 11u) : sobolSample(k, i % 11u);
            ASSERT_GE(v, 0.0f);
            ASSERT_LT(v, 1.0f);
            ++bins[static_cast<std::size_t>(v * 16)];
        }
        double chi = 0;
        for (int b : bins) chi += (b - n / 16.0) * (b - n / 16.0) / (n / 16.0);
        EXPECT_LT(chi, 40.0) << stream;  // 15 degrees of freedom: far beyond p = 1e-3
    }
    // Pure functions of the keys: the same call twice, in any order, gives the same bits.
    EXPECT_EQ(sobolSample({3, 4, 5}, 6), sobolSample({3, 4, 5}, 6));
    EXPECT_EQ(legacySample({3, 4, 5}, 6), legacySample({3, 4, 5}, 6));
    EXPECT_NE(legacySample({3, 4, 5}, 6), legacySample({3, 4, 5}, 7));
    EXPECT_NE(legacySample({3, 4, 5}, 6), legacySample({3, 5, 5}, 6));
}

// The batch form the shading loop draws with gives the per-pixel numbers bit for bit.
template <bool Sobol>
void expectBatchEqualsPerPixel() {
    std::uint32_t pixel[64], prefix[64];
    float first[64], second[64];
    for (std::uint32_t i = 0; i < 64; ++i) pixel[i] = i * 2654435761u;
    for (const SampleKey base : {SampleKey{0, 0, 0, 0}, SampleKey{0, 1, 3, 77}, SampleKey{0, 1023, 7, 0xFFFFFFF0u}}) {
        streamPrefixes<Sobol>(base, pixel, 64, prefix);
        for (std::uint32_t pair = 0; pair < 7; ++pair) {
            streamPairColumns<Sobol>(base, prefix, 64, pair, first, second);
            // The AVX2 columns too, where the processor has them (61 columns: it draws 56).
            float firstAvx2[64], secondAvx2[64];
            std::uint32_t avx2 = 0;
            if (Sobol && __builtin_cpu_supports("avx2")) {
                avx2 = sobolPairColumnsAvx2(base, prefix, 61, pair, firstAvx2, secondAvx2);
                ASSERT_EQ(avx2, 56u);
            }
            // The pair's third number in columns (61 of them: no vector tail).
            float third[64];
            if constexpr (Sobol) sobolThirdColumns(base, prefix, 61, pair, third);
            for (std::uint32_t i = 0; i < 64; ++i) {
                SampleKey k = base;
                k.pixel = pixel[i];
                if (Sobol && i < 61)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(third[i]), std::bit_cast<std::uint32_t>(sobolThirdSample(k, pair)))
                        << pair << i;
                float two[2];
                streamPair<Sobol>(k, pair, two);
                ASSERT_EQ(std::bit_cast<std::uint32_t>(first[i]), std::bit_cast<std::uint32_t>(two[0])) << Sobol << pair << i;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(second[i]), std::bit_cast<std::uint32_t>(two[1])) << Sobol << pair << i;
                if (i >= avx2) continue;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(firstAvx2[i]), std::bit_cast<std::uint32_t>(two[0])) << pair << i;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(secondAvx2[i]), std::bit_cast<std::uint32_t>(two[1])) << pair << i;
            }
        }
    }
}
TEST(SampleStreams, BatchDrawsEqualPerPixelDraws) {
    expectBatchEqualsPerPixel<true>();
    expectBatchEqualsPerPixel<false>();
    // The batch's table-free second dimension is the table's, every low index and high bits too.
    for (std::uint32_t i = 0; i < (1u << 16); ++i)
        for (std::uint32_t high : {0u, 0x80000000u, 0xFFFF0000u, i * 2654435761u & 0xFFFF0000u})
            ASSERT_EQ(reverseBits(sobolSecondReversed(high | i)), sobolSecond(high | i)) << (high | i);
}

}  // namespace
