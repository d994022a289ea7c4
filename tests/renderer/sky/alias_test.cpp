// The environment alias table: every texel's implied probability is exactly the mixture of
// luminance and solid angle, draws made as a kernel makes them follow it, and a black
// environment samples by solid angle.
#include "renderer/sky/alias.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include <tbb/task_arena.h>

#include "kernels/sky/sky_layout.h"
#include "renderer/sky/bake.h"

namespace {

constexpr std::uint32_t kN = sky_layout::kEnvironmentTexels;

std::vector<sky_layout::AliasEntry> entries(const sky::AliasWords& words) {
    std::vector<sky_layout::AliasEntry> out(kN);
    std::memcpy(static_cast<void*>(out.data()), words.data(), sky_layout::kAliasBytes);
    return out;
}

// A sky gradient over a dim ground with a small sun of 3 x 3 texels, a hundred thousand
// times brighter than the sky.
std::vector<float> sunnyEnvironment() {
    std::vector<float> t(sky_layout::kEnvironmentFloats, 1.0f);
    for (std::uint32_t r = 0; r < 512; ++r)
        for (std::uint32_t c = 0; c < 1024; ++c) {
            float* p = &t[(r * 1024 + c) * 4];
            const float sky = r < 256 ? 0.5f + 0.5f * r / 256.0f : 0.05f;
            p[0] = sky * 0.8f;
            p[1] = sky * 0.9f;
            p[2] = sky * (1.0f + 0.1f * (c % 7));
        }
    for (std::uint32_t r = 120; r < 123; ++r)
        for (std::uint32_t c = 300; c < 303; ++c)
            for (int k = 0; k < 3; ++k) t[(r * 1024 + c) * 4 + k] = 1e5f;
    return t;
}

// The mixture every texel should be drawn with.
std::vector<double> expected(const std::vector<float>& t) {
    std::vector<double> q(kN);
    double s = 0;
    for (std::uint32_t k = 0; k < kN; ++k) {
        const float* p = &t[k * 4];
        q[k] = (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) * sky::environmentRowSolidAngle(k / 1024);
        s += q[k];
    }
    for (std::uint32_t k = 0; k < kN; ++k) {
        const double w = sky::environmentRowSolidAngle(k / 1024);
        q[k] = s > 0 ? 0.99 * q[k] / s + 0.01 * w / (4 * std::numbers::pi) : w / (4 * std::numbers::pi);
    }
    return q;
}

void expectImpliedProbabilities(const std::vector<float>& table) {
    const std::vector<sky_layout::AliasEntry> e = entries(sky::buildEnvironmentAliasTable(table));
    const std::vector<double> q = expected(table);
    std::vector<double> implied(kN, 0.0);
    for (std::uint32_t k = 0; k < kN; ++k) {
        implied[k] += e[k].threshold;
        if (e[k].alias != k) implied[e[k].alias] += 1.0 - e[k].threshold;
        ASSERT_LT(e[k].alias, kN);
        ASSERT_GE(e[k].threshold, 0.0f);
        ASSERT_LE(e[k].threshold, 1.0f);
        ASSERT_EQ(e[k].reserved, 0u);
        ASSERT_NEAR(e[k].pdf, q[k] / sky::environmentRowSolidAngle(k / 1024),
                    1e-6 * q[k] / sky::environmentRowSolidAngle(k / 1024));
    }
    for (std::uint32_t k = 0; k < kN; ++k) ASSERT_NEAR(implied[k] / kN, q[k], 1e-6 * q[k]) << "texel " << k;
}

// The method step by step on one thread: both lists in one array, the last small texel
// paired with the last large one until either list runs out. Shares are kept as the build
// keeps them, in exact fixed point of 2^40 units to one share; a texel that is negative or
// not a number counts as black.
std::vector<sky_layout::AliasEntry> plainWalk(const std::vector<float>& t) {
    constexpr std::int64_t kOne = std::int64_t(1) << 40;
    std::vector<double> p(kN), held(kN);
    std::vector<std::int64_t> fixed(kN);
    std::vector<double> rowSum(512, 0.0);
    for (std::uint32_t k = 0; k < kN; ++k) {
        const double luminance = 0.2126 * t[k * 4] + 0.7152 * t[k * 4 + 1] + 0.0722 * t[k * 4 + 2];
        p[k] = std::isfinite(luminance) && luminance > 0 ? luminance * sky::environmentRowSolidAngle(k / 1024) : 0.0;
        rowSum[k / 1024] += p[k];
    }
    double s = 0;
    for (double r : rowSum) s += r;
    const double a = s > 0 ? 0.99 / s : 0.0, b = s > 0 ? 0.01 : 1.0;
    std::vector<sky_layout::AliasEntry> e(kN);
    std::vector<std::uint32_t> list(kN);
    std::uint32_t small = 0, large = 0;
    for (std::uint32_t k = 0; k < kN; ++k) {
        const double w = sky::environmentRowSolidAngle(k / 1024);
        const double q = a * p[k] + b * w / (4.0 * std::numbers::pi);
        e[k] = {k, 1.0f, static_cast<float>(q / w), 0u};
        held[k] = q * kN;
        fixed[k] = static_cast<std::int64_t>(held[k] * 0x1p40 + 0.5);
        if (held[k] < 1.0)
            list[small++] = k;
        else
            list[kN - 1 - large++] = k;
    }
    while (small > 0 && large > 0) {
        const std::uint32_t si = list[small - 1], li = list[kN - large];
        e[si].alias = li;
        e[si].threshold = static_cast<float>(std::clamp(held[si], 0.0, 1.0));
        fixed[li] -= kOne - fixed[si];
        if (fixed[li] < kOne) {
            held[li] = static_cast<double>(fixed[li]) * 0x1p-40;
            list[small - 1] = li;
            --large;
        } else {
            --small;
        }
    }
    return e;
}

}  // namespace

// The parallel build must give exactly the table of the sequential method, on any number of
// threads: a sky, a small sun, black, and noise with negative and not-a-number texels (which
// count as black: every texel keeps a finite, positive density).
TEST(EnvironmentAlias, TableIsThePlainWalksOnAnyNumberOfThreads) {
    sky::SkyBakeParams sky;
    sky.mode = 1;
    sky.physical = true;
    sky.sunElevation = 8;
    std::vector<float> noise(sky_layout::kEnvironmentFloats);
    std::mt19937 random(11);
    std::lognormal_distribution<float> spread(0.0f, 2.0f);
    for (float& v : noise) v = spread(random);
    for (std::size_t i = 0; i < noise.size(); i += 97) noise[i] = -noise[i];
    std::vector<float> withNan = noise;
    withNan[4 * 1000 + 1] = std::nanf("");
    const std::vector<std::pair<const char*, std::vector<float>>> tables = {
        {"sky", sky::bakeSkyTable(sky)},
        {"sun", sunnyEnvironment()},
        {"black", std::vector<float>(sky_layout::kEnvironmentFloats, 0.0f)},
        {"noise", noise},
        {"nan", withNan}};
    for (const auto& [name, table] : tables) {
        const std::vector<sky_layout::AliasEntry> want = plainWalk(table);
        for (int threads : {1, 3, 8}) {
            const sky::AliasWords got =
                tbb::task_arena(threads).execute([&] { return sky::buildEnvironmentAliasTable(table); });
            ASSERT_EQ(std::memcmp(got.data(), want.data(), sky_layout::kAliasBytes), 0) << name << " on " << threads << " threads";
        }
        for (const sky_layout::AliasEntry& e : want) ASSERT_TRUE(std::isfinite(e.pdf) && e.pdf > 0) << name;
    }
}

TEST(EnvironmentAlias, ImpliedProbabilityOfEveryTexelIsTheMixture) {
    expectImpliedProbabilities(sunnyEnvironment());
    // A real sky bake too.
    sky::SkyBakeParams p;
    p.mode = 1;
    p.physical = true;
    p.sunElevation = 20;
    expectImpliedProbabilities(sky::bakeSkyTable(p));
}

TEST(EnvironmentAlias, AllBlackTableSamplesBySolidAngle) {
    const std::vector<float> black(sky_layout::kEnvironmentFloats, 0.0f);
    const std::vector<sky_layout::AliasEntry> e = entries(sky::buildEnvironmentAliasTable(black));
    for (std::uint32_t k : {0u, 1024u * 256u, kN - 1})
        EXPECT_FLOAT_EQ(e[k].pdf, static_cast<float>(1.0 / (4 * std::numbers::pi)));
    expectImpliedProbabilities(black);
}

// Ten million seeded draws, made as a kernel makes them (a texel uniformly, kept with its
// threshold, else its alias), counted over blocks of 32 x 16 texels.
TEST(EnvironmentAlias, DrawsFollowTheMixtureByChiSquare) {
    const std::vector<float> table = sunnyEnvironment();
    const std::vector<sky_layout::AliasEntry> e = entries(sky::buildEnvironmentAliasTable(table));
    const std::vector<double> q = expected(table);
    constexpr int kBlocksX = 1024 / 32, kBlocksY = 512 / 16;
    std::vector<double> counts(kBlocksX * kBlocksY, 0.0), want(kBlocksX * kBlocksY, 0.0);
    std::mt19937_64 random(7);
    constexpr std::uint64_t kDraws = 10'000'000;
    for (std::uint64_t i = 0; i < kDraws; ++i) {
        const std::uint64_t bits = random();
        const std::uint32_t k = static_cast<std::uint32_t>((bits >> 32) * kN >> 32);
        const float u = static_cast<float>(bits & 0xFFFFFF) / 16777216.0f;
        const std::uint32_t chosen = u < e[k].threshold ? k : e[k].alias;
        counts[(chosen / 1024 / 16) * kBlocksX + (chosen % 1024) / 32] += 1;
    }
    for (std::uint32_t k = 0; k < kN; ++k) want[(k / 1024 / 16) * kBlocksX + (k % 1024) / 32] += q[k] * kDraws;
    double chi = 0;
    for (std::size_t b = 0; b < counts.size(); ++b) chi += (counts[b] - want[b]) * (counts[b] - want[b]) / want[b];
    // Wilson-Hilferty: the cube root of chi^2 / k is nearly normal.
    const double k = static_cast<double>(counts.size() - 1);
    const double z = (std::cbrt(chi / k) - (1 - 2 / (9 * k))) / std::sqrt(2 / (9 * k));
    const double p = 0.5 * std::erfc(z / std::sqrt(2.0));
    EXPECT_GT(p, 0.001) << "chi2 " << chi << " over " << k << " degrees of freedom";
    // The sun block holds most of the draws.
    EXPECT_GT(counts[(120 / 16) * kBlocksX + 300 / 32], 0.5 * kDraws);
}
