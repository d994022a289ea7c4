// The frame environment block, byte for byte, for the edge cases of its rules; the sky bake
// parameters and the packed-word accessors; and the white-balance matrix.
#include "renderer/sky/frame_environment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "app/records/lighting_settings.h"
#include "renderer/core/frame_settings.h"
#include "renderer/frame/services.h"
#include "renderer/sky/clouds.h"
#include "renderer/sky/params.h"

namespace {

using namespace lighting::word;

// The block as the rules build it, written out here independently: words copied, the given
// sun words, white balance of the settings, and the flags.
sky_layout::FrameEnvironment expected(const LightingSettings& s, std::uint32_t lights, std::uint32_t sampling,
                                      float sunWord, float temperatureWord, float skyWord, std::uint32_t flags,
                                      float rotationWord) {
    // Starts from all zero because the blocks are compared as raw bytes, so words not set below,
    // such as the fourth of each matrix row, have to be zero too.
    sky_layout::FrameEnvironment e{};
    // The copy has to come first: the assignments after it replace single words of the copied
    // settings.
    for (int i = 0; i < 132; ++i) e.settings[i] = s[i];
    e.settings[sunIntensity] = sunWord;
    e.settings[temperature] = temperatureWord;
    e.settings[environmentIntensity] = skyWord;
    // The block carries zero in these two words whatever the settings say, and the word of
    // physicalSunSky holds the horizontal tilt instead.
    e.settings[skyModel] = 0;
    e.settings[cloudsEnabled] = 0;
    e.settings[physicalSunSky] = s[horizontalTilt];
    e.settings[environmentRotation] = rotationWord;
    e.lightCount = lights;
    e.environmentSampling = sampling;
    // The matrix is nine doubles in row order, so element (r, c) is m[r * 3 + c]; it is narrowed
    // to float for the block.
    const Matrix3d m = whiteBalanceMatrix(s[whiteBalanceEnabled] >= 0.5f, s[whiteBalanceTemperature], s[whiteBalanceTint]);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) e.whiteBalance[r][c] = static_cast<float>(m[r * 3 + c]);
    e.flags = flags;
    return e;
}

// Comparing bytes is stricter than comparing floats: 0 and -0 differ, and a NaN matches only the
// same bits. The loop then names each settings word that differs; a difference in the counts, the
// matrix or the flags shows up in the first message alone.
void expectBytes(const sky_layout::FrameEnvironment& got, const sky_layout::FrameEnvironment& want, const char* what) {
    EXPECT_EQ(std::memcmp(&got, &want, sizeof(got)), 0) << what;
    for (int i = 0; i < 132; ++i)
        if (std::memcmp(&got.settings[i], &want.settings[i], 4) != 0)
            ADD_FAILURE() << what << ": word " << i << " is " << got.settings[i] << ", want " << want.settings[i];
}

}  // namespace

TEST(FrameEnvironment, GoldenBlocksOfTheEdgeCases) {
    // Physical off, Direct and Override: sun words pass through (the balance still applies).
    for (float mode : {1.0f, 2.0f}) {
        LightingSettings s;
        s[sunColorMode] = mode;
        s[sunIntensity] = 2.5f;
        s[temperature] = 4000;
        // The balance is a power of two applied to both the sun and the sky word: 2 to the -5 is
        // 1/32, so the sun's 2.5 becomes 0.078125 and the sky's default 1 becomes 0.03125. The
        // temperature is untouched.
        s[daylightBalance] = -5;
        s[horizontalTilt] = 12;
        expectBytes(sky::frameEnvironment(s, 3, 1, false), expected(s, 3, 1, 2.5f / 32, 4000, 1.0f / 32, 0, 0), "direct or override");
    }
    // Balance clamps to -16..8 and does nothing in sky colour mode.
    {
        LightingSettings s;
        s[sunColorMode] = 1;
        // Clamped to 8, which gives a factor of 2 to the 8, or 256, on the default intensities of
        // 1.
        s[daylightBalance] = 20;
        expectBytes(sky::frameEnvironment(s, 0, 0, false), expected(s, 0, 0, 256, 5500, 256, 0, 0), "balance above 8");
        s[daylightBalance] = -40;
        expectBytes(sky::frameEnvironment(s, 0, 0, false),
                    expected(s, 0, 0, std::exp2(-16.0f), 5500, std::exp2(-16.0f), 0, 0), "balance below -16");
        // The balance is still -40 here, so the expected 1 shows that this mode ignores it.
        s[skyMode] = 2;
        expectBytes(sky::frameEnvironment(s, 0, 0, false), expected(s, 0, 0, 1, 5500, 1, 0, 0), "sky colour mode");
        // A NaN balance counts as no balance, a factor of 1. The mode goes back to 0 because mode
        // 2 would hide the effect.
        s[daylightBalance] = std::numeric_limits<float>::quiet_NaN();
        s[skyMode] = 0;
        expectBytes(sky::frameEnvironment(s, 0, 0, false), expected(s, 0, 0, 1, 5500, 1, 0, 0), "NaN balance");
    }
    // Physical: the sun model sets words 3 and 9.
    {
        LightingSettings s;
        s[physicalSunSky] = 1;
        s[skyMode] = 1;
        s[sunElevation] = 30;
        // Apart from the elevation of 30 these are the default settings, written out as numbers so
        // that a changed default is noticed here.
        const sky::SunEstimate est = sky::sunColorForMode(0, true, 30, 2.5f, 1, 5500, 5);
        expectBytes(sky::frameEnvironment(s, 7, 1, false), expected(s, 7, 1, est.scale, est.temperature, 1, 0, 0), "physical");
    }
    // Flip environment acts in mode 0 only; the invisible sun disc is a flag.
    {
        LightingSettings s;
        s[sunColorMode] = 1;
        s[environmentFlip] = 1;
        s[environmentRotation] = 30;
        s[sunDiscInvisible] = 1;
        // The flip mirrors the rotation, 360 - 30 = 330. Flags 3 is bit 0 for the flip plus bit 1
        // for the invisible disc.
        expectBytes(sky::frameEnvironment(s, 0, 0, false), expected(s, 0, 0, 1, 5500, 1, 3, 330), "flip in mode 0");
        // A plain 360 - 0 would give 360, which the byte comparison would reject.
        s[environmentRotation] = 0;
        expectBytes(sky::frameEnvironment(s, 0, 0, false), expected(s, 0, 0, 1, 5500, 1, 3, 0), "flip of 0 is 0");
        // In mode 2 the rotation stays 30 and bit 0 is clear, which leaves just the disc's flag,
        // 2.
        s[skyMode] = 2;
        s[environmentRotation] = 30;
        expectBytes(sky::frameEnvironment(s, 0, 0, false), expected(s, 0, 0, 1, 5500, 1, 2, 30), "no flip in mode 2");
    }
    // White balance on: the matrix rows, each followed by a zero word.
    {
        LightingSettings s;
        s[sunColorMode] = 1;
        s[whiteBalanceEnabled] = 1;
        s[whiteBalanceTemperature] = 4300;
        s[whiteBalanceTint] = 0.2f;
        expectBytes(sky::frameEnvironment(s, 0, 0, false), expected(s, 0, 0, 1, 5500, 1, 0, 0), "white balance");
    }
}

TEST(FrameEnvironment, TheTraceBindingsGetTheBlocksBytes) {
    LightingSettings s;
    s[physicalSunSky] = 1;
    s[skyMode] = 1;
    // The same arguments go through both functions, with the physical sun on so that the computed
    // sun words are part of the comparison.
    const FrameEnvironmentBytes bytes = evaluateSunSky(s, 4, 1, false);
    const sky_layout::FrameEnvironment block = sky::frameEnvironment(s, 4, 1, false);
    EXPECT_EQ(std::memcmp(bytes.data(), &block, bytes.size()), 0);
}

TEST(FrameEnvironment, CloudsDimTheSunUnlessTheGpuBakeShadowsIt) {
    LightingSettings s;
    s[skyMode] = 1;
    s[sunColorMode] = 1;  // the sun word passes through, so only the clouds change it
    s[cloudsEnabled] = 1;
    // Full coverage with a high density, so that the clouds take a clearly measurable part of the
    // sunlight.
    s[cloudCoverage] = 1;
    s[cloudDensity] = 4;
    s[sunElevation] = 60;
    s[cloudShadows] = 1;  // mode 1: clouds shadow the sun
    const float dimmed = sky::frameEnvironment(s, 0, 0, false).settings[sunIntensity];
    // The expected dimming comes from a cloud field built here from the same settings, along the
    // direction to the sun.
    const sky::CloudField field(sky::makeSkyBakeParams(s, 1));
    const double t = field.sunTransmittance(sky::directionFromAngles(s[sunAzimuth], 60), s[skyTurbidity]);
    // Guards the test itself: with a transmittance near 1 the dimmed and undimmed words could not
    // be told apart.
    EXPECT_LT(t, 0.9);
    EXPECT_EQ(dimmed, static_cast<float>(1.0f * std::clamp(t, 0.0, 1.0)));
    // The last argument says that the GPU bake already shadows the sun; the word then stays at its
    // full 1, or the clouds would be counted twice.
    EXPECT_EQ(sky::frameEnvironment(s, 0, 0, true).settings[sunIntensity], 1.0f);
    s[cloudShadows] = 2;  // mode 2: bit 0 clear
    EXPECT_EQ(sky::frameEnvironment(s, 0, 0, false).settings[sunIntensity], 1.0f);
}

// The word is rounded and holds mode + 4 x steps, and each step takes 1/20 off the strength. 83 =
// 3 + 4 x 20 gives mode 3 and strength 0; 61 = 1 + 4 x 15 gives mode 1 and 0.25; 59.5 rounds to
// 60, which is mode 0 and 0.25. A negative word counts as 0: mode 0, full strength.
TEST(SkyParameters, AccessorsDecodeThePackedWords) {
    struct Case {
        float word;
        int mode;
        float strength;
    } cases[] = {{83, 3, 0.0f}, {-5, 0, 1.0f}, {1, 1, 1.0f}, {61, 1, 0.25f}, {59.5f, 0, 0.25f}};
    for (const Case& c : cases) {
        LightingSettings s;
        s[cloudShadows] = c.word;
        EXPECT_EQ(sky::cloudShadowMode(s), c.mode) << c.word;
        EXPECT_FLOAT_EQ(sky::cloudShadowStrength(s), c.strength) << c.word;
    }
    LightingSettings s;
    // The model index is rounded and held to 0..5: infinity ends at 5, 2.5 rounds up to 3 and -1
    // ends at 0.
    s[skyModel] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(sky::skyModelIndex(s), 5);
    s[skyModel] = 2.5f;
    EXPECT_EQ(sky::skyModelIndex(s), 3);
    s[skyModel] = -1;
    EXPECT_EQ(sky::skyModelIndex(s), 0);
    s[cloudsEnabled] = 1;
    // The sky mode is rounded as well: 1.4 is still mode 1, while 1.5 becomes mode 2, where clouds
    // are inactive even though they are enabled.
    s[skyMode] = 1.4f;
    EXPECT_TRUE(sky::cloudsActive(s));
    s[skyMode] = 1.5f;
    EXPECT_FALSE(sky::cloudsActive(s));
}

TEST(SkyParameters, BakeParametersFollowTheModeAndThePhysicalSky) {
    LightingSettings s;
    s[skyMode] = 1;
    s[cloudCoverage] = 0.6f;
    // Mode 3 with five steps: both mode bits are set, so the sun is shadowed and shadowBit1Clear
    // is false, and the strength is 1 - 5/20 = 0.75.
    s[cloudShadows] = 3 + 4 * 5;
    sky::SkyBakeParams plain = sky::makeSkyBakeParams(s, 1);
    EXPECT_FALSE(plain.physical);
    EXPECT_EQ(plain.coverage, 0.6f);
    EXPECT_TRUE(plain.shadowsSun);
    EXPECT_FALSE(plain.shadowBit1Clear);
    EXPECT_FLOAT_EQ(plain.shadowStrength, 0.75f);
    EXPECT_EQ(plain.sunDiscColor, (sky::Rgb{0, 0, 0}));
    // Mode 2 keeps the cloud defaults.
    const sky::SkyBakeParams colour = sky::makeSkyBakeParams(s, 2);
    // The settings still say 0.6, so 0.35 can only be the default.
    EXPECT_EQ(colour.coverage, 0.35f);
    EXPECT_EQ(colour.thickness, 700.0f);

    s[physicalSunSky] = 1;
    s[cloudsEnabled] = 1;
    s[temperature] = 4500;
    const sky::SkyBakeParams p = sky::makeSkyBakeParams(s, 1);
    EXPECT_TRUE(p.physical);
    EXPECT_TRUE(p.sunDiscValid);
    EXPECT_TRUE(p.clouds);
    const sky::Rgb table = sky::skyCoefficientsForElevation(sky::kSunTableB, s[sunElevation], s[skyTurbidity]);
    // The tint is measured from 5500, where t is 0 and both factors are 1. At 4500 t is about
    // -0.286, so red is scaled by about 1.045 and blue by about 0.932.
    const float t = (4500.0f - 5500.0f) / 3500.0f;
    EXPECT_FLOAT_EQ(p.sunDiscColor[0], table[0] * (3.8f - 0.6f * t) / 3.8f);
    EXPECT_FLOAT_EQ(p.sunDiscColor[2], table[2] * (2.95f + 0.7f * t) / 2.95f);
    EXPECT_EQ(p.cloudSunColor, p.sunDiscColor);
    EXPECT_EQ(p.skyTint, sky::skyCoefficientsForElevation(sky::kSkyTintTableC, s[sunElevation], s[skyTurbidity]));
    // The colour that lights the clouds: the tinted table when physical, else the family colour.
    const auto lit = sky::cloudSunColor(p);
    EXPECT_EQ(lit[1], p.cloudSunColor[1]);
    // The plain parameters have a black sun disc, yet their clouds are still lit. The expected
    // value is widened from float because the double 3.45 is a slightly different number.
    const auto family = sky::cloudSunColor(plain);
    EXPECT_EQ(family[1], static_cast<double>(3.45f));
    // Override: the disc is the unit-intensity colour of the mode.
    s[sunColorMode] = 2;
    const sky::SkyBakeParams o = sky::makeSkyBakeParams(s, 1);
    // The intensity argument is fixed at 1, so the disc colour does not depend on the sun
    // intensity setting.
    const sky::SunEstimate unit = sky::sunColorForMode(2, true, s[sunElevation], s[skyTurbidity], 1, 4500, 5);
    EXPECT_EQ(o.sunDiscColor, (sky::Rgb{unit.red, unit.green, unit.blue}));
}
