#pragma once
// The cloud model drawn into the environment: a cumulus slab between a base and a top
// altitude over a spherical Earth and a thin cirrus sheet at 8 km. Lengths are metres, all
// arithmetic is double precision, and every random choice comes from integer hashes, so
// the same cloud words always give the same clouds.

#include <array>
#include <cstdint>

#include "kernels/sky/cloud_model.h"
#include "renderer/sky/params.h"

namespace sky {

class PreethamSky;

inline constexpr double kEarthRadius = cloud_model::kEarthRadius;
inline constexpr double kCirrusAltitude = cloud_model::kCirrusAltitude;

using Vec3d = cloud_model::Vec3;

using cloud_model::fbmNoise2;
using cloud_model::gradientNoise2;
using cloud_model::gradientNoise3;
using cloud_model::lowbias;

struct CloudLighting;

// The model's functions live in kernels/sky/cloud_model.h, which the GPU cloud bake's
// kernels share; this class builds its parameters from the bake parameters.
class CloudField : public cloud_model::Slab {
public:
    CloudField() = default;
    explicit CloudField(const SkyBakeParams& params);

    // density, cirrusDepth and sunTransmittance are the slab's.
    // Replaces the clear-sky RGB of a view direction by the sky seen through and with the clouds.
    void composite(const CloudLighting& lighting, const Vec3d& d, double stepAngle, double jitter, float rgb[3],
                   double quality) const;
    // The cloud fields of the bake parameters, as they are.
    bool clouds = false;
    float coverage = 0.35f, densityParameter = 0.5f, height = 1500, thickness = 700, scale = 2.0f, variety = 1.0f,
          softness = 0.5f, cirrus = 0, windDirection = 90, windSpeed = 0, offsetX = 0, offsetY = 0, cloudTime = 0;
    bool shadowsSun = true;
    float shadowStrength = 1.0f;
    bool shadowBit1Clear = true;
    // The derived fields (seed, base, top, featureSize, extinction, topFade, windX, windY)
    // are the slab's.
};

// sun: cloudSunColor of the parameters; sunDir: the sky's sun direction; ambient: clear-sky
// irradiance / pi; ground; turbidity (the model's light), then what the bakes add.
struct CloudLighting : cloud_model::Light {
    CloudField field;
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
