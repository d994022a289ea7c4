/*
 * Turns a sun's elevation, turbidity, temperature and intensity into a colour and an exposure
 * offset. Lookups clamp their inputs, find a node interval on each axis and blend four table
 * cells. evaluateSunModel tints the looked-up colour and projects it onto a one-parameter colour
 * line, so its result travels as a scale and a temperature; sunColorForMode and
 * sunExposureOffsetEv turn that temperature back into the same parameter. No function keeps state,
 * but the constants of the colour line recur in several formulas and must change together.
 */
#include "renderer/sky/sun.h"

#include <algorithm>
#include <cmath>

#include "app/records/lighting_settings.h"

namespace sky {

// clang-format off
const SunGrid kSunTableA = {{
    {{{8.095f, 2.052f, 0.0f}, {3.373f, 0.706f, 0.0f}, {0.5872f, 0.08286f, 0.0f}, {0.04361f, 0.00314f, 0.0f}}},
    {{{48.56f, 22.28f, 4.429f}, {30.85f, 12.79f, 1.991f}, {12.35f, 4.202f, 0.3394f}, {3.094f, 0.7879f, 0.0f}}},
    {{{116.4f, 72.3f, 30.89f}, {91.9f, 53.89f, 20.94f}, {57.0f, 29.87f, 9.509f}, {27.54f, 12.26f, 2.797f}}},
    {{{158.6f, 110.4f, 60.91f}, {135.4f, 90.58f, 47.01f}, {98.49f, 60.87f, 27.88f}, {60.66f, 33.4f, 12.57f}}},
    {{{192.7f, 144.6f, 93.93f}, {173.0f, 126.1f, 78.63f}, {139.2f, 95.94f, 54.98f}, {100.0f, 63.49f, 31.98f}}},
    {{{214.8f, 168.1f, 119.8f}, {198.2f, 151.8f, 104.9f}, {168.6f, 123.8f, 80.39f}, {132.0f, 90.99f, 53.76f}}},
    {{{235.9f, 191.7f, 148.2f}, {223.0f, 178.4f, 135.0f}, {199.1f, 154.5f, 112.0f}, {167.8f, 124.5f, 84.43f}}},
    {{{245.8f, 203.0f, 162.9f}, {234.8f, 191.5f, 150.9f}, {214.2f, 170.4f, 129.6f}, {186.4f, 142.9f, 103.0f}}},
    {{{250.5f, 208.5f, 170.1f}, {240.4f, 197.9f, 158.9f}, {221.5f, 178.2f, 138.6f}, {195.6f, 152.2f, 112.8f}}},
    {{{251.9f, 210.1f, 172.2f}, {242.1f, 199.8f, 161.3f}, {223.7f, 180.6f, 141.3f}, {198.4f, 155.1f, 115.9f}}},
}};

// Rows follow kSunElevations and columns kTurbidities. Every green entry of both sun tables is
// above zero, so the green that evaluateSunModel divides by is too.
const SunGrid kSunTableB = {{
    {{{17.875f, 4.986f, 0.033234f}, {5.8924f, 1.2718f, 0.0f}, {0.74721f, 0.098538f, 0.0f}, {0.026171f, 0.0013136f, 0.0f}}},
    {{{73.848f, 37.044f, 9.6432f}, {46.613f, 20.843f, 4.3288f}, {18.555f, 6.7245f, 0.8638f}, {4.4128f, 1.1296f, 0.021067f}}},
    {{{142.58f, 95.029f, 46.93f}, {114.11f, 71.575f, 32.252f}, {72.537f, 40.482f, 15.157f}, {36.218f, 16.915f, 4.5815f}}},
    {{{181.68f, 133.14f, 81.485f}, {156.71f, 110.43f, 63.772f}, {116.34f, 75.659f, 38.582f}, {74.04f, 42.559f, 17.835f}}},
    {{{211.54f, 164.89f, 116.43f}, {191.32f, 145.22f, 98.523f}, {156.25f, 112.13f, 69.776f}, {115.34f, 75.954f, 41.5f}}},
    {{{230.59f, 186.0f, 142.31f}, {213.9f, 169.1f, 125.6f}, {184.0f, 139.47f, 97.116f}, {147.26f, 104.64f, 66.109f}}},
    {{{248.29f, 206.23f, 169.66f}, {235.74f, 193.02f, 155.44f}, {212.3f, 168.75f, 129.8f}, {182.15f, 138.35f, 99.229f}}},
    {{{255.9f, 215.51f, 183.58f}, {245.64f, 204.4f, 170.98f}, {225.59f, 183.17f, 147.69f}, {199.21f, 156.09f, 119.09f}}},
    {{{260.35f, 220.14f, 190.05f}, {250.79f, 209.9f, 178.43f}, {232.26f, 190.27f, 156.61f}, {207.76f, 165.01f, 129.36f}}},
    {{{262.04f, 222.01f, 192.28f}, {252.87f, 212.05f, 180.84f}, {234.83f, 192.91f, 159.48f}, {211.12f, 168.3f, 132.63f}}},
}};

const SunGrid kSkyTintTableC = {{
    {{{0.11244f, 0.11875f, 0.16114f}, {0.15803f, 0.16047f, 0.21134f}, {0.1885f, 0.19274f, 0.25719f}, {0.20119f, 0.21667f, 0.3045f}}},
    {{{0.1978f, 0.21377f, 0.26526f}, {0.29505f, 0.29546f, 0.34418f}, {0.36178f, 0.34589f, 0.39598f}, {0.36471f, 0.35243f, 0.42179f}}},
    {{{0.28693f, 0.30921f, 0.35794f}, {0.43486f, 0.43479f, 0.46842f}, {0.54444f, 0.51526f, 0.53219f}, {0.55136f, 0.51621f, 0.54046f}}},
    {{{0.34363f, 0.35941f, 0.38915f}, {0.51211f, 0.50119f, 0.5083f}, {0.63267f, 0.59209f, 0.5784f}, {0.63819f, 0.59584f, 0.58946f}}},
    {{{0.39375f, 0.39298f, 0.3939f}, {0.56548f, 0.5331f, 0.50551f}, {0.6764f, 0.61841f, 0.57175f}, {0.67453f, 0.62406f, 0.59144f}}},
    {{{0.434f, 0.41613f, 0.39463f}, {0.59663f, 0.54322f, 0.48996f}, {0.68931f, 0.61288f, 0.5422f}, {0.67942f, 0.61562f, 0.56234f}}},
    {{{0.48836f, 0.45664f, 0.42484f}, {0.6252f, 0.55373f, 0.48826f}, {0.68956f, 0.59083f, 0.50561f}, {0.67398f, 0.5812f, 0.50853f}}},
    {{{0.53393f, 0.50502f, 0.48832f}, {0.6442f, 0.57243f, 0.51947f}, {0.68905f, 0.58033f, 0.5006f}, {0.67509f, 0.55645f, 0.4798f}}},
    {{{0.5702f, 0.5411f, 0.53304f}, {0.65206f, 0.57925f, 0.53418f}, {0.67737f, 0.56403f, 0.49038f}, {0.66333f, 0.53059f, 0.45593f}}},
    {{{0.52792f, 0.47656f, 0.43457f}, {0.57797f, 0.49332f, 0.42751f}, {0.58742f, 0.47767f, 0.39881f}, {0.57737f, 0.45727f, 0.38499f}}},
}};
// clang-format on

const SunGrid& sunTableForModel(int skyModel) { return skyModel == 0 || skyModel == 3 ? kSunTableA : kSunTableB; }

// Stopping at the last but one node keeps lower + 1 a valid index. 37.5 gives lower 5 (30 degrees)
// and weight 0.5; a value exactly on an inner node, such as 30, gives the interval below it with
// weight 1.
NodeSpan sunElevationSpan(float elevation) {
    int i = 0;
    while (i < kSunElevationNodes - 2 && elevation > kSunElevations[i + 1]) ++i;
    return {i, (elevation - kSunElevations[i]) / (kSunElevations[i + 1] - kSunElevations[i])};
}

NodeSpan turbiditySpan(float turbidity) {
    int i = 0;
    while (i < kTurbidityNodes - 2 && turbidity > kTurbidities[i + 1]) ++i;
    return {i, (turbidity - kTurbidities[i]) / (kTurbidities[i + 1] - kTurbidities[i])};
}

Rgb skyCoefficientsForElevation(const SunGrid& table, float elevation, float turbidity) {
    // Infinities take these defaults too, not the nearer end of the range. This comes before the
    // clamps because a NaN would pass through them and spoil the weights.
    if (!std::isfinite(elevation)) elevation = 45.0f;
    if (!std::isfinite(turbidity)) turbidity = 2.5f;
    elevation = std::clamp(elevation, 2.0f, 90.0f);
    turbidity = std::clamp(turbidity, 2.0f, 5.0f);
    const NodeSpan e = sunElevationSpan(elevation);
    const NodeSpan t = turbiditySpan(turbidity);
    Rgb out{};
    for (int c = 0; c < 3; ++c) {
        // Blends over turbidity on the two elevation rows, then between the rows. Table A's red at
        // elevation 3.5 and turbidity 2.25 has both weights at 0.5: a = 5.734 and b = 39.705 give
        // about 22.72.
        const float a = table[e.lower][t.lower][c] + (table[e.lower][t.lower + 1][c] - table[e.lower][t.lower][c]) * t.weight;
        const float b =
            table[e.lower + 1][t.lower][c] + (table[e.lower + 1][t.lower + 1][c] - table[e.lower + 1][t.lower][c]) * t.weight;
        out[c] = a + (b - a) * e.weight;
    }
    return out;
}

// Green is constant, so red and blue relative to green are linear in t; the fit in
// evaluateSunModel relies on that. At t = -4.2 blue is 0.01, just above zero.
Rgb familyColor(float t) { return {3.8f - 0.6f * t, 3.45f, 2.95f + 0.7f * t}; }

// Falls slowly from about 3.81 at t = -4.2 to 3.41 at t = 1, so dividing by it within that range
// never meets zero.
float familyLuminance(float t) { return 0.2126f * (3.8f - 0.6f * t) + 0.7152f * 3.45f + 0.0722f * (2.95f + 0.7f * t); }

// A lo of -1 stops at 2000 K. A lo of -4.2 stands for -9200 K, so a fitted temperature may be
// negative: it encodes t and has to survive the way back.
float familyParameter(float kelvin, float lo) { return std::clamp((kelvin - 5500.0f) / 3500.0f, lo, 1.0f); }

namespace {

float luminance(const Rgb& c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }

// The colour uses the clamped parameter, but the temperature is returned as given: 12000 K keeps
// that number with the colour of 9000 K.
SunEstimate withFamilyColor(float scale, float temperature) {
    const Rgb c = familyColor(familyParameter(temperature, -4.2f));
    return {scale, temperature, c[0] * scale, c[1] * scale, c[2] * scale};
}

}  // namespace

SunEstimate evaluateSunModel(float elevation, float turbidity, float intensity, float temperature, int skyModel) {
    const Rgb rgb = skyCoefficientsForElevation(sunTableForModel(skyModel), elevation, turbidity);
    SunEstimate result;
    // Written as negations so that NaN also ends here, with the default estimate: scale 0, 5500 K,
    // black.
    if (!(intensity > 0.0f) || !(rgb[1] > 0.0f)) return result;
    // Tint the table colour by the temperature, then fit the family member nearest to it.
    const float t = familyParameter(temperature, -1.0f);
    // The tint is relative to 5500 K, where t = 0 leaves the colour unchanged. At 9000 K red is
    // multiplied by 3.2 / 3.8 and blue by 3.65 / 2.95.
    const Rgb tinted = {rgb[0] * (3.8f - 0.6f * t) / 3.8f, rgb[1], rgb[2] * (2.95f + 0.7f * t) / 2.95f};
    // On the colour line a is 0.6 t and b is -0.7 t, so the least-squares t is (0.6 a - 0.7 b) /
    // (0.36 + 0.49). Table B's zenith colour at turbidity 2 and 5500 K gives a = -0.272, b =
    // -0.038 and t = -0.161, about 4937 K.
    const float a = 3.8f - 3.45f * tinted[0] / tinted[1];
    const float b = 2.95f - 3.45f * tinted[2] / tinted[1];
    const float fitted = (0.6f * a - 0.7f * b) / 0.85f;
    const float tc = std::clamp(fitted, -4.2f, 1.0f);
    // Gives the fitted colour the luminance of the tinted one, times the intensity.
    const float scale = luminance(tinted) / familyLuminance(tc) * intensity;
    const Rgb c = familyColor(tc);
    return {scale, 5500.0f + 3500.0f * tc, c[0] * scale, c[1] * scale, c[2] * scale};
}

SunEstimate sunColorForMode(int mode, bool physical, float elevation, float turbidity, float intensity,
                            float temperature, int skyModel) {
    if (physical && mode == 0) return evaluateSunModel(elevation, turbidity, intensity, temperature, skyModel);
    float scale = intensity;
    float kelvin = temperature;
    const float tn = familyParameter(temperature, -4.2f);
    if (physical) {
        // Direct keeps the height's brightness; Override takes the sun at the zenith.
        const float tableElevation = mode == 1 ? elevation : 90.0f;
        const Rgb rgb = skyCoefficientsForElevation(sunTableForModel(skyModel), tableElevation, turbidity);
        scale = intensity > 0.0f ? luminance(rgb) / familyLuminance(tn) * intensity : 0.0f;
    } else if (mode == 0) {
        // Only the colour is wanted here, so the intensity is 1; the real one enters through the
        // scale below.
        const SunEstimate est = evaluateSunModel(elevation, turbidity, 1.0f, temperature, skyModel);
        if (est.scale > 0.0f) {
            kelvin = est.temperature;
            // Cancels the luminance difference between the two temperatures, so the colour shifts
            // while the brightness stays that of the requested temperature.
            scale = familyLuminance(tn) * intensity / familyLuminance(familyParameter(est.temperature, -4.2f));
        }
    }
    return withFamilyColor(scale, kelvin);
}

// Both luminances grow in proportion to the intensity, so it cancels out apart from rounding; it
// only has to be positive. At elevation 90, turbidity 2 and 5500 K the ratio is about 228.4 /
// 3.488, or 6.03 EV.
float sunExposureOffsetEv(float intensity, float elevation, float turbidity, float temperature) {
    if (!(intensity > 0.0f)) return 0.0f;
    const SunEstimate est = evaluateSunModel(elevation, turbidity, intensity, temperature, 5);
    const float current = familyLuminance(familyParameter(temperature, -1.0f)) * intensity;
    if (!(current > 0.0f)) return 0.0f;
    // Needs the same lower limit as the fit: with -1, an estimate below 2000 K would get the wrong
    // luminance.
    const float reference = familyLuminance(familyParameter(est.temperature, -4.2f)) * est.scale;
    if (!(reference > 0.0f)) return 0.0f;
    return std::log2(reference / current);
}

float sunExposureOffsetEv(const LightingSettings& s) {
    using namespace lighting::word;
    return sunExposureOffsetEv(s[sunIntensity], s[sunElevation], s[skyTurbidity], s[temperature]);
}

}  // namespace sky
