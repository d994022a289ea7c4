// The cloud model: its noise, its derived fields, and the edge cases of the composite and
// the sunlight transmittance.
#include "renderer/sky/clouds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "app/records/lighting_settings.h"
#include "renderer/sky/preetham.h"

namespace {

using namespace lighting::word;

sky::SkyBakeParams params(float coverage, float cirrus) {
    LightingSettings s;
    s[skyMode] = 1;
    s[physicalSunSky] = 1;
    s[cloudsEnabled] = 1;
    s[cloudCoverage] = coverage;
    s[cloudCirrus] = cirrus;
    s[sunElevation] = 35;
    return sky::makeSkyBakeParams(s, 1);
}

// Correlation of the densities of two fields over a grid of points.
double correlation(const sky::CloudField& a, const sky::CloudField& b) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    int n = 0;
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 40; ++j) {
            const double x = i * 137.0, y = j * 151.0;
            const double da = a.density(x, y, 0.3, 4, 0), db = b.density(x, y, 0.3, 4, 0);
            sa += da, sb += db, saa += da * da, sbb += db * db, sab += da * db, ++n;
        }
    const double cov = sab / n - sa / n * sb / n;
    return cov / std::sqrt((saa / n - sa / n * sa / n) * (sbb / n - sb / n * sb / n));
}

}  // namespace

TEST(CloudNoise, VanishesOnTheLatticeAndStaysInRange) {
    for (int i = -3; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(sky::gradientNoise2(i, 2 * i, 7), 0.0);
        EXPECT_DOUBLE_EQ(sky::gradientNoise3(i, -i, 3, 9), 0.0);
    }
    double lo = 1, hi = 0;
    for (int i = 0; i < 2000; ++i) {
        const double v = sky::fbmNoise2(i * 0.173, i * 0.071 - 40, 3.5, 11);
        lo = std::min(lo, v), hi = std::max(hi, v);
    }
    EXPECT_GE(lo, 0.0);
    EXPECT_LE(hi, 1.0);
    EXPECT_LT(lo, 0.3);
    EXPECT_GT(hi, 0.7);
    EXPECT_EQ(sky::lowbias(0), 0u);
    EXPECT_NE(sky::lowbias(1), sky::lowbias(2));
}

// The density's early way out: where the fbm of the octaves asked for may still reach the
// floor it gives the fbm's own value, to the bit; where it gives none, the fbm stays below the
// floor; and at the floors of the usual coverages it gives none for a good share of points.
// The 2D noise stays within the bound that way out takes.
TEST(CloudNoise, TheFbmThatMayReachAFloorIsTheFbmAndTheRestStaysBelowIt) {
    int given = 0, refused = 0;
    double largest = 0;
    for (int i = 0; i < 20000; ++i) {
        const double x = i * 0.3713 - 2000, y = i * 0.1291 + std::sin(i * 0.37) * 50;
        const double octaves = 1 + (i % 29) * 0.25;  // 1 to 8
        const std::uint32_t seed = 7u + static_cast<std::uint32_t>(i % 5);
        const double floor = 0.5 + (0.5 - 0.15 * (1 + i % 5)) / 2.4;  // coverages 0.15 to 0.75
        largest = std::max(largest, std::fabs(cloud_model::gradientNoise2(x, y, seed)));
        const double fbm = cloud_model::fbmNoise2(x, y, octaves, seed);
        double out = -1;
        if (cloud_model::fbmNoise2Reaches(x, y, octaves, seed, floor, out)) {
            ++given;
            ASSERT_EQ(std::memcmp(&out, &fbm, sizeof fbm), 0) << i << ": " << out << " against " << fbm;
        } else {
            ++refused;
            ASSERT_LT(fbm, floor) << i;
        }
    }
    EXPECT_GT(refused, 20000 / 10);
    EXPECT_GT(given, 20000 / 10);
    EXPECT_LT(largest, cloud_model::kNoise2Bound);
    EXPECT_GT(largest, 0.8);  // the bound is near the noise's reach
}

// The noise as first written: the library floor, every corner hashed on its own, integer
// gradients. The noise the density takes (its own floor, shared hashes, and the 3D noise's
// corners in vector lanes where the processor has them) must give these values to the bit.
double plainNoise2(double x, double y, std::uint32_t seed) {
    const double fx = x - std::floor(x), fy = y - std::floor(y);
    const auto ix = static_cast<std::uint32_t>(static_cast<std::int64_t>(std::floor(x)));
    const auto iy = static_cast<std::uint32_t>(static_cast<std::int64_t>(std::floor(y)));
    const std::uint32_t k = seed * 0xCB1AB31Fu + 0x9E3779B9u;
    auto corner = [&](std::uint32_t a, std::uint32_t b) {
        const std::uint32_t i = sky::lowbias(((ix + a) * 0x8DA6B343u) ^ ((iy + b) * 0xD8163841u) ^ k) & 15u;
        return std::cos((i + 0.5) * std::numbers::pi / 8.0) * (fx - a) + std::sin((i + 0.5) * std::numbers::pi / 8.0) * (fy - b);
    };
    auto fade = [](double t) { return t * t * t * (t * (6.0 * t - 15.0) + 10.0); };
    const double u = fade(fx), v = fade(fy);
    const double n0 = corner(0, 0) + (corner(1, 0) - corner(0, 0)) * u;
    const double n1 = corner(0, 1) + (corner(1, 1) - corner(0, 1)) * u;
    return (n0 + (n1 - n0) * v) * 1.41421356;
}

double plainNoise3(double x, double y, double z, std::uint32_t seed) {
    static constexpr int kGradients[12][3] = {{1, 1, 0},  {-1, 1, 0},  {1, -1, 0}, {-1, -1, 0}, {1, 0, 1},  {-1, 0, 1},
                                              {1, 0, -1}, {-1, 0, -1}, {0, 1, 1},  {0, -1, 1},  {0, 1, -1}, {0, -1, -1}};
    const double fx = x - std::floor(x), fy = y - std::floor(y), fz = z - std::floor(z);
    const auto ix = static_cast<std::uint32_t>(static_cast<std::int64_t>(std::floor(x)));
    const auto iy = static_cast<std::uint32_t>(static_cast<std::int64_t>(std::floor(y)));
    const auto iz = static_cast<std::uint32_t>(static_cast<std::int64_t>(std::floor(z)));
    auto corner = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        const std::uint32_t Z = iz + c;
        const std::uint32_t key = (((Z * 0x85EBCA6Bu) ^ seed) * 0xCB1AB31Fu + 0x9E3779B9u) ^
                                  (((iy + b) ^ (Z * 0x9E3779B1u)) * 0xD8163841u) ^ ((ix + a) * 0x8DA6B343u);
        const int* gr = kGradients[sky::lowbias(key) % 12u];
        return gr[0] * (fx - a) + gr[1] * (fy - b) + gr[2] * (fz - c);
    };
    auto fade = [](double t) { return t * t * t * (t * (6.0 * t - 15.0) + 10.0); };
    const double u = fade(fx), v = fade(fy), w = fade(fz);
    auto alongX = [&](std::uint32_t b, std::uint32_t c) { return corner(0, b, c) + (corner(1, b, c) - corner(0, b, c)) * u; };
    auto alongY = [&](std::uint32_t c) { return alongX(0, c) + (alongX(1, c) - alongX(0, c)) * v; };
    return alongY(0) + (alongY(1) - alongY(0)) * w;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(CloudNoise, TheDensitysNoiseIsTheNoiseAsFirstWrittenToTheBit) {
    // The floor: zeros of both signs, just below and above whole numbers, beyond 2^52.
    for (double v : {0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 0.9999999999999999, -0.9999999999999999, 1e-300, -1e-300, 3.0, -3.0,
                     4503599627370495.5, -4503599627370495.5, 4503599627370496.0, -9007199254740993.0, 1e300, -1e300})
        EXPECT_TRUE(sameBits(cloud_model::detail::floorOf(v), std::floor(v))) << v;
    // Points from about the lattice's origin out to a million cells, both signs, on and off the lattice.
    for (int i = 0; i < 40000; ++i) {
        const double reach = std::pow(10.0, (i % 7) - 1);
        const double x = std::sin(i * 0.731) * reach, y = std::cos(i * 1.37) * reach * 0.7, z = std::sin(i * 0.173 + 1) * reach;
        const double xs[2] = {x, std::round(x)}, zs[2] = {z, -0.0};
        const std::uint32_t seed = 0x68E31DA4u ^ static_cast<std::uint32_t>(i * 2654435761u);
        const double px = xs[i % 3 == 0], pz = zs[i % 5 == 0];
        ASSERT_TRUE(sameBits(sky::gradientNoise2(px, y, seed), plainNoise2(px, y, seed))) << i;
        ASSERT_TRUE(sameBits(cloud_model::detail::gradientNoise3At(px, y, pz, seed), plainNoise3(px, y, pz, seed))) << i;
        ASSERT_TRUE(sameBits(cloud_model::detail::gradientNoise3Fast(px, y, pz, seed), plainNoise3(px, y, pz, seed))) << i;
        ASSERT_TRUE(sameBits(sky::gradientNoise3(px, y, pz, seed), plainNoise3(px, y, pz, seed))) << i;
    }
}

TEST(CloudModel, DerivedFieldsAndSeeds) {
    sky::SkyBakeParams p = params(0.5f, 0);
    p.variety = 0;
    EXPECT_EQ(sky::CloudField(p).seed, 12345u);
    p.variety = 2.5f;  // halves away from zero
    EXPECT_EQ(sky::CloudField(p).seed, 12345u + 3u * 0x9E3779B1u);
    p.height = 10;
    p.thickness = 100000;
    p.scale = 0.01f;
    p.density = 9;
    p.softness = 2;
    const sky::CloudField f(p);
    EXPECT_EQ(f.base, 50.0);
    EXPECT_EQ(f.top, 8050.0);
    EXPECT_EQ(f.featureSize, 50.0);
    EXPECT_DOUBLE_EQ(f.extinction, 0.16);
    EXPECT_DOUBLE_EQ(f.topFade, 0.4);
    // Each variety gives an unrelated pattern.
    sky::SkyBakeParams one = params(0.5f, 0), two = params(0.5f, 0);
    one.variety = 1;
    two.variety = 2;
    EXPECT_LT(std::fabs(correlation(sky::CloudField(one), sky::CloudField(two))), 0.3);
    EXPECT_GT(correlation(sky::CloudField(one), sky::CloudField(one)), 0.999);
}

TEST(CloudModel, WindMovesCloudsWithTimeAndOffsetsMoveThemDirectly) {
    sky::SkyBakeParams still = params(0.5f, 0);
    still.windSpeed = 0;
    sky::SkyBakeParams later = still;
    later.cloudTime = 1000;
    const sky::CloudField a(still), b(later);
    for (double x : {0.0, 333.0, 1900.0}) EXPECT_EQ(a.density(x, 50, 0.3, 6, 2), b.density(x, 50, 0.3, 6, 2));
    sky::SkyBakeParams shifted = still;
    shifted.offsetX = 250;
    const sky::CloudField c(shifted);
    for (double x : {0.0, 333.0, 1900.0}) EXPECT_DOUBLE_EQ(c.density(x + 250, 50, 0.3, 6, 2), a.density(x, 50, 0.3, 6, 2));
    sky::SkyBakeParams windy = still;
    windy.windSpeed = 10;
    windy.windDirection = 90;  // toward +x
    windy.cloudTime = 25;
    EXPECT_DOUBLE_EQ(sky::CloudField(windy).windX, 250.0);
}

TEST(CloudModel, CompositeEdgeCases) {
    const sky::SkyBakeParams none = params(0, 0);
    const sky::PreethamSky model(none);
    const sky::CloudLighting clear = sky::makeCloudLighting(none, model);
    const sky::Vec3d up = {0.3, 0.2, std::sqrt(1 - 0.13)};
    float rgb[3] = {1.5f, 2.5f, 3.5f};
    clear.field.composite(clear, up, 0.01, 0.5, rgb, 1.0);
    EXPECT_EQ(rgb[0], 1.5f);  // no cumulus, no cirrus: the clear sky unchanged
    EXPECT_EQ(rgb[2], 3.5f);

    // Cirrus alone changes some directions, and a view below the horizon never.
    const sky::SkyBakeParams thin = params(0, 1);
    const sky::CloudLighting cirrus = sky::makeCloudLighting(thin, model);
    int changed = 0;
    for (int i = 0; i < 64; ++i) {
        const double a = i * 0.1;
        const sky::Vec3d d = {0.6 * std::cos(a), 0.6 * std::sin(a), 0.8};
        float c[3] = {1, 1, 1};
        cirrus.field.composite(cirrus, d, 0.01, 0.5, c, 1.0);
        changed += c[0] != 1.0f;
    }
    EXPECT_GT(changed, 0);
    const sky::SkyBakeParams thick = params(0.9f, 1);
    const sky::CloudLighting heavy = sky::makeCloudLighting(thick, model);
    float below[3] = {1, 2, 3};
    heavy.field.composite(heavy, {0.6, 0, -0.8}, 0.01, 0.5, below, 1.0);
    EXPECT_EQ(below[1], 2.0f);
    EXPECT_EQ(heavy.field.sunTransmittance({0.6, 0, -0.8}, 2.5), 1.0);

    // Near the horizon the haze hides a high slab in thick air: no march below H = 0.002.
    float horizon[3] = {1, 1, 1};
    sky::SkyBakeParams heavyNoCirrus = thick;
    heavyNoCirrus.cirrus = 0;
    heavyNoCirrus.height = 20000;
    heavyNoCirrus.turbidity = 10;
    const sky::CloudLighting slab = sky::makeCloudLighting(heavyNoCirrus, model);
    slab.field.composite(slab, {std::sqrt(1 - 1e-6), 0, 1e-3}, 0.01, 0.5, horizon, 1.0);
    EXPECT_EQ(horizon[0], 1.0f);

    // Heavy clouds darken the sun and are deterministic.
    const double t = heavy.field.sunTransmittance(heavy.sunDir, 2.5);
    EXPECT_LT(heavy.transmittance, 1.0);
    EXPECT_EQ(t, sky::makeCloudLighting(thick, model).field.sunTransmittance(heavy.sunDir, 2.5));
    float first[3] = {1, 1, 1}, second[3] = {1, 1, 1};
    heavy.field.composite(heavy, up, 0.002, 0.25, first, 1.5);
    sky::makeCloudLighting(thick, model).field.composite(heavy, up, 0.002, 0.25, second, 1.5);
    EXPECT_EQ(std::memcmp(first, second, sizeof(first)), 0);
}

TEST(CloudModel, LightingOfTheClouds) {
    const sky::SkyBakeParams p = params(0.6f, 0);
    const sky::PreethamSky model(p);
    const sky::CloudLighting l = sky::makeCloudLighting(p, model);
    const sky::Vec3d e = sky::clearSkyIrradiance(model, p.skyRotation);
    for (int c = 0; c < 3; ++c) {
        EXPECT_DOUBLE_EQ(l.ambient[c], e[c] / std::numbers::pi);
        EXPECT_DOUBLE_EQ(l.disc[c], p.sunDiscColor[c]);
        EXPECT_DOUBLE_EQ(l.ground[c], (l.sunSine * l.disc[c] * l.transmittance + 0.6 * e[c]) * p.groundAlbedo / std::numbers::pi);
    }
    EXPECT_DOUBLE_EQ(l.sunSine, std::sin(35 * std::numbers::pi / 180));
    // Without "clouds shadow the sun" the sun is not dimmed.
    sky::SkyBakeParams noShadow = p;
    noShadow.shadowsSun = false;
    EXPECT_EQ(sky::makeCloudLighting(noShadow, model).transmittance, 1.0);
}
