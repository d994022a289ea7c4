/*
 * Turns the settings of one bake into the constant words that the kernels read, plus the map and
 * gap parameters that the baker keeps. buildCloudConstants fills one common block from the sky
 * model and the clamped settings, copies it three times and then sets the words that differ by
 * pass. constantBufferBytes places the copies at the offsets that the baker binds. The functions
 * here hold no state between calls.
 */
#include "renderer/sky/cloud_gpu_constants.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "renderer/sky/clouds.h"
#include "renderer/sky/preetham.h"

namespace cloud_gpu {

namespace {

constexpr double kPi = std::numbers::pi;
// Radius of the ground sphere; layer heights are added to it, so they must share its unit.
constexpr double kR = 6360000.0;

// Cosine-weighted irradiance of the sky on 64 rings x 128 azimuths.
sky::Vec3d ambientIrradiance(const sky::PreethamSky& model) {
    sky::Vec3d e = {0, 0, 0};
    for (int i = 0; i < 64; ++i) {
        // The rings cut the angle from zenith to horizon into equal steps, as 64 * pi / 128 = pi /
        // 2. With mu as the mean cosine and c0 - c1 as the ring's height, the weights mu * ring
        // add up to pi. A sky of radiance 1 therefore gives irradiance pi, and the caller divides
        // by pi to get back to a radiance.
        const double c0 = std::cos(i * kPi / 128.0), c1 = std::cos((i + 1) * kPi / 128.0);
        const double mu = 0.5 * (c0 + c1);
        const double ring = 2.0 * kPi * (c0 - c1);
        const double st = std::sqrt(std::max(1.0 - mu * mu, 0.0));
        for (int k = 0; k < 128; ++k) {
            const double phi = (k + 0.5) * 2.0 * kPi / 128.0;
            const sky::Rgb l = model.radiance(st * std::cos(phi), st * std::sin(phi), mu);
            for (int c = 0; c < 3; ++c) e[c] += l[c] * mu * ring / 128.0;
        }
    }
    return e;
}

}  // namespace

// Looks up the noise threshold for a wanted coverage by reading the table backwards: the second
// number of a pair is the coverage, the first the threshold. Both columns must stay in ascending
// order for the search to work.
float coverageThreshold(float coverage) {
    static constexpr float kPairs[21][2] = {
        {0.0f, 0.0f},     {0.05f, 0.003f}, {0.1f, 0.015f},  {0.15f, 0.042f}, {0.2f, 0.084f},  {0.25f, 0.14f},
        {0.3f, 0.206f},   {0.35f, 0.28f},  {0.4f, 0.362f},  {0.45f, 0.45f},  {0.5f, 0.538f},  {0.55f, 0.625f},
        {0.6f, 0.706f},   {0.65f, 0.776f}, {0.7f, 0.836f},  {0.75f, 0.886f}, {0.8f, 0.928f},  {0.85f, 0.959f},
        {0.9f, 0.982f},   {0.95f, 0.994f}, {1.0f, 0.999f}};
    // Clamping alone would let a NaN through, so it becomes 0 here; the comparison below is false
    // for NaN, and the result is threshold 0.
    const float c = std::isnan(coverage) ? 0.0f : std::clamp(coverage, 0.0f, 1.0f);
    // Past the end of the table the threshold goes on rising, from 1 at coverage 0.999 to 1.35 at
    // coverage 1.
    if (coverage >= 0.999f) return 1.0f + 0.35f * (coverage - 0.999f) / 0.001f;
    // Finds the first pair that reaches c and interpolates from the one before. Coverage 0.5 falls
    // between 0.45 and 0.538, which gives 0.45 + 0.05 * 0.05 / 0.088, or about 0.478.
    for (int k = 1; k < 21; ++k)
        if (kPairs[k][1] >= c)
            return kPairs[k - 1][0] + (kPairs[k][0] - kPairs[k - 1][0]) * (c - kPairs[k - 1][1]) /
                                          std::max(kPairs[k][1] - kPairs[k - 1][1], 1e-9f);
    return 1.0f;
}

// Half the diagonal of the box, kept between 10 and 5000: a box of 30 by 40 by 0 gives 25, and a
// single point gives 10.
float sceneRadius(const std::array<float, 3>& lo, const std::array<float, 3>& hi) {
    const double dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
    return static_cast<float>(std::clamp(0.5 * std::sqrt(dx * dx + dy * dy + dz * dz), 10.0, 5000.0));
}

// Chooses how many backdrop rows the next bake does, with smaller bands as the end comes near.
// With 335 rows left the bands are 132, 66, 33, 33, 33 and 38. A final render takes all the rest
// at once, and a count past the end gives 0 instead of wrapping.
std::uint32_t backdropBand(std::uint32_t rowsDone, bool finalRender) {
    const std::uint32_t remaining = sky_layout::kGpuBackdropRows - std::min(rowsDone, sky_layout::kGpuBackdropRows);
    if (finalRender) return remaining;
    if (remaining >= 335) return 132;
    if (remaining >= 203) return 66;
    if (remaining >= 71) return 33;
    return remaining;
}

CloudConstants buildCloudConstants(const CloudBakeParams& bake) {
    using namespace sky_layout::cloud_word;
    const sky::SkyBakeParams& p = bake.sky;
    const sky::PreethamSky model(p);
    CloudConstants out;
    ConstantBlock w{};
    // Stores a value as the bits of a float, since the block is made of integer words and also
    // carries true integers such as the pass width.
    auto f = [&](std::uint32_t i, double v) { w[i] = std::bit_cast<std::uint32_t>(static_cast<float>(v)); };

    // Clear sky: Perez coefficients, zenith, normalisers, scales, sun.
    for (int k = 0; k < 4; ++k) {
        // Each channel has five coefficients. The first four go into the channel's own words, and
        // the fifth of all three channels is gathered under perezE below.
        f(perezY + k, model.perez()[0][k]);
        f(perezX + k, model.perez()[1][k]);
        f(perezYc + k, model.perez()[2][k]);
    }
    for (int k = 0; k < 3; ++k) {
        f(perezE + k, model.perez()[k][4]);
        f(zenith + k, model.zenith()[k]);
        f(normalisers + k, model.normalisers()[k]);
        f(channelScales + k, model.channelScales()[k]);
        f(sunDirection + k, model.sunDirection()[k]);
    }
    f(skyRotation, p.skyRotation);
    f(groundAlbedo, p.groundAlbedo);
    f(turbidity, p.turbidity);
    f(hazeScale, 35148.26175869121 / std::clamp(static_cast<double>(p.turbidity), 1.7, 10.0));
    f(shadowsSun, p.shadowsSun ? 1.0 : 0.0);

    // The slab.
    const double base = std::clamp(static_cast<double>(p.height), 50.0, 20000.0);
    // Clamped like the base above, so the layer always has a positive height and the divisions and
    // roots below stay defined.
    const double thickness = std::clamp(static_cast<double>(p.thickness), 20.0, 8000.0);
    const double feature = std::clamp(static_cast<double>(p.scale), 0.05, 50.0) * 1000.0;
    const sky::Vec3d& sun = model.sunDirection();

    // Sun on the clouds: from the middle of the layer the sun stands higher than from the ground.
    std::array<double, 3> sunOnClouds = sky::cloudSunColor(p);
    const double g0 = p.cloudSunColor[1];
    if (p.physical && g0 > 0.0) {
        // Angle at the sphere's centre by which the horizon drops, seen from the middle of the
        // layer. For a base of 1500 and a thickness of 1000 it is about 1.44 degrees; times 1.5,
        // this raises a sun at 5 degrees to about 7.16.
        const double g = std::acos(kR / (thickness / 2.0 + base + kR));
        const float raised = static_cast<float>(std::min(p.sunElevation + g * 180.0 / kPi * 1.5, 90.0));
        const sky::Rgb atSun = sky::skyCoefficientsForElevation(sky::kSunTableB, p.sunElevation, p.turbidity);
        const sky::Rgb atRaised = sky::skyCoefficientsForElevation(sky::kSunTableB, raised, p.turbidity);
        for (int c = 0; c < 3; ++c) {
            // The ratio is held between 1 and 50, so the raised sun never dims the clouds. A
            // channel that is zero at the real elevation has no ratio, so it takes the raised
            // coefficient, scaled by the green level of the sun colour.
            if (atSun[c] > 0.0f)
                sunOnClouds[c] *= std::clamp(static_cast<double>(atRaised[c]) / atSun[c], 1.0, 50.0);
            else
                sunOnClouds[c] = atRaised[c] * g0 / std::max(static_cast<double>(atSun[1]), 1e-6);
        }
    }
    for (int c = 0; c < 3; ++c) f(sky_layout::cloud_word::cloudSun + c, sunOnClouds[c]);
    f(sky_layout::cloud_word::cloudSun + 3, 1.0);

    // Sky ambient, the sun's light and the ground's.
    const sky::Vec3d e = ambientIrradiance(model);
    // Fetched again because sunOnClouds may have been raised for the layer's height, while this
    // light is the one that reaches the ground.
    const std::array<double, 3> plainSun = sky::cloudSunColor(p);
    sky::Vec3d light;
    for (int c = 0; c < 3; ++c) light[c] = p.sunDiscValid ? static_cast<double>(p.sunDiscColor[c]) : plainSun[c];
    const double cover = std::clamp(static_cast<double>(p.coverage), 0.0, 1.0);
    for (int c = 0; c < 3; ++c) {
        f(ambient + c, e[c] / kPi);
        // Light reflected by the ground: direct sun, of which full cover leaves 30 percent, plus
        // 60 percent of the sky's irradiance. With the sun below the horizon only the sky part
        // remains.
        f(ground + c, (std::max(sun[2], 0.0) * light[c] * (1.0 - 0.7 * cover) + 0.6 * e[c]) * p.groundAlbedo / kPi);
        f(sunLight + c, light[c]);
    }
    f(ground + 3, bake.extra);

    f(cloudBase, base);
    f(cloudBase + 1, base + thickness);
    f(cloudBase + 2, feature);
    f(cloudBase + 3, std::clamp(static_cast<double>(p.density), 0.0, 4.0) * 0.045);
    // The word index and the function share a name, so both are written with their namespace.
    f(sky_layout::cloud_word::coverageThreshold, cloud_gpu::coverageThreshold(p.coverage));
    f(sky_layout::cloud_word::coverageThreshold + 1, std::clamp(static_cast<double>(p.softness), 0.0, 1.0));
    f(sky_layout::cloud_word::coverageThreshold + 2, std::clamp(static_cast<double>(p.shadowStrength), 0.0, 1.0));
    f(sky_layout::cloud_word::coverageThreshold + 3, std::clamp(static_cast<double>(p.cirrus), 0.0, 1.0));

    // Wind: the cloud offset, and noise offsets from the variety.
    const double wind = p.windDirection * kPi / 180.0;
    // The direction is an angle from the y axis: 0 degrees moves the offset along +y and 90
    // degrees along +x.
    const double travel = static_cast<double>(p.windSpeed) * p.cloudTime;
    const double offsetX = p.offsetX + std::sin(wind) * travel;
    const double offsetY = p.offsetY + std::cos(wind) * travel;
    // Rounded, so nearby fractions select the same clouds, and NaN counts as 0.
    const double variety = std::isnan(p.variety) ? 0.0 : std::clamp(std::round(static_cast<double>(p.variety)), 0.0, 1e6);
    f(cloudOffset, offsetX);
    f(cloudOffset + 1, offsetY);
    // The remainder keeps the noise offsets small for large varieties: 17 gives 1019.14, which
    // wraps to 22.14. Variety 0 gives no offset.
    f(cloudOffset + 2, std::fmod(variety * 0.6180339887 * 97.0, 997.0));
    f(cloudOffset + 3, std::fmod(variety * 0.7548776662 * 89.0, 991.0));
    f(windSin, std::sin(wind));
    f(windSin + 1, std::cos(wind));

    // Shadow anchor: where the sun ray through the scene centre meets the middle of the layer.
    double anchorWidthValue = 0;
    // When this is skipped the anchor words stay zero and anchorWidthValue stays 0, which also
    // leaves gapParameters at its default.
    if (p.shadowBit1Clear && sun[2] > 0.0) {
        const double h = sun[2] * kR;
        const double r = thickness / 2.0 + base + kR;
        // c - h is the distance along the sun ray from the ground sphere to the sphere through the
        // middle of the layer. With the sun overhead it is simply that middle height.
        const double c = std::sqrt(r * r + h * h - kR * kR);
        f(windSin + 2, bake.sceneCentre[0] + sun[0] * (c - h) + std::sin(wind) * travel);
        f(windSin + 3, bake.sceneCentre[1] + sun[1] * (c - h) + std::cos(wind) * travel);
        // At least 250 whenever it is set, so a value above 0 later means that there is a gap.
        // Feature 4000, scene radius 500 and thickness 1000 give 650 + 480 + 100 = 1230.
        anchorWidthValue = std::max(
            std::min(feature / 4.0, static_cast<double>(bake.sceneRadius)) * 1.3 + feature * 0.12 + thickness * 0.1, 250.0);
        f(anchorWidth, anchorWidthValue);
    }
    const double hs = std::clamp((static_cast<double>(p.shadowStrength) - 0.8) / 0.2, 0.0, 1.0);
    const double ks = std::clamp((thickness - 2500.0) / 3500.0, 0.0, 1.0);
    // Product of two smooth steps, over strength 0.8 to 1 and thickness 2500 to 6000. Halfway on
    // both gives 0.5 * 0.5 = 0.25, and either one at its lower end gives 0.
    const double blend = (3.0 - 2.0 * hs) * hs * hs * (3.0 - 2.0 * ks) * ks * ks;
    f(anchorWidth + 1, blend);
    f(anchorWidth + 2, offsetX * 1.6);
    f(anchorWidth + 3, offsetY * 1.6);

    // Shadow map over the scene, seen along the sun.
    const double z = std::max(sun[2], 0.03);
    // Slides the scene centre along the sun direction to the plane of the cloud base. The floor on
    // z keeps the shift finite for a sun at or below the horizon.
    const double originX = bake.sceneCentre[0] + sun[0] * (base - bake.sceneCentre[2]) / z;
    const double originY = bake.sceneCentre[1] + sun[1] * (base - bake.sceneCentre[2]) / z;
    // A lower sun stretches the map by its slant, capped at 20. For a scene radius of 500, an
    // overhead sun gives 1200 and z = 0.5 gives about 2932.
    const double extent = std::clamp(
        2.0 * bake.sceneRadius * (std::min(std::sqrt(1.0 - z * z) / z, 20.0) + 1.0) + 200.0, 300.0, 40000.0);
    f(shadowOrigin, originX);
    f(shadowOrigin + 1, originY);
    f(shadowOrigin + 2, extent);
    f(shadowOrigin + 3, 1024.0);
    out.mapParameters = {static_cast<float>(originX), static_cast<float>(originY), static_cast<float>(1.0 / extent),
                         static_cast<float>(base)};
    // The sun's gap on the map's plane: the scene centre's sun ray, which the map's origin is,
    // moved with the wind as the anchor is.
    if (anchorWidthValue > 0)
        out.gapParameters = {static_cast<float>(originX + std::sin(wind) * travel),
                             static_cast<float>(originY + std::cos(wind) * travel), static_cast<float>(anchorWidthValue),
                             static_cast<float>(blend)};

    // The correction grid of this sun.
    for (int v = 0; v < 8; ++v)
        for (int g = 0; g < 11; ++g)
            for (int c = 0; c < 3; ++c) f(correction + (v * 11 + g) * 4 + c, model.correction()[v][g][c]);

    // The three passes differ in words 64-71 only.
    const std::uint32_t width = std::max(bake.backdropWidth, 4u);
    const std::uint32_t rows = width / 4 + 2;
    // Keeps the subtraction for passRowCount from wrapping when the first row lies past the end.
    const std::uint32_t first = std::min(bake.firstRow, rows);
    // The order is the one in which bake binds them: environment, backdrop, shadow. The third copy
    // gets no pass words of its own below.
    out.copies = {w, w, w};
    ConstantBlock& env = out.copies[0];
    // The table has 1024 * 512 texels of four floats, which makes the 2,097,152 floats that the
    // baker reads back.
    env[passWidth] = 1024;
    env[passRows] = 512;
    env[passStepAngle] = std::bit_cast<std::uint32_t>(static_cast<float>(2.0 * kPi / 1024.0));
    env[passQuality] = std::bit_cast<std::uint32_t>(0.6f);
    env[passMaxSteps] = std::bit_cast<std::uint32_t>(48.0f);
    ConstantBlock& back = out.copies[1];
    back[passWidth] = width;
    back[passRows] = rows;
    back[passFirstRow] = first;
    back[passRowCount] = std::min(rows - first, bake.rowCount);
    // The width is at least 4 here, so the division is defined even when no backdrop is wanted.
    back[passStepAngle] = std::bit_cast<std::uint32_t>(static_cast<float>(2.0 * kPi / width));
    back[passQuality] = std::bit_cast<std::uint32_t>(bake.quality > 0 ? 1.5f : 1.0f);
    back[passMaxSteps] = std::bit_cast<std::uint32_t>(bake.quality > 0 ? 192.0f : 128.0f);
    back[passDetail] = std::bit_cast<std::uint32_t>(bake.backdropDetail ? (bake.quality > 0 ? 4.0f : 2.0f) : 0.0f);
    return out;
}

std::vector<std::uint8_t> constantBufferBytes(const CloudConstants& constants) {
    // Zero-filled first, so any bytes between the copies have a known value.
    std::vector<std::uint8_t> bytes(sky_layout::kCloudBakeBufferBytes, 0);
    for (int k = 0; k < 3; ++k)
        std::memcpy(bytes.data() + sky_layout::kCloudBakeCopyOffsets[k], constants.copies[k].data(),
                    sky_layout::kCloudBakeBlockBytes);
    return bytes;
}

}  // namespace cloud_gpu
