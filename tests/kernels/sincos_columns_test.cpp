// The column sines and cosines are the C library's sincosf bit for bit: every range of its
// own (tiny angles, the unreduced range, each quadrant of the reduced one, the library's
// slow path past 120), the edges between them, signed zeros, subnormals, infinities and
// NaN, and a sweep over a large share of all floats.
#include "kernels/shading/sincos_columns.h"

#include <gtest/gtest.h>

#include <math.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "kernels/shading/vec.h"

namespace {

using namespace shading;

// The column forms this processor runs: 512-bit vectors, and AVX2 with fused multiply-add.
using ColumnForm = void (*)(const float*, float*, float*, std::uint32_t);
std::vector<ColumnForm> formsHere() {
    std::vector<ColumnForm> forms;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("fma"))
        forms.push_back(sinCosColumnsWide);
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) forms.push_back(sinCosColumnsHalves);
    return forms;
}

// Checks angles in columns of 8 with every form here; returns how many differ from the
// library (and reports the first few).
int countDifferences(std::vector<float> angles) {
    while (angles.size() % 8) angles.push_back(0.0f);
    const std::uint32_t n = static_cast<std::uint32_t>(angles.size());
    int differ = 0;
    for (ColumnForm form : formsHere()) {
        std::vector<float> sine(n), cosine(n);
        form(angles.data(), sine.data(), cosine.data(), n);
        for (std::uint32_t i = 0; i < n; ++i) {
            float s, c;
            sincosf(angles[i], &s, &c);
            if (std::bit_cast<std::uint32_t>(s) != std::bit_cast<std::uint32_t>(sine[i]) ||
                std::bit_cast<std::uint32_t>(c) != std::bit_cast<std::uint32_t>(cosine[i])) {
                if (++differ <= 5)
                    ADD_FAILURE() << std::hexfloat << "angle " << angles[i] << ": library " << s << " " << c
                                  << ", columns " << sine[i] << " " << cosine[i];
            }
        }
    }
    return differ;
}

TEST(SinCosColumns, EdgesOfEveryRangeAreTheLibrarysBits) {
    if (formsHere().empty()) GTEST_SKIP() << "no vector form of the columns runs here";
    std::vector<float> angles;
    const float inf = std::numeric_limits<float>::infinity();
    for (float v : {0.0f, 0x1p-149f, 0x1p-126f, 0x1p-13f, 0x1p-12f, 0.5f, 0.75f, 0.78539816f, 1.0f, 1.5707964f,
                    2.3561945f, 3.1415927f, 4.712389f, 6.2831855f, 100.0f, 119.99999f, 120.0f, 1000.0f, 1e20f,
                    std::numeric_limits<float>::max(), inf, std::numeric_limits<float>::quiet_NaN()}) {
        // Each value, its neighbours, and all of them negated.
        for (float w : {v, std::nextafter(v, 0.0f), std::nextafter(v, inf)})
            for (float sign : {1.0f, -1.0f}) angles.push_back(sign * w);
    }
    // Around every multiple of pi / 4 up to the slow path, where the quadrant turns.
    for (int k = 1; k < 160; ++k) {
        float v = k * 0.78539816f;
        for (int step = 0; step < 8; ++step) v = std::nextafter(v, 0.0f);
        for (int step = 0; step < 16; ++step, v = std::nextafter(v, inf)) {
            angles.push_back(v);
            angles.push_back(-v);
        }
    }
    EXPECT_EQ(countDifferences(angles), 0);
}

TEST(SinCosColumns, SweepOverAllFloatsIsTheLibrarysBits) {
    if (formsHere().empty()) GTEST_SKIP() << "no vector form of the columns runs here";
    // Every 61st bit pattern of all 2^32 (70 million angles), in blocks.
    constexpr std::uint64_t kStep = 61, kBlock = 1u << 16;
    std::vector<float> block;
    int differ = 0;
    for (std::uint64_t bits = 0; bits < (std::uint64_t(1) << 32) && differ == 0;) {
        block.clear();
        for (std::uint64_t k = 0; k < kBlock && bits < (std::uint64_t(1) << 32); ++k, bits += kStep)
            block.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
        differ += countDifferences(block);
    }
    EXPECT_EQ(differ, 0);
}

// The concentric disc's angles, uniform over [-pi / 4, 3 pi / 4] (most of them reduced).
TEST(SinCosColumns, AnglesOfTheConcentricDiscAreTheLibrarysBits) {
    if (formsHere().empty()) GTEST_SKIP() << "no vector form of the columns runs here";
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> angle(-kPi / 4, 3 * kPi / 4);
    std::vector<float> block(1u << 16);
    int differ = 0;
    for (int round = 0; round < 256 && differ == 0; ++round) {
        for (float& v : block) v = angle(rng);
        differ += countDifferences(block);
    }
    EXPECT_EQ(differ, 0);
}

}  // namespace
