/*
 * Corrects one linear colour in fixed steps: invert, a round trip through HSL for hue, tint and
 * saturation, then brightness and contrast, gamma and a final clamp. A step whose values are
 * neutral is skipped.
 */
#include "ui/materials/color_correction.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace materials {

namespace {

struct Hsl {
    double h = 0, s = 0, l = 0;
};

// Hue is in degrees, the rest in 0..1: (1, 0.5, 0) gives l 0.5, s 1 and h 0.5 * 60 = 30.
Hsl toHsl(const std::array<float, 3>& c) {
    const double r = std::clamp<double>(c[0], 0, 1), g = std::clamp<double>(c[1], 0, 1), b = std::clamp<double>(c[2], 0, 1);
    const double hi = std::max({r, g, b}), lo = std::min({r, g, b});
    Hsl out;
    out.l = (hi + lo) / 2;
    const double d = hi - lo;
    // Greys have no hue and would divide by zero below; they stay at h 0, s 0.
    if (d <= 1e-12) return out;
    out.s = out.l > 0.5 ? d / (2 - hi - lo) : d / (hi + lo);
    if (hi == r)
        out.h = (g - b) / d + (g < b ? 6 : 0);
    else if (hi == g)
        out.h = (b - r) / d + 2;
    else
        out.h = (r - g) / d + 4;
    out.h *= 60;
    return out;
}

double wrap360(double v) { return v - 360.0 * std::floor(v / 360.0); }

}  // namespace

bool isNeutralColorCorrection(const ColorCorrection& cc) {
    return !cc.invert && cc.hue == 0 && cc.saturation == 0 && cc.tintStrength == 0 && cc.brightness == 0 &&
           cc.contrast == 0 && cc.gamma == 1;
}

nlohmann::json colorCorrectionJson(const ColorCorrection& cc) {
    return {{"invert", cc.invert},         {"hue", cc.hue},
            {"saturation", cc.saturation}, {"tint", {cc.tint.x, cc.tint.y, cc.tint.z}},
            {"tintStrength", cc.tintStrength}, {"brightness", cc.brightness},
            {"contrast", cc.contrast},     {"gamma", cc.gamma}};
}

std::array<float, 3> applyColorCorrection(const ColorCorrection& cc, std::array<float, 3>& c) {
    if (cc.invert)
        for (float& v : c) v = 1.0f - v;
    // toHsl clamps its input, so values over 1 survive to the brightness step only when this
    // branch is skipped.
    if (cc.hue != 0 || cc.saturation != 0 || cc.tintStrength != 0) {
        Hsl x = toHsl(c);
        x.h += cc.hue;
        if (cc.tintStrength != 0) {
            const double t = toHsl({cc.tint.x, cc.tint.y, cc.tint.z}).h;
            // The shorter way round the circle: from hue 10 to 350 it is wrap360(520) - 180 = -20,
            // not 340.
            const double d = wrap360(t - x.h + 180.0) - 180.0;
            x.h += d * std::clamp(cc.tintStrength / 100.0, 0.0, 1.0);
        }
        x.s = std::max(0.0, x.s * (1.0 + cc.saturation / 100.0));
        const double chroma = (1.0 - std::fabs(2.0 * x.l - 1.0)) * x.s;
        const double h = wrap360(x.h) / 60.0;
        const double second = chroma * (1.0 - std::fabs(std::fmod(h, 2.0) - 1.0));
        double r = 0, g = 0, b = 0;
        // A tiny negative hue can round up to 360 in wrap360, making h 6; the remainder sends it
        // to the red sector.
        switch (static_cast<int>(h) % 6) {
            case 0: r = chroma, g = second; break;
            case 1: r = second, g = chroma; break;
            case 2: g = chroma, b = second; break;
            case 3: g = second, b = chroma; break;
            case 4: r = second, b = chroma; break;
            default: r = chroma, b = second; break;
        }
        const double m = x.l - chroma / 2;
        c = {static_cast<float>(std::clamp(r + m, 0.0, 1.0)), static_cast<float>(std::clamp(g + m, 0.0, 1.0)),
             static_cast<float>(std::clamp(b + m, 0.0, 1.0))};
    }
    // Contrast pivots on 0.5: with contrast 50 and brightness 10, 0.7 becomes 0.2 * 1.5 + 0.5 +
    // 0.1 = 0.9.
    if (cc.brightness != 0 || cc.contrast != 0)
        for (float& v : c) v = (v - 0.5f) * (1.0f + cc.contrast / 100.0f) + 0.5f + cc.brightness / 100.0f;
    // Negative values are raised to 0 first, as pow with a fractional exponent would return NaN
    // for them.
    if (cc.gamma != 1)
        for (float& v : c) v = std::pow(std::max(0.0f, v), 1.0f / cc.gamma);
    for (float& v : c) v = std::clamp(v, 0.0f, 1.0f);
    return c;
}

}  // namespace materials
