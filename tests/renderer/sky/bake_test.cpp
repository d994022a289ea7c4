// Environment table bakes: layout, ground colour, the irradiance loop, thread-count
// independence, and the uniform sky colour.
#include "renderer/sky/bake.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>

#include "app/records/lighting_settings.h"
#include "kernels/sky/sky_layout.h"
#include "renderer/sky/preetham.h"

namespace {

using namespace lighting::word;

// The tests below repeat the elevation of 35 and the rotation of 30 degrees as literals, so change
// them together.
sky::SkyBakeParams clearSky() {
    LightingSettings s;
    s[skyMode] = 1;
    s[physicalSunSky] = 1;
    s[sunElevation] = 35;
    s[sunAzimuth] = 120;
    s[environmentRotation] = 30;
    return sky::makeSkyBakeParams(s, 1);
}

// Clouds of cirrus alone: every sky texel goes through the cloud composite, cheaply.
sky::SkyBakeParams cirrusSky() {
    LightingSettings s;
    s[skyMode] = 1;
    s[physicalSunSky] = 1;
    s[cloudsEnabled] = 1;
    s[cloudCoverage] = 0.0f;
    s[cloudCirrus] = 0.8f;
    s[sunElevation] = 30;
    return sky::makeSkyBakeParams(s, 1);
}

// Runs fn with at most `threads` threads for the parallel loops inside it and hands back its
// result.
template <typename Fn>
auto inArena(int threads, Fn fn) {
    tbb::task_arena arena(threads);
    return arena.execute(fn);
}

}  // namespace

TEST(SkyBake, IrradianceLoopGivesPiTimesAConstantSky) {
    // A constant radiance L over the hemisphere gives irradiance pi x L, so 0.25 must give about
    // 0.785. Three different channel values would show a mix-up between channels.
    const sky::Vec3d e = sky::constantSkyIrradiance({1.0f, 0.25f, 3.0f});
    EXPECT_NEAR(e[0], std::numbers::pi, std::numbers::pi * 1e-5);
    EXPECT_NEAR(e[1], 0.25 * std::numbers::pi, std::numbers::pi * 1e-5);
    EXPECT_NEAR(e[2], 3.0 * std::numbers::pi, 3 * std::numbers::pi * 1e-5);
    // The texels' solid angles cover the sphere.
    double total = 0;
    // Every texel in a row has the same solid angle, so one value per row times 1024 columns is
    // enough; the 512 rows must add up to 4 pi.
    for (std::uint32_t r = 0; r < 512; ++r) total += sky::environmentRowSolidAngle(r) * 1024;
    EXPECT_NEAR(total, 4 * std::numbers::pi, 1e-9);
}

TEST(SkyBake, ClearSkyFillsSkyRowsWithTheModelAndGroundRowsWithOneColour) {
    const sky::SkyBakeParams p = clearSky();
    const std::vector<float> table = sky::bakeSkyTable(p);
    ASSERT_EQ(table.size(), sky_layout::kEnvironmentFloats);
    const sky::PreethamSky model(p);
    const double rotation = 30 * std::numbers::pi / 180;
    // The first row, a middle one and row 255, the last above the horizon. The direction must
    // still point upwards there, as the model is only compared for the sky.
    for (auto [r, c] : {std::pair{0u, 0u}, {100u, 517u}, {255u, 1023u}}) {
        const sky::Vec3d d = sky::environmentDirection(r, c, rotation);
        ASSERT_GT(d[2], 0);
        const sky::Rgb l = model.radiance(d[0], d[1], d[2]);
        // Exact equality holds because the table stores the model's radiance unchanged for the
        // same direction.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(table[(r * 1024 + c) * 4 + k], l[k]);
        EXPECT_EQ(table[(r * 1024 + c) * 4 + 3], 1.0f);
    }
    // Texel (row 0, column 0) lies at azimuth -pi + half a column minus the rotation.
    const sky::Vec3d first = sky::environmentDirection(0, 0, rotation);
    // The azimuth is about -180 + 0.18 - 30 = -209.8 degrees. atan2 returns values within -180 to
    // 180, so a full turn is added to compare with 150.2.
    EXPECT_NEAR(std::atan2(first[1], first[0]), -std::numbers::pi + std::numbers::pi / 1024 - rotation + 2 * std::numbers::pi, 1e-9);
    // Ground: (sin(sun) * disc + E) * albedo / pi in every ground texel.
    const sky::Vec3d e = sky::clearSkyIrradiance(model, p.skyRotation);
    // The sine of the elevation scales the sun's disc to what falls on level ground.
    const double s = std::sin(35 * std::numbers::pi / 180);
    for (int k = 0; k < 3; ++k) {
        // Worked out in double and rounded to float once at the end; rounding earlier could break
        // the exact comparison.
        const float g = static_cast<float>((s * p.sunDiscColor[k] + e[k]) * p.groundAlbedo / std::numbers::pi);
        // The first and the last ground texel stand for the whole lower half.
        EXPECT_EQ(table[256 * 1024 * 4 + k], g);
        EXPECT_EQ(table[(511 * 1024 + 1023) * 4 + k], g);
    }
    EXPECT_EQ(table[256 * 1024 * 4 + 3], 1.0f);
    EXPECT_EQ(table[(511 * 1024 + 1023) * 4 + 3], 1.0f);
}

TEST(SkyBake, ColourModeFillsEveryTexelGroundIncluded) {
    sky::SkyBakeParams p;
    // Filled in by hand, without the settings conversion, so only the bake itself is under test.
    p.mode = 2;
    p.skyColor = {0.25f, 0.5f, 0.75f};
    const std::vector<float> table = sky::bakeSkyTable(p);
    ASSERT_EQ(table.size(), sky_layout::kEnvironmentFloats);
    for (std::size_t i = 0; i < table.size(); i += 4)
        ASSERT_TRUE(table[i] == 0.25f && table[i + 1] == 0.5f && table[i + 2] == 0.75f && table[i + 3] == 1.0f) << "texel " << i / 4;
}

TEST(SkyBake, NonPhysicalGroundUsesTheWhiteSunTimesItsIntensity) {
    sky::SkyBakeParams p = clearSky();
    LightingSettings s;
    s[skyMode] = 1;
    s[sunIntensity] = 2;
    p = sky::makeSkyBakeParams(s, 1);
    // physicalSunSky is never set here. This check guards the premise that its default selects the
    // non-physical sun.
    ASSERT_FALSE(p.physical);
    const std::vector<float> table = sky::bakeSkyTable(p);
    const sky::PreethamSky model(p);
    const sky::Vec3d e = sky::clearSkyIrradiance(model, p.skyRotation);
    // The elevation is the settings' default, so it is read back from the parameters instead of
    // being repeated.
    const double sine = std::sin(p.sunElevation * std::numbers::pi / 180);
    // At intensity 2 the sun contributes 7.6, 6.9 and 5.9 before the sine is applied.
    const double white[3] = {3.8, 3.45, 2.95};
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(table[300 * 1024 * 4 + k], static_cast<float>((sine * 2 * white[k] + e[k]) * p.groundAlbedo / std::numbers::pi));
}

// Takes the colour through the settings record, so the mapping of its three words to channels is
// covered as well as the fill.
TEST(SkyBake, SkyColourModeFillsEveryTexel) {
    LightingSettings s;
    s[skyMode] = 2;
    s[skyColorRed] = 0.1f;
    s[skyColorGreen] = 0.2f;
    s[skyColorBlue] = 0.3f;
    const std::vector<float> table = sky::bakeSkyTable(sky::makeSkyBakeParams(s, 2));
    for (std::size_t i = 0; i < table.size(); i += 4) {
        ASSERT_EQ(table[i], 0.1f);
        ASSERT_EQ(table[i + 1], 0.2f);
        ASSERT_EQ(table[i + 2], 0.3f);
        ASSERT_EQ(table[i + 3], 1.0f);
    }
}

TEST(SkyBake, BakesAreBitwiseEqualOnOneAndEightThreads) {
    const sky::SkyBakeParams clear = clearSky();
    const std::vector<float> a = inArena(1, [&] { return sky::bakeSkyTable(clear); });
    const std::vector<float> b = inArena(8, [&] { return sky::bakeSkyTable(clear); });
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0);

    // The cloud path also returns its ground colour through a pointer, so that is compared between
    // thread counts along with the table.
    const sky::SkyBakeParams cloudy = cirrusSky();
    const sky::PreethamSky model(cloudy);
    sky::Rgb groundA{}, groundB{};
    const std::vector<float> c = inArena(8, [&] { return sky::bakeSkyTableWithClouds(cloudy, model, &groundB); });
    const std::vector<float> d = inArena(1, [&] { return sky::bakeSkyTableWithClouds(cloudy, model, &groundA); });
    EXPECT_EQ(std::memcmp(c.data(), d.data(), c.size() * 4), 0);
    EXPECT_EQ(groundA, groundB);
    // The cirrus changed the sky somewhere, and the ground rows hold the ground colour.
    sky::SkyBakeParams clearOfClouds = cloudy;
    // Only the cloud switch differs, so any change in the table comes from the clouds.
    clearOfClouds.clouds = false;
    const std::vector<float> plain = sky::bakeSkyTable(clearOfClouds);
    std::size_t changed = 0;
    // Counts single floats over the 256 sky rows, about a million in all, so the limit below asks
    // for roughly one in a hundred. It keeps the thread comparison from passing on a sky without
    // clouds.
    for (std::size_t i = 0; i < 256 * 1024 * 4; ++i) changed += c[i] != plain[i];
    EXPECT_GT(changed, 10000u);
    EXPECT_EQ(c[(300 * 1024 + 7) * 4 + 1], groundA[1]);
    EXPECT_EQ(c[(511 * 1024 + 1023) * 4 + 2], groundA[2]);
}
