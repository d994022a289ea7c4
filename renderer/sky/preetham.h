#pragma once
// The Preetham-Shirley-Smits daylight model for one sun position: Perez distributions of
// the luminance and the two chromaticities, converted to linear sRGB, times the per-direction
// correction grid and a per-channel scale. The sun disc is not part of it.

#include <array>

#include "renderer/sky/correction.h"
#include "renderer/sky/params.h"

namespace sky {

class PreethamSky {
public:
    explicit PreethamSky(const SkyBakeParams& params);

    // Linear RGB arriving from the unit direction (z up). Below the horizon the sky is
    // evaluated at the horizon.
    Rgb radiance(double x, double y, double z) const;
    // CIE xyY of the plain model (no correction, no scale).
    std::array<double, 3> xyY(double x, double y, double z) const;
    // Linear sRGB of the plain model, not clamped.
    std::array<double, 3> uncorrectedRgb(double x, double y, double z) const;

    // Perez coefficients A..E of Y, x and y.
    const std::array<std::array<double, 5>, 3>& perez() const { return perez_; }
    const std::array<double, 3>& zenith() const { return zenith_; }           // Yz, xz, yz
    const std::array<double, 3>& normalisers() const { return normalisers_; }  // F_Y, F_x, F_y
    const std::array<double, 3>& channelScales() const { return scales_; }
    const std::array<double, 3>& sunDirection() const { return sun_; }
    const SkyCorrectionGrid& correction() const { return grid_; }
    double sunZenithAngle() const { return thetaS_; }
    // The sun elevation after the model's clamp to 0.5..90 degrees.
    double clampedSunElevationDegrees() const { return elevation_; }

private:
    double cosAngleToSun(double x, double y, double z) const;
    std::array<double, 3> xyYAt(double cosGamma, double gamma, double z) const;
    static std::array<double, 3> rgbFromXyY(const std::array<double, 3>& xyY);

    std::array<std::array<double, 5>, 3> perez_{};
    std::array<double, 3> zenith_{};
    std::array<double, 3> normalisers_{};
    std::array<double, 3> scales_{};
    std::array<double, 3> sun_{0, 0, 1};
    double thetaS_ = 0;
    double elevation_ = 90;
    SkyCorrectionGrid grid_{};
};

}  // namespace sky
