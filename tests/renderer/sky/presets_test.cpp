// The built-in lighting presets: name lookup, shadow code packing and what applying one
// writes, with and without the geolocation and the caller's preset memory.
#include "renderer/sky/presets.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/records/lighting_settings.h"
#include "app/records/view_look.h"
#include "renderer/sky/solar.h"
#include "renderer/sky/sun.h"

namespace {

using namespace lighting::word;

const sky::BuiltinLightingPreset& preset(const char* name) {
    const int i = sky::lightingPresetIndex(name);
    EXPECT_GE(i, 0) << name;
    return sky::kBuiltinLightingPresets[static_cast<std::size_t>(i)];
}

}  // namespace

TEST(LightingPresets, LookUpNamesWithoutRegardToCase) {
    struct Case {
        const char* name;
        int index;
    } cases[] = {{"Sunrise", 0}, {"noon", 2}, {"NOON", 2}, {"Golden Hour", 4}, {"golden-hour", -1},
                 {"Sunset", 5},  {"Blue hour", 6}, {"Overcast", 8}, {"cloudy", 9}, {"", -1}, {"Noon ", -1}};
    for (const Case& c : cases) EXPECT_EQ(sky::lightingPresetIndex(c.name), c.index) << c.name;
}

TEST(LightingPresets, PackTheCloudShadowCode) {
    struct Case {
        std::uint32_t mode;
        float strength;
        float code;
    } cases[] = {{1, 0.25f, 61}, {1, 0.0f, 81}, {1, 1.0f, 1}, {3, 0.15f, 71}, {3, 0.55f, 39},
                 {1, 0.8f, 17},  {7, 2.0f, 3},  {1, -1.0f, 81}, {2, 0.975f, 2}};  // 0.5 steps round away from zero
    for (const Case& c : cases) EXPECT_EQ(sky::packModeCode(c.mode, c.strength), c.code) << c.mode << " " << c.strength;
    // And the settings record decodes what it packs.
    const lighting::CloudShadows s = lighting::decodeCloudShadows(sky::packModeCode(3, 0.15f));
    EXPECT_TRUE(s.shadowSun);
    EXPECT_TRUE(s.coverSun);
    EXPECT_NEAR(s.factor(), 0.15f, 1e-6);
}

TEST(LightingPresets, ApplyWithoutGeolocationPlacesTheSunFromThePresetAngles) {
    for (const sky::BuiltinLightingPreset& p : sky::kBuiltinLightingPresets) {
        LightingSettings s;
        s[exposure] = 1.25f;
        s[cloudsEnabled] = 0.0f;
        SunLocation place;
        place.northOffset = 10.0f;
        sky::applyLightingPreset(p, s, place);
        EXPECT_EQ(s[exposure], 1.25f) << p.name;  // never changed
        EXPECT_EQ(s[physicalSunSky], 1.0f);
        EXPECT_EQ(s[skyMode], static_cast<float>(p.mode));
        EXPECT_EQ(s[sunElevation], p.elevation) << p.name;
        EXPECT_EQ(s[sunAzimuth], std::fmod(90.0f - (p.azimuth + 10.0f) + 720.0f, 360.0f)) << p.name;
        EXPECT_EQ(s[sunIntensity], p.sunIntensity);
        EXPECT_EQ(s[temperature], p.sunTemperature);
        EXPECT_EQ(s[skyTurbidity], p.turbidity);
        EXPECT_EQ(s[environmentIntensity], p.skyIntensity);
        EXPECT_EQ(s[whiteBalanceEnabled], p.whiteBalance ? 1.0f : 0.0f);
        if (p.whiteBalance) { EXPECT_EQ(s[whiteBalanceTemperature], p.whiteBalanceTemperature); }
        // Only the heavy presets switch clouds on; Night switches them off.
        EXPECT_EQ(s[cloudsEnabled], p.clouds && p.coverage >= 0.5f ? 1.0f : 0.0f) << p.name;
        if (p.clouds) {
            EXPECT_EQ(s[cloudCoverage], p.coverage);
            EXPECT_EQ(s[cloudAltitude], p.height);
            EXPECT_EQ(s[cloudThickness], p.thickness);
            EXPECT_EQ(s[cloudShadows], sky::packModeCode(static_cast<std::uint32_t>(p.shadowMode), p.shadowStrength));
        }
        if (p.mode == 2) { EXPECT_EQ(s[skyColorBlue], p.skyColor[2]); }
        EXPECT_FALSE(place.geolocation);
    }
}

TEST(LightingPresets, ApplyWithGeolocationPicksTheHourOfThePresetElevation) {
    LightingSettings s;
    SunLocation place;
    place.geolocation = true;
    sky::applyLightingPreset(preset("Golden hour"), s, place);
    EXPECT_TRUE(place.geolocation);
    EXPECT_GT(place.hour, 12.0f);  // afternoon side
    EXPECT_EQ(place.hour, sky::hourForSunElevation(place, 9.0f, true));
    const sky::SolarAngles a = sky::solarPosition(sky::solarQueryFor(place));
    EXPECT_EQ(s[sunElevation], static_cast<float>(std::clamp(a.elevation, 1.0, 89.0)));
    EXPECT_EQ(s[sunAzimuth], static_cast<float>(a.sceneAzimuth));
    EXPECT_NEAR(s[sunElevation], 9.0f, 0.25f);

    // The preset's elevation above the day's highest sun: noon, and the elevation clamped to 89.
    SunLocation equator;
    equator.geolocation = true;
    equator.latitude = 0;
    equator.longitude = 0;
    equator.timeZone = 0;
    equator.month = 3;
    equator.day = 20;
    LightingSettings n;
    sky::BuiltinLightingPreset high = preset("Noon");
    high.elevation = 95;
    sky::applyLightingPreset(high, n, equator);
    EXPECT_LE(n[sunElevation], 89.0f);
    EXPECT_GT(n[sunElevation], 85.0f);
}

TEST(LightingPresets, DaylightBalanceShiftsOnlyWhenThePhysicalSkyIsSwitchedOn) {
    LightingSettings off;
    off[daylightBalance] = 0.5f;
    const float ev = sky::sunExposureOffsetEv(off[sunIntensity], off[sunElevation], off[skyTurbidity], off[temperature]);
    ASSERT_NE(ev, 0.0f);
    SunLocation place;
    sky::applyLightingPreset(preset("Noon"), off, place);
    EXPECT_EQ(off[daylightBalance], std::clamp(0.5f - ev, -16.0f, 8.0f));

    // A settings block without sun counts as intensity 1.
    LightingSettings dark;
    dark[sunIntensity] = 0.0f;
    const float unit = sky::sunExposureOffsetEv(1.0f, dark[sunElevation], dark[skyTurbidity], dark[temperature]);
    sky::applyLightingPreset(preset("Noon"), dark, place);
    EXPECT_EQ(dark[daylightBalance], std::clamp(0.0f - unit, -16.0f, 8.0f));

    LightingSettings on;
    on[physicalSunSky] = 1.0f;
    on[daylightBalance] = 0.5f;
    sky::applyLightingPreset(preset("Sunset"), on, place);
    EXPECT_EQ(on[daylightBalance], 0.5f);
}

TEST(LightingPresets, MemoryBringsBackTheUsersCloudsAndGeolocation) {
    LightingSettings s;
    s[cloudsEnabled] = 0.0f;
    SunLocation place;
    place.geolocation = true;
    sky::PresetMemory memory;

    // Overcast switches clouds on; the user's own "off" is remembered.
    sky::applyLightingPreset(preset("Overcast"), s, place, &memory);
    EXPECT_EQ(s[cloudsEnabled], 1.0f);
    EXPECT_TRUE(place.geolocation);
    // A light-cloud preset sets the cloud words but gives back the user's switch.
    sky::applyLightingPreset(preset("Morning"), s, place, &memory);
    EXPECT_EQ(s[cloudsEnabled], 0.0f);
    EXPECT_EQ(s[cloudCoverage], 0.25f);
    // Night: clouds off and geolocation off (sky colour mode places no sun) ...
    sky::applyLightingPreset(preset("Night"), s, place, &memory);
    EXPECT_EQ(s[cloudsEnabled], 0.0f);
    EXPECT_FALSE(place.geolocation);
    EXPECT_EQ(s[skyColorGreen], 0.0013f);
    // ... and the next preset brings the user's geolocation back.
    sky::applyLightingPreset(preset("Noon"), s, place, &memory);
    EXPECT_TRUE(place.geolocation);

    // A switch the user changed in between is kept as the user's own.
    s[cloudsEnabled] = 1.0f;
    sky::applyLightingPreset(preset("Sunrise"), s, place, &memory);
    EXPECT_EQ(s[cloudsEnabled], 1.0f);
    EXPECT_EQ(memory.savedClouds, 1.0f);
}
