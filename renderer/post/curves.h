#pragma once
// Colour curves and grading constants: the four tone curves of the settings block (master,
// red, green, blue; natural cubic splines through up to eight points) baked into the
// 256-entry table the post kernels read, and the lift, gain and gamma of the colour
// balance with the activity flags of the grading words.

#include <array>
#include <cstdint>

#include "app/records/lighting_settings.h"

struct ColorCurve {
    std::int32_t count = 0;
    std::array<float, 8> x{};
    std::array<float, 8> y{};
};

// Master, red, green, blue (272 bytes).
using CurveBlock = std::array<ColorCurve, 4>;

struct ColorGrading {
    std::array<float, 35> values{};  // balance 0..8, hue 9, lightness 10, mix hue 11..18, saturation 19..26, luminance 27..34
};

struct GradingConstants {
    std::array<float, 3> lift{0, 0, 0};
    std::array<float, 3> gain{1, 1, 1};
    std::array<float, 3> gamma{1, 1, 1};
    bool balanceActive = false;
    bool hueMixActive = false;
    bool lightnessActive = false;
};

CurveBlock bakeColorCurves(const LightingSettings& settings);
// The cleaned points sorted by x (0, or 2..8 of them).
int sortedCurvePoints(const ColorCurve& curve, float xs[8], float ys[8]);
float evaluateCurveSpline(const ColorCurve& curve, float x);
bool curveIsIdentity(const ColorCurve& curve);
bool curvesActive(const CurveBlock& block);
// 256 entries of (master, red, green, blue).
void bakeCurveTable(const CurveBlock& block, float table[256 * 4]);

ColorGrading colorGradingFrom(const LightingSettings& settings);
GradingConstants deriveGradingConstants(const ColorGrading& grading);
bool gradingMixActive(const ColorGrading& grading);
