/*
 * Decodes the packed settings words into small integers and gathers the inputs of one environment
 * bake. `makeSkyBakeParams` takes the mode from its caller, not from the settings, and fills the
 * physical-sun and cloud fields only for mode 1. In other modes they keep their defaults, so two
 * records do not differ merely because a cloud setting moved. `cloudSunColor` later picks the
 * light for the clouds from the finished record.
 */
#include "renderer/sky/params.h"

#include <algorithm>
#include <cmath>

#include "app/records/lighting_settings.h"

namespace sky {

using namespace lighting::word;

int nearest(float x) { return static_cast<int>(std::lround(x)); }

namespace {

// nearest(clamp(word, lo, hi)); a NaN word gives `fallback`.
int clampedChoice(float word, float lo, float hi, int fallback) {
    // An infinite word gives the fallback too, unlike in `environmentMode`, where it clamps to an
    // end. A word of 7 with limits 0 and 5 gives 5.
    return std::isfinite(word) ? nearest(std::clamp(word, lo, hi)) : fallback;
}

// The tabulated sun tinted by the temperature (the sun disc and the cloud sun colour).
Rgb tintedSunTable(const LightingSettings& s, int skyModel) {
    const Rgb disc = skyCoefficientsForElevation(sunTableForModel(skyModel), s[sunElevation], s[skyTurbidity]);
    const float t = familyParameter(s[temperature], -1.0f);
    // At t = 0 both factors are 1 and the table colour passes unchanged. At t = 1 red is
    // multiplied by 3.2 / 3.8, about 0.84, and blue by 3.65 / 2.95, about 1.24. Green is never
    // scaled.
    return {disc[0] * (3.8f - 0.6f * t) / 3.8f, disc[1], disc[2] * (2.95f + 0.7f * t) / 2.95f};
}

}  // namespace

int environmentMode(const LightingSettings& s) {
    // An infinite word clamps to an end; a NaN word reads as mode 0.
    return std::isnan(s[skyMode]) ? 0 : nearest(std::clamp(s[skyMode], 0.0f, 2.0f));
}

bool cloudsActive(const LightingSettings& s) { return s[cloudsEnabled] >= 0.5f && environmentMode(s) == 1; }

int skyModelIndex(const LightingSettings& s) { return clampedChoice(s[skyModel], 0.0f, 5.0f, 5); }

// Bit 0 says that the clouds shadow the sun, bit 1 that they cover it; both together give 3.
int cloudShadowMode(const LightingSettings& s) {
    const lighting::CloudShadows shadows = lighting::decodeCloudShadows(s[cloudShadows]);
    return (shadows.shadowSun ? 1 : 0) | (shadows.coverSun ? 2 : 0);
}

float cloudShadowStrength(const LightingSettings& s) { return lighting::decodeCloudShadows(s[cloudShadows]).factor(); }

// The word needs its full name because this function hides it inside the namespace.
int sunColorMode(const LightingSettings& s) { return clampedChoice(s[lighting::word::sunColorMode], 0.0f, 2.0f, 0); }

SkyBakeParams makeSkyBakeParams(const LightingSettings& s, int mode) {
    SkyBakeParams p;
    p.mode = mode;
    p.turbidity = s[skyTurbidity];
    p.groundAlbedo = s[skyGroundAlbedo];
    p.sunAzimuth = s[sunAzimuth];
    p.sunElevation = s[sunElevation];
    p.sunIntensity = s[sunIntensity];
    p.skyRotation = s[environmentRotation];
    if (s[physicalSunSky] >= 0.5f && mode == 1) {
        const int colourMode = sunColorMode(s);
        const int model = skyModelIndex(s);
        const SunEstimate est =
            sunColorForMode(colourMode, true, s[sunElevation], s[skyTurbidity], s[sunIntensity], s[temperature], model);
        p.physical = true;
        p.skyModel = model;
        p.sunColor = {est.red, est.green, est.blue};
        p.sunDiscValid = true;
        // With the sun at zero the disc colour stays black, though `sunDiscValid` is already set.
        if (s[sunIntensity] > 0.0f) {
            p.sunDiscColor = tintedSunTable(s, model);
            if (colourMode != 0) {
                // Evaluated at intensity 1, so the disc colour does not follow the sun's strength,
                // whereas `sunColor` above was computed with the real setting.
                const SunEstimate unit =
                    sunColorForMode(colourMode, true, s[sunElevation], s[skyTurbidity], 1.0f, s[temperature], model);
                p.sunDiscColor = {unit.red, unit.green, unit.blue};
            }
        }
        p.skyTint = skyCoefficientsForElevation(kSkyTintTableC, s[sunElevation], s[skyTurbidity]);
        // Left black when there are no active clouds or the sun has no output; `cloudSunColor`
        // then falls back to `sunColor`.
        if (cloudsActive(s) && est.scale > 0.0f) p.cloudSunColor = tintedSunTable(s, model);
    }
    p.skyColor = {s[skyColorRed], s[skyColorGreen], s[skyColorBlue]};
    if (mode == 1) {
        p.clouds = cloudsActive(s);
        p.coverage = s[cloudCoverage];
        p.density = s[cloudDensity];
        p.height = s[cloudAltitude];
        p.thickness = s[cloudThickness];
        p.scale = s[cloudScale];
        p.variety = s[cloudSeed];
        p.softness = s[cloudSoftness];
        p.cirrus = s[cloudCirrus];
        p.windDirection = s[cloudWindDirection];
        p.windSpeed = s[cloudWindSpeed];
        p.offsetX = s[cloudOffsetX];
        p.offsetY = s[cloudOffsetY];
        p.cloudTime = s[lighting::word::cloudTime];
        const int code = cloudShadowMode(s);
        p.shadowsSun = (code & 1) != 0;
        // Stored inverted: code 3 gives `shadowsSun` true and this flag false, code 1 gives true
        // for both.
        p.shadowBit1Clear = (code & 2) == 0;
        p.shadowStrength = cloudShadowStrength(s);
        p.sunTemperature = s[temperature];
    }
    return p;
}

std::array<double, 3> cloudSunColor(const SkyBakeParams& p) {
    if (p.physical) {
        // Green above zero serves as the sign that a cloud colour was set.
        const Rgb& c = p.cloudSunColor[1] > 0.0f ? p.cloudSunColor : p.sunColor;
        return {c[0], c[1], c[2]};
    }
    // Without the physical sun the colour comes from the temperature alone, so the intensity has
    // to be multiplied in here.
    const Rgb c = familyColor(familyParameter(p.sunTemperature, -1.0f));
    return {static_cast<double>(c[0]) * p.sunIntensity, static_cast<double>(c[1]) * p.sunIntensity,
            static_cast<double>(c[2]) * p.sunIntensity};
}

}  // namespace sky
