/*
 * Turns the lighting settings into data for colour grading: curve tables, a grouped grading record
 * and the constants derived from it. Curves go from bakeColorCurves into a CurveBlock, and both
 * the identity test and the spline see their points through sortedCurvePoints, so they agree on
 * which points count. Grading goes through colorGradingFrom to deriveGradingConstants, which also
 * reports which steps have any effect.
 */
#include "renderer/post/curves.h"

#include <algorithm>
#include <cmath>

namespace {

namespace lw = lighting::word;

float roundHalfAway(float v) { return std::round(v); }

}  // namespace

CurveBlock bakeColorCurves(const LightingSettings& s) {
    CurveBlock block;
    const int firsts[4] = {lw::curveMasterCount, lw::curveRedCount, lw::curveGreenCount, lw::curveBlueCount};
    for (int c = 0; c < 4; ++c) {
        const float count = s[firsts[c]];
        // NaN is tested first because std::clamp would let it through and converting it to an
        // integer is undefined. A count of 2.5 becomes 3.
        block[c].count = std::isnan(count) ? 0 : static_cast<std::int32_t>(roundHalfAway(std::clamp(count, 0.0f, 8.0f)));
        for (int i = 0; i < 8; ++i) {
            // Each count is followed by its x, y pairs, so point 3 lies 7 and 8 places after the
            // count.
            block[c].x[i] = s[firsts[c] + 1 + 2 * i];
            block[c].y[i] = s[firsts[c] + 2 + 2 * i];
        }
    }
    return block;
}

// Answers the number of usable points, from 2 to 8, or 0 when the curve has too few; the callers
// treat 0 as the identity.
int sortedCurvePoints(const ColorCurve& curve, float xs[8], float ys[8]) {
    const int n = std::clamp(curve.count, 0, 8);
    if (n < 2) return 0;
    int order[8];
    for (int i = 0; i < n; ++i) order[i] = i;
    // Ascending x (a value that is not finite counts as 0); equal x keep the lower point first.
    auto order_key = [&](int i) { return std::isfinite(curve.x[i]) ? curve.x[i] : 0.0f; };
    // The key has to be finite, as a NaN would break the ordering that the sort requires.
    std::stable_sort(order, order + n, [&](int a, int b) { return order_key(a) < order_key(b); });
    auto key = [&](int i) { return std::clamp(order_key(i), 0.0f, 1.0f); };
    int kept = 0;
    for (int k = 0; k < n; ++k) {
        const int i = order[k];
        const float x = key(i);
        const float y = std::isfinite(curve.y[i]) ? std::clamp(curve.y[i], 0.0f, 1.0f) : 0.0f;
        // Points closer than this merge: the first x stays and the later y wins, so 0.5 and
        // 0.50005 leave 0.5 with the second y. The spline divides by the gaps between points,
        // which must not be zero. Points beyond 1 are clamped to 1 and merge there too.
        if (kept > 0 && x - xs[kept - 1] < 0.0001f) {
            ys[kept - 1] = y;
        } else {
            xs[kept] = x;
            ys[kept] = y;
            ++kept;
        }
    }
    return kept >= 2 ? kept : 0;
}

float evaluateCurveSpline(const ColorCurve& curve, float x) {
    float xs[8], ys[8];
    const int n = sortedCurvePoints(curve, xs, ys);
    if (n == 0) return x;
    const float t = std::clamp(x, 0.0f, 1.0f);
    // Outside the first and last point the curve is flat.
    if (t <= xs[0]) return ys[0];
    if (t >= xs[n - 1]) return ys[n - 1];
    // Second derivatives with natural ends by the tridiagonal sweep.
    float d2[8] = {0, 0, 0, 0, 0, 0, 0, 0}, u[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // With two points the loop does not run, the second derivatives stay 0 and the result is a
    // straight line.
    for (int i = 1; i <= n - 2; ++i) {
        const float sig = (xs[i] - xs[i - 1]) / (xs[i + 1] - xs[i - 1]);
        const float p = sig * d2[i - 1] + 2.0f;
        d2[i] = (sig - 1.0f) / p;
        u[i] = (6.0f * ((ys[i + 1] - ys[i]) / (xs[i + 1] - xs[i]) - (ys[i] - ys[i - 1]) / (xs[i] - xs[i - 1])) /
                    (xs[i + 1] - xs[i - 1]) -
                sig * u[i - 1]) /
               p;
    }
    d2[n - 1] = 0;
    // Back substitution from the last point; u[0] and d2[0] are 0, which keeps the first end
    // natural as well.
    for (int k = n - 2; k >= 0; --k) d2[k] = d2[k] * d2[k + 1] + u[k];
    // Stops at the segment that holds t, at most n - 2, so k + 1 is always a valid point.
    int k = 0;
    while (k < n - 2 && t > xs[k + 1]) ++k;
    const float h = xs[k + 1] - xs[k];
    const float a = (xs[k + 1] - t) / h, b = (t - xs[k]) / h;
    const float v = a * ys[k] + b * ys[k + 1] + ((a * a * a - a) * d2[k] + (b * b * b - b) * d2[k + 1]) * h * h / 6.0f;
    // A cubic can overshoot between its points even when they all lie within 0 to 1.
    return std::clamp(v, 0.0f, 1.0f);
}

bool curveIsIdentity(const ColorCurve& curve) {
    float xs[8], ys[8];
    const int n = sortedCurvePoints(curve, xs, ys);
    if (n == 0) return true;
    // Both ends must be exact: a diagonal from 0.1 to 0.9 would still flatten the values outside
    // it.
    if (xs[0] != 0.0f || xs[n - 1] != 1.0f) return false;
    for (int i = 0; i < n; ++i)
        if (ys[i] != xs[i]) return false;
    return true;
}

bool curvesActive(const CurveBlock& block) {
    for (const ColorCurve& c : block)
        if (!curveIsIdentity(c)) return true;
    return false;
}

void bakeCurveTable(const CurveBlock& block, float table[256 * 4]) {
    bool identity[4];
    // Tested once per curve, not for each of the 256 entries; an identity curve then writes x
    // itself, free of spline rounding.
    for (int c = 0; c < 4; ++c) identity[c] = curveIsIdentity(block[c]);
    for (int i = 0; i < 256; ++i) {
        const float x = static_cast<float>(i) / 255.0f;
        for (int c = 0; c < 4; ++c) table[4 * i + c] = identity[c] ? x : evaluateCurveSpline(block[c], x);
    }
}

// Lays out the values as 0 to 8 balance, 9 hue, 10 lightness and 11 to 34 the mix. Saturation of
// colour 2 is read 7 places after mixRedHue and stored at 11 + 8 + 2 = 21.
ColorGrading colorGradingFrom(const LightingSettings& s) {
    ColorGrading g;
    for (int i = 0; i < 9; ++i) g.values[i] = s[lw::balanceShadowsRed + i];
    g.values[9] = s[lw::gradeHue];
    g.values[10] = s[lw::gradeLightness];
    // The settings hold hue, saturation, luminance per colour; the record groups them.
    for (int colour = 0; colour < 8; ++colour)
        for (int q = 0; q < 3; ++q) g.values[11 + q * 8 + colour] = s[lw::mixRedHue + colour * 3 + q];
    return g;
}

GradingConstants deriveGradingConstants(const ColorGrading& grading) {
    GradingConstants c;
    const auto& v = grading.values;
    // NaN counts as active here although the balance later uses it as 0. When nothing is active,
    // lift, gamma and gain keep their defaults.
    for (int i = 0; i < 9; ++i) c.balanceActive = c.balanceActive || v[i] != 0.0f || std::isnan(v[i]);
    c.hueMixActive = gradingMixActive(grading) || v[9] != 0.0f || std::isnan(v[9]);
    c.lightnessActive = v[10] != 0.0f || std::isnan(v[10]);
    if (c.balanceActive) {
        float b[9];
        for (int i = 0; i < 9; ++i) b[i] = std::isnan(v[i]) ? 0.0f : std::clamp(v[i], -1.0f, 1.0f);
        auto lum = [](const float* rgb) { return 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2]; };
        const float ls = lum(b), lm = lum(b + 3), lh = lum(b + 6);
        for (int ch = 0; ch < 3; ++ch) {
            // Subtracting the luminance leaves only the tint: equal shadows of 0.2 in all channels
            // give practically no lift. Midtones with red alone at 1 give a red gamma of about
            // 0.72 and a green one of about 1.09.
            c.lift[ch] = (b[ch] - ls) * 0.15f;
            c.gamma[ch] = std::pow(2.0f, (b[3 + ch] - lm) * -0.6f);
            c.gain[ch] = (b[6 + ch] - lh) * 0.3f + 1.0f;
        }
    }
    return c;
}

bool gradingMixActive(const ColorGrading& grading) {
    for (int i = 11; i < 35; ++i)
        if (grading.values[i] != 0.0f || std::isnan(grading.values[i])) return true;
    return false;
}
