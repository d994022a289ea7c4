// The environment update: the bake key, the six-entry cache, mode 0, background bakes during
// scene-state blends, clouds, and the bake log line.
#include "renderer/sky/environment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "app/records/lighting_settings.h"
#include "kernels/sky/sky_layout.h"
#include "renderer/sky/alias.h"
#include "renderer/sky/bake.h"
#include "renderer/sky/constant_environment.h"
#include "renderer/sky_fixture.h"

namespace {

using namespace lighting::word;
using sky_test::Gate;
using sky_test::LogLines;

LightingSettings colourSky(float red) {
    LightingSettings s;
    s[skyMode] = 2;
    s[skyColorRed] = red;
    return s;
}

LightingSettings clearSky(float elevation) {
    LightingSettings s;
    s[skyMode] = 1;
    s[physicalSunSky] = 1;
    s[sunElevation] = elevation;
    return s;
}

// Clouds of cirrus alone: the cloud path runs, cheaply.
LightingSettings cirrusSky() {
    LightingSettings s = clearSky(40);
    s[cloudsEnabled] = 1;
    s[cloudCoverage] = 0;
    s[cloudCirrus] = 0.6f;
    return s;
}

// The environment update with the CPU cloud bake (the GPU bake's tests are cloud_gpu_test
// and cloud_device_bake_test).
class SkyEnvironment : public sky_test::SkyTest {
protected:
    void SetUp() override {
        SkyTest::SetUp();
        withoutCloudKernels();
    }
};

}  // namespace

TEST(SkyKey, HoldsTheWordsOfEachMode) {
    LightingSettings s;
    s[skyMode] = 0;
    s[environmentRotation] = 90;
    EXPECT_TRUE(sky::sameSkyKey(sky::makeSkyKey(s), sky::SkyKey{}));  // mode 0: all zero

    s = colourSky(0.25f);
    const sky::SkyKey colour = sky::makeSkyKey(s);
    EXPECT_EQ(colour[0], 2.0f);
    EXPECT_EQ(colour[1], 0.25f);
    EXPECT_EQ(colour[4], 0.0f);

    s = cirrusSky();
    s[cloudWindSpeed] = 2;
    s[cloudTime] = 3;
    const sky::SkyKey cloudy = sky::makeSkyKey(s);
    EXPECT_EQ(cloudy[0], 1.0f);
    EXPECT_EQ(cloudy[7], 1.0f);
    EXPECT_EQ(cloudy[8], s[temperature]);
    EXPECT_EQ(cloudy[10], 1.0f);
    EXPECT_EQ(cloudy[18], 0.6f);
    EXPECT_EQ(cloudy[20], 6.0f);  // speed x time
    EXPECT_EQ(cloudy[23], s[cloudShadows]);

    // Not physical and no clouds: no temperature, no model.
    LightingSettings plain;
    plain[skyMode] = 1;
    EXPECT_EQ(sky::makeSkyKey(plain)[8], 0.0f);
    EXPECT_EQ(sky::makeSkyKey(plain)[9], 0.0f);

    // A NaN word never matches, not even itself.
    s[sunAzimuth] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(sky::sameSkyKey(sky::makeSkyKey(s), sky::makeSkyKey(s)));
}

TEST(SkyKey, EveryPhysicalSkyModelHasItsOwnKey) {
    // Models 0 and 5 bake with different tables; a switch between them must rebake.
    LightingSettings s = clearSky(30);
    std::vector<sky::SkyKey> keys;
    for (int model = 0; model <= 5; ++model) {
        s[skyModel] = static_cast<float>(model);
        keys.push_back(sky::makeSkyKey(s));
    }
    for (std::size_t a = 0; a < keys.size(); ++a)
        for (std::size_t b = a + 1; b < keys.size(); ++b) EXPECT_FALSE(sky::sameSkyKey(keys[a], keys[b])) << a << " " << b;
}

TEST_F(SkyEnvironment, BakesOnceAndLogsEachBake) {
    LogLines log;
    update(clearSky(30));
    EXPECT_TRUE(state.skyChanged);
    EXPECT_FALSE(state.skyFromCache);
    EXPECT_EQ(uploads, 2);
    EXPECT_EQ(uploadedBytes[0], sky_layout::kEnvironmentBytes);
    EXPECT_EQ(uploadedBytes[1], sky_layout::kAliasBytes);
    EXPECT_EQ(state.environmentSampling, 1);
    EXPECT_EQ(environmentChanges, 1);
    // The same settings again: one key comparison, nothing else.
    state.skyChanged = false;
    update(clearSky(30));
    EXPECT_FALSE(state.skyChanged);
    EXPECT_EQ(uploads, 2);

    update(colourSky(0.3f));
    const auto bakes = log.starting("SKY BAKE ");
    ASSERT_EQ(bakes.size(), 2u);
    EXPECT_EQ(bakes[0].rfind("SKY BAKE mode=1 cpu_ms=", 0), 0u) << bakes[0];
    EXPECT_EQ(bakes[1].rfind("SKY BAKE mode=2 cpu_ms=", 0), 0u) << bakes[1];
}

TEST_F(SkyEnvironment, CloudyBakeFallsBackToTheCpuOnceAndSaysSo) {
    LogLines log;
    update(cirrusSky());
    // A folder without the cloud kernels: the GPU bake says so once and stays off.
    const auto unavailable = log.starting("CLOUD GPU unavailable");
    ASSERT_EQ(unavailable.size(), 1u);
    EXPECT_EQ(unavailable[0], "CLOUD GPU unavailable (missing sky-clouds-noise-base.dxil): CPU cloud bake");
    EXPECT_TRUE(state.gpu.unavailable);
    const auto bakes = log.starting("SKY BAKE ");
    ASSERT_EQ(bakes.size(), 1u);
    EXPECT_EQ(bakes[0].rfind("SKY BAKE mode=1 clouds=1 cpu_ms=", 0), 0u) << bakes[0];
    // The ground colour of the cloudy bake is what the backdrop bakes with.
    EXPECT_GT(state.skyGroundColor[1], 0.0f);
    LightingSettings other = cirrusSky();
    other[cloudCirrus] = 0.7f;
    update(other);
    EXPECT_EQ(log.starting("CLOUD GPU unavailable").size(), 1u);
}

TEST_F(SkyEnvironment, CacheKeepsTheLastSixEnvironmentsMostRecentFirst) {
    LogLines log;
    std::vector<sky::BufferRef> tables;
    for (int i = 0; i < 6; ++i) {
        update(colourSky(0.1f * (i + 1)));
        tables.push_back(state.environmentTable);
    }
    ASSERT_EQ(state.skyCache.size(), 6u);
    const std::size_t bakes = log.starting("SKY BAKE").size();
    const int uploadsBefore = uploads;

    // Back to the second: no bake, the same buffers, and the entry moves to the front.
    state.skyChanged = state.skyFromCache = false;
    update(colourSky(0.2f));
    EXPECT_TRUE(state.skyChanged);
    EXPECT_TRUE(state.skyFromCache);
    EXPECT_EQ(state.environmentTable.get(), tables[1].get());
    EXPECT_EQ(uploads, uploadsBefore);
    EXPECT_EQ(log.starting("SKY BAKE").size(), bakes);
    EXPECT_EQ(state.skyCache.front().table.get(), tables[1].get());
    EXPECT_EQ(state.skyCache.back().table.get(), tables[0].get());

    // A seventh distinct environment pushes out the least recently used (the first).
    update(colourSky(0.9f));
    ASSERT_EQ(state.skyCache.size(), 6u);
    for (const sky::SkyCacheEntry& e : state.skyCache) EXPECT_NE(e.table.get(), tables[0].get());
    update(colourSky(0.1f));
    EXPECT_EQ(log.starting("SKY BAKE").size(), bakes + 2);
}

TEST_F(SkyEnvironment, ACacheHitRestoresItsGroundColour) {
    update(cirrusSky());
    const sky::Rgb first = state.skyGroundColor;
    LightingSettings brighter = cirrusSky();
    brighter[sunElevation] = 70;
    update(brighter);
    ASSERT_NE(state.skyGroundColor, first);
    update(cirrusSky());
    EXPECT_TRUE(state.skyFromCache);
    EXPECT_EQ(state.skyGroundColor, first);
    EXPECT_FALSE(state.cloudBackdropValid);  // a new backdrop is baked for it
}

TEST_F(SkyEnvironment, ModeZeroUploadsTheLoadedMapOnlyWhenTheModeOrTheMapChanges) {
    LightingSettings s;  // mode 0
    update(s);  // the key is all zero, as is the state's first key: nothing to do
    EXPECT_EQ(uploads, 0);
    sky::replaceEnvironmentMap(state, std::vector<float>(64, 0.5f), std::vector<std::uint32_t>(64, 7), 1);
    update(s);
    EXPECT_EQ(uploads, 2);
    EXPECT_EQ(uploadedBytes[0], 256u);
    EXPECT_EQ(state.environmentSampling, 1);
    s[environmentRotation] = 45;
    s[environmentIntensity] = 3;
    update(s);
    EXPECT_EQ(uploads, 2);
    // Another mode and back: the map comes back from the cache.
    update(colourSky(0.4f));
    const int afterColour = uploads;
    update(s);
    EXPECT_EQ(uploads, afterColour);
    EXPECT_TRUE(state.skyFromCache);
}

TEST_F(SkyEnvironment, TheScenesMapIsTheFirstCacheEntry) {
    sky::installSceneEnvironment(state, gpu, std::vector<float>(16, 2.0f), std::vector<std::uint32_t>(16, 3), 1);
    EXPECT_EQ(uploads, 2);
    ASSERT_EQ(state.skyCache.size(), 1u);
    const sky::BufferRef map = state.environmentTable;
    LightingSettings s;  // mode 0: the first frame has nothing to do
    update(s);
    EXPECT_EQ(uploads, 2);
    EXPECT_FALSE(state.skyChanged);
    // A sky and back: the map comes from the cache without an upload.
    update(colourSky(0.5f));
    const int afterColour = uploads;
    update(s);
    EXPECT_EQ(uploads, afterColour);
    EXPECT_EQ(state.environmentTable.get(), map.get());
    EXPECT_EQ(state.environmentSampling, 1);
}

TEST_F(SkyEnvironment, StillCloudsKeepTheirKeyWhileTimePasses) {
    LightingSettings s = cirrusSky();
    s[cloudWindSpeed] = 0;
    update(s);
    const int after = uploads;
    s[cloudTime] = 120;
    update(s);
    EXPECT_EQ(uploads, after);
    s[cloudWindSpeed] = 5;
    update(s);
    EXPECT_GT(uploads, after);
}

TEST_F(SkyEnvironment, BlendBakesInTheBackgroundAndInstallsItsOwnKey) {
    LogLines log;
    Gate gate;
    const sky::SkyWork real = sky::defaultSkyWork();
    work.transientBake = [&](const sky::SkyBakeParams& p) {
        gate.future.wait();
        return real.transientBake(p);
    };
    state.transientEnvironment = true;

    update(clearSky(20));
    ASSERT_TRUE(state.transientSkyJob);
    const sky::TransientSkyJob* first = state.transientSkyJob.get();
    EXPECT_EQ(uploads, 0);  // the frame never waits
    // The settings move on while the job runs: no second job.
    update(clearSky(25));
    EXPECT_EQ(state.transientSkyJob.get(), first);
    EXPECT_EQ(uploads, 0);
    gate.open();
    state.transientSkyJob->result.wait();
    // The result installs the key it was started for, not the current one ...
    update(clearSky(25));
    EXPECT_TRUE(state.skyChanged);
    EXPECT_EQ(uploads, 2);
    EXPECT_TRUE(sky::sameSkyKey(state.skyKey, sky::makeSkyKey(clearSky(20))));
    // ... and the same update starts the next job for the current key.
    ASSERT_TRUE(state.transientSkyJob);
    EXPECT_TRUE(sky::sameSkyKey(state.transientSkyJob->key, sky::makeSkyKey(clearSky(25))));
    state.transientSkyJob->result.wait();
    update(clearSky(25));
    EXPECT_TRUE(sky::sameSkyKey(state.skyKey, sky::makeSkyKey(clearSky(25))));
    EXPECT_FALSE(state.transientSkyJob);
    EXPECT_TRUE(state.skyCache.empty());  // nothing of a blend enters the cache
    EXPECT_TRUE(log.starting("SKY BAKE").empty());
}

TEST_F(SkyEnvironment, BlendJobFailureReachesTheFrame) {
    work.transientBake = [](const sky::SkyBakeParams&) -> sky::TableAndAlias { throw std::bad_alloc(); };
    state.transientEnvironment = true;
    update(clearSky(20));
    state.transientSkyJob->result.wait();
    EXPECT_THROW(update(clearSky(20)), std::bad_alloc);
}

TEST_F(SkyEnvironment, CloudsOffWaitsForTheBackdropJobAndWritesANullView) {
    Gate gate;
    std::atomic<bool> finished{false};
    work.backdropWidth = 32;
    work.backdropBake = [&](const sky::SkyBakeParams&, std::uint32_t width, const sky::Rgb&) {
        gate.future.wait();
        std::vector<std::uint32_t> words(std::size_t(width) * sky_layout::backdropRows(width), 0x12345u);
        finished = true;
        return words;
    };
    update(cirrusSky());
    ASSERT_TRUE(state.cloudBackdropJob);  // started, held back by the gate
    EXPECT_FALSE(state.cloudBackdropValid);
    gate.open();
    update(clearSky(40));
    EXPECT_TRUE(finished.load());
    EXPECT_FALSE(state.cloudBackdropJob);
    EXPECT_FALSE(state.cloudBackdrop);
    EXPECT_FALSE(state.cloudBackdropValid);
    const SgpuView& backdrop = view(sky_layout::kBackdropSlot);
    EXPECT_TRUE(backdrop.kind == SGPU_VIEW_NULL || backdrop.data == nullptr);
}

TEST_F(SkyEnvironment, ConstantFlagsFollowTheEnvironmentTheyDescribe) {
    constexpr std::uint32_t kBoth = sky_layout::kFrameEnvironmentOneColour | sky_layout::kFrameEnvironmentOneDensity;
    update(colourSky(0.3f));
    EXPECT_EQ(state.environmentConstant, kBoth);  // a plain colour bakes one colour, one density
    update(clearSky(30));
    EXPECT_EQ(state.environmentConstant, 0u);
    update(colourSky(0.3f));  // from the cache, with its flags
    EXPECT_TRUE(state.skyFromCache);
    EXPECT_EQ(state.environmentConstant, kBoth);

    // A loaded map of one colour whose table was not sampled, then one texel apart, then none.
    LightingSettings mapMode;
    std::vector<float> map(sky_layout::kEnvironmentFloats, 0.5f);
    sky::replaceEnvironmentMap(state, map, {}, 0);
    update(mapMode);
    EXPECT_EQ(state.environmentConstant, sky_layout::kFrameEnvironmentOneColour);
    map[4 * 1000 + 2] = 0.25f;  // one blue value apart
    const sky::AliasWords alias = sky::buildEnvironmentAliasTable(map);
    sky::replaceEnvironmentMap(state, map, {alias.begin(), alias.end()}, 1);
    update(mapMode);
    EXPECT_EQ(state.environmentConstant, 0u);
    update(colourSky(0.3f));
    sky::replaceEnvironmentMap(state, {}, {}, 0);
    update(mapMode);
    EXPECT_EQ(state.environmentConstant, 0u);
}

TEST(ConstantEnvironmentFlags, LookAtTheBitsTheKernelsRead) {
    std::vector<float> table(sky_layout::kEnvironmentFloats, 1.0f);
    const sky::AliasWords alias = sky::buildEnvironmentAliasTable(table);
    constexpr std::uint32_t kBoth = sky_layout::kFrameEnvironmentOneColour | sky_layout::kFrameEnvironmentOneDensity;
    EXPECT_EQ(sky::constantEnvironmentFlags(table, alias), kBoth);
    EXPECT_EQ(sky::constantEnvironmentFlags(table, {}), sky_layout::kFrameEnvironmentOneColour);
    EXPECT_EQ(sky::constantEnvironmentFlags({}, alias), 0u);

    table[4 * 7 + 3] = 0.0f;  // alpha is not read
    EXPECT_EQ(sky::constantEnvironmentFlags(table, alias), kBoth);
    table[4 * 524287] = -0.0f;  // the last texel's red: the same value, other bits
    EXPECT_EQ(sky::constantEnvironmentFlags(table, alias), sky_layout::kFrameEnvironmentOneDensity);
    sky::AliasWords other = alias;
    float pdf;
    std::memcpy(&pdf, &other[4 * 300000 + 2], 4);
    pdf = std::nextafter(pdf, 1.0f);
    std::memcpy(&other[4 * 300000 + 2], &pdf, 4);
    EXPECT_EQ(sky::constantEnvironmentFlags(table, other), 0u);
}

TEST(ConstantEnvironmentFlags, ASkyOfOneColourIsLeftToTheScatteredRays) {
    // Whatever its alias table holds (a map not sampled has none): one colour is enough.
    constexpr std::uint32_t kColour = sky_layout::kFrameEnvironmentOneColour, kDensity = sky_layout::kFrameEnvironmentOneDensity;
    constexpr std::uint32_t kLeft = sky_layout::kFrameEnvironmentToScatter;
    EXPECT_EQ(sky::environmentKernelFlags(kColour | kDensity), kColour | kDensity | kLeft);
    EXPECT_EQ(sky::environmentKernelFlags(kColour), kColour | kLeft);
    EXPECT_EQ(sky::environmentKernelFlags(kDensity), kDensity);
    EXPECT_EQ(sky::environmentKernelFlags(0), 0u);
}
