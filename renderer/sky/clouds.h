#pragma once
// The cloud model drawn into the environment: a cumulus slab between a base and a top
// altitude over a spherical Earth and a thin cirrus sheet at 8 km. Lengths are metres, all
// arithmetic is double precision, and every random choice comes from integer hashes, so
// the same cloud words always give the same clouds.

#include <array>
#include <cstdint>

#include "renderer/sky/params.h"

namespace sky {

class PreethamSky;

inline constexpr double kEarthRadius = 6360000.0;
inline constexpr double kCirrusAltitude = 8000.0;

using Vec3d = std::array<double, 3>;

std::uint32_t lowbias(std::uint32_t x);
double gradientNoise2(double x, double y, std::uint32_t seed);
double gradientNoise3(double x, double y, double z, std::uint32_t seed);
double fbmNoise2(double x, double y, double octaves, std::uint32_t seed);

struct CloudLighting;

class CloudField {
public:
    CloudField() = default;
    explicit CloudField(const SkyBakeParams& params);

    // Density 0..1 at a horizontal position, a height fraction (0 base, 1 top), octaves and
    // detail octaves (0: no domain warp and no erosion).
    double density(double x, double y, double h, double octaves, double detail) const;
    // Optical depth of the cirrus sheet along a unit direction.
    double cirrusDepth(const Vec3d& d, double octaves) const;
    // Replaces the clear-sky RGB of a view direction by the sky seen through and with the clouds.
    void composite(const CloudLighting& lighting, const Vec3d& d, double stepAngle, double jitter, float rgb[3],
                   double quality) const;
    // Sunlight let through toward a direction, 0..1.
    double sunTransmittance(const Vec3d& d, double turbidity) const;

    // The cloud fields of the bake parameters, as they are.
    bool clouds = false;
    float coverage = 0.35f, densityParameter = 0.5f, height = 1500, thickness = 700, scale = 2.0f, variety = 1.0f,
          softness = 0.5f, cirrus = 0, windDirection = 90, windSpeed = 0, offsetX = 0, offsetY = 0, cloudTime = 0;
    bool shadowsSun = true;
    float shadowStrength = 1.0f;
    bool shadowBit1Clear = true;
    // Derived.
    std::uint32_t seed = 12345u + 1u * 0x9E3779B1u;
    double base = 1500, top = 2400, featureSize = 1000, extinction = 0.03, topFade = 0.2, windX = 0, windY = 0;

private:
    // Distance along d from the ground to the shell at this altitude.
    static double shellDistance(const Vec3d& d, double altitude);
};

struct CloudLighting {
    CloudField field;
    Vec3d sun{};                // cloudSunColor of the parameters
    Vec3d sunDir{0, 0, 1};      // the sky's sun direction
    Vec3d ambient{};            // clear-sky irradiance / pi
    Vec3d ground{};
    double turbidity = 2.5;
    Vec3d sunForClouds{};
    Vec3d disc{};
    double transmittance = 1;   // sunlight through the clouds toward the sun
    double sunSine = 0;         // sine of the sky's clamped sun elevation, at least 0
};

// Irradiance on a horizontal plane: 256 rings of the upper hemisphere, every eighth of 1024
// columns, cos(theta) d(omega) x 8, at the environment table's azimuths.
template <typename Radiance>
Vec3d hemisphereIrradiance(const Radiance& radiance, float skyRotation);
Vec3d clearSkyIrradiance(const PreethamSky& sky, float skyRotation);
// The same loop over a constant radiance (pi times it, up to the rings' discretisation).
Vec3d constantSkyIrradiance(const Rgb& radiance);

CloudLighting makeCloudLighting(const SkyBakeParams& params, const PreethamSky& sky);

// Unit direction of an elevation and azimuth in degrees (scene convention, z up).
Vec3d directionFromAngles(double azimuthDegrees, double elevationDegrees);

}  // namespace sky
