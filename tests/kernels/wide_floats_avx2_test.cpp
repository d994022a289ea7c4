// The AVX2 build of the kernels' column helpers gives the narrow build's bits: a
// gather reads exactly the lanes its mask sets and zeros the rest, and the roots agree lane
// for lane, so an AVX2 processor renders what the narrow loops would.

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "kernels/path/wide_floats.h"
#include "tests/kernels/wide_floats_avx2.h"

namespace {

bool processorHasAvx2() { return (__builtin_cpu_init(), __builtin_cpu_supports("avx2")); }

std::uint32_t bitsOf(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

TEST(WideFloatsAvx2, AGatherReadsTheMaskedLanesAndZerosTheOthers) {
    if (!processorHasAvx2()) GTEST_SKIP() << "the processor has no AVX2";
    float table[64];
    for (int i = 0; i < 64; ++i) table[i] = 1.5f + static_cast<float>(i) * 0.25f;
    table[7] = -0.0f;
    table[9] = std::numeric_limits<float>::quiet_NaN();
    std::int32_t index[16];
    for (int k = 0; k < 16; ++k) index[k] = (k * 37 + 5) % 64;
    index[3] = 7, index[12] = 9;
    // No lane, every lane, each half alone, single lanes at the halves' edges, and a scatter.
    for (std::uint32_t mask : {0x0000u, 0xFFFFu, 0x00FFu, 0xFF00u, 0x0001u, 0x0080u, 0x0100u, 0x8000u, 0x1008u, 0xA5C3u}) {
        float wide[16];
        wide_avx2::gather(table, index, mask, wide);
        // The narrow build's gather, a vector of its lanes at a time.
        float narrow[16];
        for (std::uint32_t k = 0; k < 16; k += path::wide::kLanes) {
            path::wide::LaneInts at;
            std::memcpy(&at, index + k, sizeof at);
            path::wide::Lanes part;
            path::wide::gather(table, at, (mask >> k) & ((1u << path::wide::kLanes) - 1u), part);
            std::memcpy(narrow + k, &part, sizeof part);
        }
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(bitsOf(wide[k]), bitsOf(narrow[k])) << "mask=" << mask << " lane=" << k;
            EXPECT_EQ(bitsOf(wide[k]), (mask >> k & 1u) ? bitsOf(table[index[k]]) : 0u) << "mask=" << mask << " lane=" << k;
        }
    }
}

TEST(WideFloatsAvx2, RootsAgreeLaneForLane) {
    if (!processorHasAvx2()) GTEST_SKIP() << "the processor has no AVX2";
    const float inf = std::numeric_limits<float>::infinity();
    const float in[16] = {0.0f, -0.0f, 1.0f, 2.0f, 0.5f, 1e-38f, 1e-45f, 3e38f, inf, -1.0f, 7.25f, 1e10f, 0.3f, 123.456f, 1e-20f, 9.0f};
    float root[16], estimate[16];
    wide_avx2::squareRoot(in, root);
    wide_avx2::inverseRootEstimate(in, estimate);
    for (int k = 0; k < 16; ++k) {
        const float expected = std::sqrt(in[k]);
        if (std::isnan(expected)) EXPECT_TRUE(std::isnan(root[k])) << k;
        else EXPECT_EQ(bitsOf(root[k]), bitsOf(expected)) << k;
        // The estimate is the processor's: the same instruction on four lanes at a time.
        const float quarter = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(in[k])));
        if (std::isnan(quarter)) EXPECT_TRUE(std::isnan(estimate[k])) << k;
        else EXPECT_EQ(bitsOf(estimate[k]), bitsOf(quarter)) << k;
    }
}

}  // namespace
