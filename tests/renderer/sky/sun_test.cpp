// The sun of the daylight model: table lookups, the fitted sun colour, the sun colour modes
// and the exposure offset of the tabulated sun.
#include "renderer/sky/sun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/records/lighting_settings.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

TEST(SunModel, TableLookupsClampAndReplaceNonFiniteInputs) {
    struct Case {
        float elevation, turbidity;
        int row, column;
    } cases[] = {{kNaN, 2.5f, 6, 1}, {1, 2.5f, 0, 1}, {95, 2.5f, 9, 1}, {45, kNaN, 6, 1}, {45, 9, 6, 3},
                 {45, 1, 6, 0},      {22, 3.5f, 4, 2}};
    for (const auto* table : {&sky::kSunTableA, &sky::kSunTableB, &sky::kSkyTintTableC})
        for (const Case& c : cases) {
            const sky::Rgb v = sky::skyCoefficientsForElevation(*table, c.elevation, c.turbidity);
            for (int ch = 0; ch < 3; ++ch) EXPECT_FLOAT_EQ(v[ch], (*table)[c.row][c.column][ch]) << c.elevation;
        }
    // Between nodes: along turbidity first, then elevation, in single precision.
    const sky::Rgb mid = sky::skyCoefficientsForElevation(sky::kSunTableB, 12.5f, 3.0f);
    const float lo = 114.11f + (72.537f - 114.11f) * 0.5f;
    const float hi = 156.71f + (116.34f - 156.71f) * 0.5f;
    EXPECT_EQ(mid[0], lo + (hi - lo) * 0.5f);
}

TEST(SunModel, LowHazySunFitsAClampedFamilyTemperatureWithPositiveScale) {
    // Table B at 2 degrees, turbidity 5 has a zero blue channel (table A too).
    for (int model : {0, 5}) {
        const sky::SunEstimate e = sky::evaluateSunModel(2, 5, 1, 5500, model);
        EXPECT_FLOAT_EQ(e.temperature, 5500.0f + 3500.0f * -4.2f) << model;  // -9200 K as a family value
        EXPECT_GT(e.scale, 0.0f);
        EXPECT_NEAR(e.blue, 0.01f * e.scale, 1e-5f * e.scale);
    }
    // No sun: the default estimate.
    const sky::SunEstimate none = sky::evaluateSunModel(45, 2.5f, 0, 5500, 5);
    EXPECT_EQ(none.scale, 0.0f);
    EXPECT_EQ(none.temperature, 5500.0f);
}

TEST(SunModel, SkyModelsZeroAndThreeUseTableA) {
    for (int model = 0; model <= 5; ++model) {
        const sky::SunEstimate e = sky::evaluateSunModel(30, 2.5f, 1, 5500, model);
        const sky::SunGrid& expected = model == 0 || model == 3 ? sky::kSunTableA : sky::kSunTableB;
        const sky::Rgb rgb = sky::skyCoefficientsForElevation(expected, 30, 2.5f);
        const float lum = 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
        // The luminance of the table colour is kept.
        const float t = (e.temperature - 5500.0f) / 3500.0f;
        EXPECT_NEAR(e.scale * sky::familyLuminance(t), lum, lum * 1e-5f) << model;
    }
}

TEST(SunModel, ColourModesFollowTheirRules) {
    const float e = 20, tau = 3, intensity = 2, kelvin = 4500;
    // Physical Filter is the sun model itself.
    const sky::SunEstimate filter = sky::sunColorForMode(0, true, e, tau, intensity, kelvin, 5);
    const sky::SunEstimate model = sky::evaluateSunModel(e, tau, intensity, kelvin, 5);
    EXPECT_EQ(filter.scale, model.scale);
    EXPECT_EQ(filter.temperature, model.temperature);
    // Physical Direct keeps the temperature and the brightness of the height.
    const sky::SunEstimate direct = sky::sunColorForMode(1, true, e, tau, intensity, kelvin, 5);
    EXPECT_EQ(direct.temperature, kelvin);
    const sky::Rgb at = sky::skyCoefficientsForElevation(sky::kSunTableB, e, tau);
    const float tn = sky::familyParameter(kelvin, -4.2f);
    EXPECT_FLOAT_EQ(direct.scale, (0.2126f * at[0] + 0.7152f * at[1] + 0.0722f * at[2]) / sky::familyLuminance(tn) * intensity);
    // Physical Override takes the zenith sun whatever the height.
    const sky::SunEstimate low = sky::sunColorForMode(2, true, 5, tau, intensity, kelvin, 5);
    const sky::SunEstimate high = sky::sunColorForMode(2, true, 80, tau, intensity, kelvin, 5);
    EXPECT_EQ(low.scale, high.scale);
    // Not physical, Direct or Override: intensity and temperature pass through.
    const sky::SunEstimate plain = sky::sunColorForMode(1, false, e, tau, intensity, kelvin, 5);
    EXPECT_EQ(plain.scale, intensity);
    EXPECT_EQ(plain.temperature, kelvin);
    EXPECT_FLOAT_EQ(plain.red, sky::familyColor(tn)[0] * intensity);
    // Not physical, Filter: the colour follows the height, the luminance the user's sun.
    const sky::SunEstimate tinted = sky::sunColorForMode(0, false, e, tau, intensity, kelvin, 5);
    const sky::SunEstimate unit = sky::evaluateSunModel(e, tau, 1, kelvin, 5);
    EXPECT_EQ(tinted.temperature, unit.temperature);
    EXPECT_NEAR(tinted.scale * sky::familyLuminance(sky::familyParameter(tinted.temperature, -4.2f)),
                sky::familyLuminance(tn) * intensity, 1e-4f);
}

TEST(SunModel, ExposureOffsetIsZeroWithoutSun) {
    LightingSettings s;
    for (float intensity : {0.0f, -1.0f}) {
        s[lighting::word::sunIntensity] = intensity;
        EXPECT_EQ(sky::sunExposureOffsetEv(s), 0.0f);
    }
    s[lighting::word::sunIntensity] = 1.0f;
    const float ev = sky::sunExposureOffsetEv(s);
    EXPECT_GT(ev, 5.0f);  // the tabulated sun is far brighter than the family colour
    // Doubling the intensity moves both suns alike.
    s[lighting::word::sunIntensity] = 2.0f;
    EXPECT_NEAR(sky::sunExposureOffsetEv(s), ev, 1e-5f);
}
