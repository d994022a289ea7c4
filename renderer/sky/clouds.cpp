/*
 * Prepares the cloud parameters and the light that the environment bakes use. CloudField turns raw
 * bake parameters into the slab's limits, seed and wind shift, and its composite hands a view ray
 * to the slab's own march. makeCloudLighting ties the rest together: it integrates the clear sky
 * for the ambient light, asks the field how much sun gets through, then derives the ground colour
 * from both.
 */
#include "renderer/sky/clouds.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "renderer/sky/preetham.h"

namespace sky {

namespace {

constexpr double kPi = std::numbers::pi;

}  // namespace

CloudField::CloudField(const SkyBakeParams& p)
    : clouds(p.clouds), coverage(p.coverage), densityParameter(p.density), height(p.height), thickness(p.thickness),
      scale(p.scale), variety(p.variety), softness(p.softness), cirrus(p.cirrus), windDirection(p.windDirection),
      windSpeed(p.windSpeed), offsetX(p.offsetX), offsetY(p.offsetY), cloudTime(p.cloudTime),
      shadowsSun(p.shadowsSun), shadowStrength(p.shadowStrength), shadowBit1Clear(p.shadowBit1Clear) {
    // std::clamp lets NaN through and llround has no defined result for it, so NaN counts as 0.
    // The value is rounded: 0.8 and 1.2 both give the seed 12345 + 0x9E3779B1, and larger ones
    // wrap as unsigned.
    const double v = std::isnan(variety) ? 0.0 : std::clamp(static_cast<double>(variety), 0.0, 1e6);
    seed = 12345u + static_cast<std::uint32_t>(std::llround(v)) * 0x9E3779B1u;
    base = std::clamp(static_cast<double>(height), 50.0, 20000.0);
    // The thickness is at least 20, which keeps the top above the base; the defaults 1500 and 700
    // give 2200.
    top = base + std::clamp(static_cast<double>(thickness), 20.0, 8000.0);
    featureSize = std::clamp(static_cast<double>(scale), 0.05, 50.0) * 1000.0;
    extinction = std::clamp(static_cast<double>(densityParameter), 0.0, 4.0) * 0.04;
    topFade = std::clamp(static_cast<double>(softness), 0.0, 1.0) * 0.36 + 0.04;
    const double w = windDirection * kPi / 180.0;
    const double travel = static_cast<double>(windSpeed) * cloudTime;
    // Direction 0 shifts along +y and 90 along +x, unlike directionFromAngles, where azimuth 0 is
    // +x. Speed 10 at time 60 shifts by 600 plus the offsets.
    windX = std::sin(w) * travel + offsetX;
    windY = std::cos(w) * travel + offsetY;
    coverageFraction = coverage;
    softnessFraction = std::clamp(static_cast<double>(softness), 0.0, 1.0);
    cirrusAmount = cirrus;
    windCos = std::cos(w);
    windSin = std::sin(w);
}

void CloudField::composite(const CloudLighting& L, const Vec3d& d, double alpha, double jitter, float rgb[3],
                           double quality) const {
    cloud_model::March m;
    m.stepAngle = alpha;
    m.jitter = jitter;
    m.quality = quality;
    Slab::composite(L, d, m, rgb);
}

Vec3d directionFromAngles(double azimuthDegrees, double elevationDegrees) {
    const double a = azimuthDegrees * kPi / 180.0, e = elevationDegrees * kPi / 180.0;
    return {std::cos(a) * std::cos(e), std::sin(a) * std::cos(e), std::sin(e)};
}

// The radiance function is called from several threads at once, so it must not modify shared
// state.
template <typename Radiance>
Vec3d hemisphereIrradiance(const Radiance& radiance, float skyRotation) {
    const double rotation = static_cast<double>(skyRotation) * kPi / 180.0;
    // Rings in parallel, each with its own sum; the sums are added in ring order.
    std::array<Vec3d, 256> rings;
    tbb::parallel_for(0, 256, [&](int i) {
        const double theta = (i + 0.5) * kPi / 512.0;
        // Solid angle of one texel in a table of 512 rows and 1024 columns; the factor 8 below
        // stands in for the seven columns skipped after each sample.
        const double dOmega = (std::cos(i * kPi / 512.0) - std::cos((i + 1) * kPi / 512.0)) * 2.0 * kPi / 1024.0;
        const double st = std::sin(theta), ct = std::cos(theta);
        Vec3d ring = {0, 0, 0};
        for (int c = 0; c < 1024; c += 8) {
            const double phi = 2.0 * kPi * ((c + 0.5) / 1024.0 - 0.5) - rotation;
            const Rgb l = radiance(Vec3d{std::cos(phi) * st, std::sin(phi) * st, ct});
            for (int k = 0; k < 3; ++k) ring[k] += l[k] * ct * dOmega * 8.0;
        }
        rings[i] = ring;
    });
    // Floating-point sums depend on their order, so adding in ring order gives the same result
    // however the rings were scheduled.
    Vec3d e = {0, 0, 0};
    for (const Vec3d& ring : rings)
        for (int k = 0; k < 3; ++k) e[k] += ring[k];
    return e;
}

Vec3d clearSkyIrradiance(const PreethamSky& sky, float skyRotation) {
    return hemisphereIrradiance([&](const Vec3d& d) { return sky.radiance(d[0], d[1], d[2]); }, skyRotation);
}

Vec3d constantSkyIrradiance(const Rgb& radiance) {
    return hemisphereIrradiance([&](const Vec3d&) { return radiance; }, 0.0f);
}

CloudLighting makeCloudLighting(const SkyBakeParams& params, const PreethamSky& sky) {
    CloudLighting L;
    L.field = CloudField(params);
    L.sun = cloudSunColor(params);
    L.sunDir = sky.sunDirection();
    const Vec3d e = clearSkyIrradiance(sky, params.skyRotation);
    for (int c = 0; c < 3; ++c) L.ambient[c] = e[c] / kPi;
    L.turbidity = params.turbidity;
    L.sunForClouds = L.sun;
    L.disc = params.sunDiscValid ? Vec3d{params.sunDiscColor[0], params.sunDiscColor[1], params.sunDiscColor[2]}
                                 : L.sunForClouds;
    if (params.clouds && params.shadowsSun) {
        // At 0.5 degrees or more the ray toward the sun still climbs through the slab, even for a
        // sun below the horizon.
        const double elevation = std::clamp(static_cast<double>(params.sunElevation), 0.5, 90.0);
        const Vec3d toSun = directionFromAngles(params.sunAzimuth, elevation);
        L.transmittance = std::clamp(L.field.sunTransmittance(toSun, params.turbidity), 0.0, 1.0);
    }
    L.sunSine = std::max(std::sin(sky.clampedSunElevationDegrees() * kPi / 180.0), 0.0);
    // Needs the transmittance from above, which stays 1 without shadowing clouds. With sine 0.5,
    // disc 2, transmittance 0.25, irradiance 1 and albedo 0.3 this is (0.25 + 0.6) * 0.3 / pi,
    // about 0.081.
    for (int c = 0; c < 3; ++c)
        L.ground[c] = (L.sunSine * L.disc[c] * L.transmittance + 0.6 * e[c]) * params.groundAlbedo / kPi;
    return L;
}

}  // namespace sky
