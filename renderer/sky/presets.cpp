/*
 * Holds the built-in lighting presets and writes one into the settings and the sun location. The
 * steps of `applyLightingPreset` depend on their order: the user's own switches are restored
 * first, the exposure offset is taken from the old sun before the preset replaces it, and the
 * memory is updated last from the final state. With the same `PresetMemory` passed each time, a
 * chain of presets does not lose the user's cloud and geolocation choices. Without one, each
 * preset builds on whatever the previous one left.
 */
#include "renderer/sky/presets.h"

#include <algorithm>
#include <cmath>

#include "app/records/lighting_settings.h"
#include "app/records/view_look.h"
#include "renderer/sky/solar.h"

namespace sky {

// clang-format off
const std::array<BuiltinLightingPreset, 10> kBuiltinLightingPresets = {{
    {"Sunrise", 6, 95, false, 1.0f, 4300, 2.5f, 11.2f, 1.0f, 1, {0, 0, 0}, true, 0.3f, 0.5f, 0.45f, 0.5f, 1600, 1000, 0.8f, 1, false, 6500, {0x6076A8, 0xF6AA6E, 0xFFD696}},
    {"Morning", 22, 112, false, 1.0f, 5200, 2.6f, 14.2f, 1.0f, 1, {0, 0, 0}, true, 0.25f, 0.5f, 0.4f, 0.25f, 1500, 1100, 1.0f, 1, false, 6500, {0x5684C8, 0xCED6E2, 0xFFF4D6}},
    {"Noon", 72, 180, false, 1.0f, 5500, 2.2f, 15.0f, 1.0f, 1, {0, 0, 0}, true, 0.3f, 0.5f, 0.35f, 0.0f, 1500, 1300, 1.0f, 1, false, 6500, {0x3A70C8, 0xB0CCEC, 0xFFFFF0}},
    {"Afternoon", 35, 245, true, 1.0f, 5400, 2.6f, 14.6f, 1.0f, 1, {0, 0, 0}, true, 0.35f, 0.5f, 0.4f, 0.15f, 1600, 1300, 1.0f, 1, false, 6500, {0x4A7CC4, 0xC8D2DE, 0xFFF0CD}},
    {"Golden hour", 9, 268, true, 1.0f, 4100, 3.0f, 12.4f, 1.0f, 1, {0, 0, 0}, true, 0.3f, 0.5f, 0.45f, 0.6f, 1700, 1000, 0.85f, 1, false, 6500, {0x647CAA, 0xFABA68, 0xFFC878}},
    {"Sunset", 5, 285, true, 1.0f, 3800, 2.6f, 11.1f, 1.0f, 1, {0, 0, 0}, true, 0.35f, 0.5f, 0.5f, 0.7f, 1800, 900, 0.7f, 1, false, 6500, {0x4E568C, 0xF07848, 0xFF965A}},
    {"Blue hour", 1, 290, true, 0.0f, 5500, 3.0f, 11.0f, 1.0f, 1, {0, 0, 0}, true, 0.15f, 0.45f, 0.55f, 0.4f, 1800, 800, 0.7f, 1, true, 4300, {0x1E3068, 0x967896, 0x000000}},
    {"Night", 40, 135, false, 0.0004f, 9000, 2.5f, 5.0f, 1.0f, 2, {0.0006f, 0.0013f, 0.0036f}, false, 0, 0, 0, 0, 0, 0, 1.0f, 1, false, 6500, {0x080E22, 0x1A2646, 0xD6DEF0}},
    {"Overcast", 45, 200, false, 1.0f, 5500, 4.0f, 13.2f, 1.0f, 1, {0, 0, 0}, true, 1.0f, 0.85f, 0.7f, 0.0f, 800, 1500, 0.15f, 3, true, 6900, {0x969CA4, 0xCED0D2, 0x000000}},
    {"Cloudy", 50, 200, false, 1.0f, 5500, 3.0f, 14.4f, 1.0f, 1, {0, 0, 0}, true, 0.7f, 0.6f, 0.5f, 0.3f, 1300, 1100, 0.55f, 3, false, 6500, {0x6080B0, 0xD6D8DE, 0xFFFAEB}},
}};
// clang-format on

namespace {

// Folds only the ASCII letters A to Z; all other bytes must match exactly, whatever the locale.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

// Returns the position in the table, or -1 when no name matches, so the result needs a test before
// it is used as an index.
int lightingPresetIndex(std::string_view name) {
    for (std::size_t i = 0; i < kBuiltinLightingPresets.size(); ++i)
        if (equalIgnoringCase(kBuiltinLightingPresets[i].name, name)) return static_cast<int>(i);
    return -1;
}

float packModeCode(std::uint32_t mode, float strength) {
    // `std::clamp` passes NaN through and rounding it has no defined result, so NaN is read as
    // full strength first.
    if (std::isnan(strength)) strength = 1.0f;
    // The strength is stored as its distance from 1 in steps of 0.05, above the two mode bits.
    // Strength 0.85 with mode 1 gives 3, then 3 * 4 + 1 = 13; full strength leaves just the mode.
    // The largest result is 83, which a float holds exactly.
    const long n = std::lround((1.0f - std::clamp(strength, 0.0f, 1.0f)) * 20.0f);
    return static_cast<float>((static_cast<std::uint32_t>(n) << 2) | (mode & 3u));
}

void applyLightingPreset(const BuiltinLightingPreset& preset, LightingSettings& s, SunLocation& location,
                         PresetMemory* memory) {
    using namespace lighting::word;
    // 1. The user's own clouds and geolocation come back after a preset that changed them.
    if (memory) {
        // A switch that still has the value the last preset left counts as untouched by the user,
        // so the saved choice returns. Example: the user has clouds off, a preset sets 1, and the
        // next preset finds 1 and starts from 0 again. Any other value is the user's new choice
        // and is saved. A negative `lastClouds` means no preset has been recorded.
        if (memory->lastClouds >= 0.0f && s[cloudsEnabled] == memory->lastClouds)
            s[cloudsEnabled] = memory->savedClouds;
        else
            memory->savedClouds = s[cloudsEnabled];
        const std::int32_t flag = location.geolocation ? 1 : 0;
        // The same rule for geolocation. It has to run before step 4, which reads the flag and may
        // clear it.
        if (memory->lastGeolocation < 0 || memory->lastGeolocation != flag) memory->savedGeolocation = flag;
        location.geolocation = memory->savedGeolocation != 0;
    }

    // 2. Switching the physical sun and sky on keeps the sunlit image's brightness.
    if (s[physicalSunSky] < 0.5f) {
        // These are still the old sun's words; step 3 overwrites them. A sun at zero or below is
        // measured as if its intensity were 1.
        const float intensity = s[sunIntensity] > 0.0f ? s[sunIntensity] : 1.0f;
        const float ev = sunExposureOffsetEv(intensity, s[sunElevation], s[skyTurbidity], s[temperature]);
        // An offset of 2 stops lowers a balance of 0 to -2. The limits match the clamp in
        // `frameEnvironment`.
        if (ev != 0.0f) s[daylightBalance] = std::clamp(s[daylightBalance] - ev, -16.0f, 8.0f);
    }

    // 3. Sun and sky.
    s[physicalSunSky] = 1.0f;
    s[skyMode] = static_cast<float>(preset.mode);
    s[skyTurbidity] = preset.turbidity;
    s[sunIntensity] = preset.sunIntensity;
    s[temperature] = preset.sunTemperature;
    s[environmentIntensity] = preset.skyIntensity;
    // Other modes leave the sky colour words as they were, so an earlier colour survives.
    if (preset.mode == 2) {
        s[skyColorRed] = preset.skyColor[0];
        s[skyColorGreen] = preset.skyColor[1];
        s[skyColorBlue] = preset.skyColor[2];
    }

    // 4. Sun position: from date and place, or from the preset's angles.
    if (location.geolocation && preset.mode == 1) {
        // The preset supplies only the target elevation and the half of the day; the date and
        // place decide the azimuth. The hour must be stored before `solarQueryFor` reads the
        // location. The sun is then placed from the computed angles, not from the preset's own,
        // with the elevation held to 1 to 89 degrees.
        const float hour = hourForSunElevation(location, preset.elevation, preset.afternoon);
        location.hour = hour;
        const SolarAngles angles = solarPosition(solarQueryFor(location));
        s[sunElevation] = static_cast<float>(std::clamp(angles.elevation, 1.0, 89.0));
        s[sunAzimuth] = static_cast<float>(angles.sceneAzimuth);
    } else {
        // Cleared also when a mode 2 preset arrives with geolocation on. The user's choice
        // survives in the memory and returns with the next preset.
        location.geolocation = false;
        s[sunElevation] = preset.elevation;
        // Turns a compass azimuth, shifted by the north offset, into the scene's angle, which runs
        // the other way and starts at 90. South, 180 with no offset, gives 90 - 180 + 720 = 630,
        // then 270. Adding 720 keeps the `fmod` argument positive for sums below 810, so the
        // result is not negative.
        s[sunAzimuth] = std::fmod(90.0f - (preset.azimuth + location.northOffset) + 720.0f, 360.0f);
    }

    // 5. Clouds: the heavy presets switch them on; the others leave the switch as it is.
    if (!preset.clouds) {
        s[cloudsEnabled] = 0.0f;
    } else {
        // Below a coverage of 0.5 the switch keeps the user's value from step 1, yet the cloud
        // shape is still written and shows once clouds are on.
        if (preset.coverage >= 0.5f) s[cloudsEnabled] = 1.0f;
        s[cloudCoverage] = preset.coverage;
        s[cloudDensity] = preset.density;
        s[cloudSoftness] = preset.softness;
        s[cloudCirrus] = preset.cirrus;
        s[cloudAltitude] = preset.height;
        s[cloudThickness] = preset.thickness;
        s[cloudShadows] = packModeCode(static_cast<std::uint32_t>(preset.shadowMode), preset.shadowStrength);
    }

    // 6. White balance.
    s[whiteBalanceEnabled] = preset.whiteBalance ? 1.0f : 0.0f;
    // When the preset has no white balance only the switch changes; the old temperature and tint
    // stay stored.
    if (preset.whiteBalance) {
        s[whiteBalanceTemperature] = preset.whiteBalanceTemperature;
        s[whiteBalanceTint] = 0.0f;
    }

    // 7. What this preset left, for the next one.
    if (memory) {
        // Taken after steps 4 and 5 so that it records the final switches; an earlier copy would
        // make the preset's own change look like the user's.
        memory->lastClouds = s[cloudsEnabled];
        memory->lastGeolocation = location.geolocation ? 1 : 0;
    }
}

}  // namespace sky
