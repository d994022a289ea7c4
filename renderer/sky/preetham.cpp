/*
 * Evaluates a daylight sky in two stages. The constructor computes everything that depends on the
 * sun and the turbidity, and the const methods then only read it, so one object serves many
 * directions. A direction becomes an angle to the sun, then xyY, then linear RGB; `radiance` goes
 * on to apply the correction grid and the channel scales, while `xyY` and `uncorrectedRgb` stop
 * earlier. Directions must have unit length, because the dot product with the sun is taken as a
 * cosine.
 */
#include "renderer/sky/preetham.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sky {

namespace {

constexpr double kPi = std::numbers::pi;

// The first factor varies with height above the horizon, the second with the angle to the sun.
// `cosTheta` is a divisor and must be above zero, which `xyYAt` ensures.
double perezFunction(const std::array<double, 5>& k, double cosTheta, double gamma, double cosGamma) {
    return (1.0 + k[0] * std::exp(k[1] / cosTheta)) * (1.0 + k[2] * std::exp(k[3] * gamma) + k[4] * cosGamma * cosGamma);
}

}  // namespace

PreethamSky::PreethamSky(const SkyBakeParams& p) {
    // The clamped turbidity and elevation feed the analytic formulas only; the table lookups
    // further down receive the raw settings.
    const double t = std::clamp(static_cast<double>(p.turbidity), 1.7, 10.0);
    elevation_ = std::clamp(static_cast<double>(p.sunElevation), 0.5, 90.0);
    const double el = elevation_ * kPi / 180.0;
    const double az = static_cast<double>(p.sunAzimuth) * kPi / 180.0;
    thetaS_ = kPi / 2.0 - el;
    sun_ = {std::cos(az) * std::cos(el), std::sin(az) * std::cos(el), std::sin(el)};

    // Perez coefficients (luminance Y, chromaticities x and y) as functions of turbidity.
    perez_[0] = {0.1787 * t - 1.4630, -0.3554 * t + 0.4275, -0.0227 * t + 5.3251, 0.1206 * t - 2.5771,
                 -0.0670 * t + 0.3703};
    perez_[1] = {-0.0193 * t - 0.2592, -0.0665 * t + 0.0008, -0.0004 * t + 0.2125, -0.0641 * t - 0.8989,
                 -0.0033 * t + 0.0452};
    perez_[2] = {-0.0167 * t - 0.2608, -0.0950 * t + 0.0092, -0.0079 * t + 0.2102, -0.0441 * t - 1.6537,
                 -0.0109 * t + 0.0529};

    // Zenith luminance and chromaticity.
    const double th = thetaS_;
    const double th2 = th * th;
    const double th3 = th2 * th;
    // The turbidity clamp keeps the first factor between about 0.361 and 0.430, so chi stays below
    // pi / 2 and the tangent below remains finite, even with the sun at the zenith.
    const double chi = (4.0 / 9.0 - t / 120.0) * (kPi - 2.0 * th);
    zenith_[0] = (4.0453 * t - 4.9710) * std::tan(chi) - 0.2155 * t + 2.4192;
    zenith_[1] = t * t * (0.00166 * th3 - 0.00375 * th2 + 0.00209 * th) +
                 t * (-0.02903 * th3 + 0.06377 * th2 - 0.03202 * th + 0.00394) +
                 (0.11693 * th3 - 0.21196 * th2 + 0.06052 * th + 0.25886);
    zenith_[2] = t * t * (0.00275 * th3 - 0.00610 * th2 + 0.00317 * th) +
                 t * (-0.04214 * th3 + 0.08970 * th2 - 0.04153 * th + 0.00516) +
                 (0.15346 * th3 - 0.26756 * th2 + 0.06670 * th + 0.26688);

    // The Perez functions at the zenith normalise the distributions.
    const double cosThetaS = std::cos(th);
    // At the zenith the cosine is 1 and the angle to the sun equals `thetaS_`. Dividing by these
    // values makes each distribution 1 there, so `xyYAt` returns exactly `zenith_` straight up.
    for (int k = 0; k < 3; ++k)
        normalisers_[k] = (1.0 + perez_[k][0] * std::exp(perez_[k][1])) *
                          (1.0 + perez_[k][2] * std::exp(perez_[k][3] * th) + perez_[k][4] * cosThetaS * cosThetaS);

    if (p.physical) {
        scales_ = {2.0 * kPi / 3.0, 2.0 * kPi / 3.0, 2.0 * kPi / 3.0};
    } else {
        const Rgb tint = skyCoefficientsForElevation(kSkyTintTableC, p.sunElevation, p.turbidity);
        // A tint of 1 gives about 0.0345. The floor of 0.001 prevents a division by zero and caps
        // the scale at about 34.5.
        for (int c = 0; c < 3; ++c) scales_[c] = (1.0 / 29.0) / std::max(static_cast<double>(tint[c]), 0.001);
    }
    // Without the physical sun the correction is that of model 5, whatever the settings select.
    grid_ = buildSkyCorrection(p.sunElevation, p.turbidity, p.physical ? p.skyModel : 5);
}

std::array<double, 3> PreethamSky::xyYAt(double cosGamma, double gamma, double z) const {
    // Directions below the horizon, or less than about 0.57 degrees above it, use a cosine of
    // 0.01. The angle to the sun still comes from the true direction.
    const double m = std::max(std::max(z, 0.0), 0.01);
    const double Y = std::max(zenith_[0] * perezFunction(perez_[0], m, gamma, cosGamma) / normalisers_[0], 0.0);
    const double cx = zenith_[1] * perezFunction(perez_[1], m, gamma, cosGamma) / normalisers_[1];
    // `rgbFromXyY` divides by this value, hence a floor above zero.
    const double cy = std::max(zenith_[2] * perezFunction(perez_[2], m, gamma, cosGamma) / normalisers_[2], 0.0001);
    return {cx, cy, Y};
}

std::array<double, 3> PreethamSky::rgbFromXyY(const std::array<double, 3>& xyY) {
    const auto [cx, cy, Y] = xyY;
    // Goes through XYZ and the sRGB matrix for a D65 white. For x = y = 1/3 and Y = 1, X and Z are
    // 1 and red is 3.2406 - 1.5372 - 0.4986 = 1.2048. Saturated colours can give negative
    // channels.
    const double X = cx / cy * Y;
    const double Z = (1.0 - cx - cy) / cy * Y;
    return {3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
            0.0557 * X - 0.2040 * Y + 1.0570 * Z};
}

double PreethamSky::cosAngleToSun(double x, double y, double z) const {
    // Rounding can push the dot product of two unit vectors just past 1, where `acos` would return
    // NaN.
    return std::clamp(x * sun_[0] + y * sun_[1] + z * sun_[2], -1.0, 1.0);
}

std::array<double, 3> PreethamSky::xyY(double x, double y, double z) const {
    const double cosGamma = cosAngleToSun(x, y, z);
    return xyYAt(cosGamma, std::acos(cosGamma), z);
}

std::array<double, 3> PreethamSky::uncorrectedRgb(double x, double y, double z) const { return rgbFromXyY(xyY(x, y, z)); }

Rgb PreethamSky::radiance(double x, double y, double z) const {
    const double cosGamma = cosAngleToSun(x, y, z);
    const double gamma = std::acos(cosGamma);
    const double mu = std::max(z, 0.0);
    const std::array<double, 3> rgb = rgbFromXyY(xyYAt(cosGamma, gamma, z));
    // The grid is addressed in degrees, by elevation and by angle to the sun; directions below the
    // horizon use elevation 0.
    const std::array<double, 3> k =
        sampleSkyCorrection(grid_, std::asin(std::min(mu, 1.0)) * 180.0 / kPi, gamma * 180.0 / kPi);
    Rgb out;
    for (int c = 0; c < 3; ++c)
        out[c] = static_cast<float>(std::max(rgb[c], 0.0) * scales_[c] * std::max(k[c], 0.0));
    return out;
}

}  // namespace sky
