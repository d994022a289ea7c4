#pragma once
// The clear daylight sky read from the GPU cloud bake's constant block (words 0-30 and
// 76-427 of sky_layout.h): the Perez distributions of the luminance and the two
// chromaticities, zenith values and normalisers, linear sRGB, the 8 x 11 correction grid
// (bilinear, along the angle to the sun first, then the view elevation) and the channel
// scales, as the sky model of renderer/sky/preetham computes it. Header only.

#include <algorithm>
#include <cmath>

#include "kernels/sky/sky_layout.h"

namespace clear_sky_words {

inline void radiance(const float* c, double x, double y, double z, float out[3]) {
    namespace w = sky_layout::cloud_word;
    constexpr double kPi = 3.14159265358979323846;
    static constexpr double kView[8] = {0, 2, 5, 10, 20, 35, 55, 90};
    static constexpr double kAngle[11] = {0, 3, 8, 15, 25, 40, 60, 90, 120, 150, 180};
    const double cosGamma = std::clamp(x * c[w::sunDirection] + y * c[w::sunDirection + 1] + z * c[w::sunDirection + 2], -1.0, 1.0);
    const double gamma = std::acos(cosGamma);
    const double mu = std::max(z, 0.0);
    const double m = std::max(mu, 0.01);
    double value[3];
    for (int k = 0; k < 3; ++k) {
        const int base = k == 0 ? w::perezY : k == 1 ? w::perezX : w::perezYc;
        const double A = c[base], B = c[base + 1], C = c[base + 2], D = c[base + 3], E = c[w::perezE + k];
        value[k] = c[w::zenith + k] * (1.0 + A * std::exp(B / m)) * (1.0 + C * std::exp(D * gamma) + E * cosGamma * cosGamma) /
                   c[w::normalisers + k];
    }
    const double Y = std::max(value[0], 0.0);
    const double cx = value[1];
    const double cy = std::max(value[2], 0.0001);
    const double X = cx / cy * Y, Z = (1.0 - cx - cy) / cy * Y;
    const double rgb[3] = {3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
                           0.0557 * X - 0.2040 * Y + 1.0570 * Z};
    const double v = std::clamp(std::asin(std::min(mu, 1.0)) * 180.0 / kPi, 0.0, 90.0);
    const double g = std::clamp(gamma * 180.0 / kPi, 0.0, 180.0);
    int vi = 0, gi = 0;
    while (vi < 6 && v > kView[vi + 1]) ++vi;
    while (gi < 9 && g > kAngle[gi + 1]) ++gi;
    const double wv = (v - kView[vi]) / (kView[vi + 1] - kView[vi]);
    const double wg = (g - kAngle[gi]) / (kAngle[gi + 1] - kAngle[gi]);
    auto cell = [&](int a, int b, int ch) { return static_cast<double>(c[w::correction + (a * 11 + b) * 4 + ch]); };
    for (int ch = 0; ch < 3; ++ch) {
        const double lo = cell(vi, gi, ch) + (cell(vi, gi + 1, ch) - cell(vi, gi, ch)) * wg;
        const double hi = cell(vi + 1, gi, ch) + (cell(vi + 1, gi + 1, ch) - cell(vi + 1, gi, ch)) * wg;
        const double k = lo + (hi - lo) * wv;
        out[ch] = static_cast<float>(std::max(rgb[ch], 0.0) * c[w::channelScales + ch] * std::max(k, 0.0));
    }
}

}  // namespace clear_sky_words
