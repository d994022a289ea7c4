/*
 * Fills a latitude-longitude table of RGBA floats with sky radiance above the horizon and one
 * ground colour below it, or with a single colour throughout. bakeSkyTable chooses the path from
 * the parameters. The clear sky gets its irradiance separately and can write sky and ground in one
 * pass, while the cloudy sky must finish its texels first, because the ground is lit by them.
 * environmentDirection and environmentRowSolidAngle describe the same texel grid and have to
 * change together.
 */
#include "renderer/sky/bake.h"

#include <tbb/blocked_range2d.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kernels/sky/sky_layout.h"
#include "renderer/sky/preetham.h"
#include "renderer/sky/storage.h"

namespace sky {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr std::uint32_t kWidth = sky_layout::kEnvironmentWidth;
constexpr std::uint32_t kHeight = sky_layout::kEnvironmentHeight;
constexpr std::uint32_t kSkyRows = sky_layout::kEnvironmentSkyRows;
constexpr std::uint32_t kTileColumns = 64;

// 2,097,152 floats of 1.0, filled row by row in parallel.
std::vector<float> allOnes() {
    std::vector<float> table(sky_layout::kEnvironmentFloats);
    tbb::parallel_for(0u, kHeight, [&](std::uint32_t r) {
        std::fill(table.begin() + std::size_t(r) * kWidth * 4, table.begin() + std::size_t(r + 1) * kWidth * 4, 1.0f);
    });
    return table;
}

// The row range is half open: firstRow is written, endRow is not. Concurrent calls are fine as
// long as their ranges do not overlap.
void fillRows(std::vector<float>& table, std::uint32_t firstRow, std::uint32_t endRow, const Vec3d& colour) {
    for (std::size_t i = std::size_t(firstRow) * kWidth; i < std::size_t(endRow) * kWidth; ++i) {
        table[i * 4 + 0] = static_cast<float>(colour[0]);
        table[i * 4 + 1] = static_cast<float>(colour[1]);
        table[i * 4 + 2] = static_cast<float>(colour[2]);
        table[i * 4 + 3] = 1.0f;
    }
}

}  // namespace

// Samples texel centres, with +z as the zenith. On 512 rows, row 255 lies at 255.5 * 180 / 512 =
// 89.82 degrees and row 256 at 90.18, so no row sits exactly on the horizon. The rotation is
// subtracted from the azimuth, and z depends on the row alone.
Vec3d environmentDirection(std::uint32_t row, std::uint32_t column, double rotation) {
    const double theta = (row + 0.5) * kPi / kHeight;
    const double phi = 2.0 * kPi * ((column + 0.5) / kWidth - 0.5) - rotation;
    return {std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta), std::cos(theta)};
}

// The exact area of the band between the row's two edges, divided among its columns. Near the pole
// a texel covers about 1.2e-7 steradians, next to the horizon about 3.8e-5. The cosines cancel
// from row to row, so the whole table adds up to 4 pi.
double environmentRowSolidAngle(std::uint32_t row) {
    return (std::cos(row * kPi / kHeight) - std::cos((row + 1) * kPi / kHeight)) * 2.0 * kPi / kWidth;
}

double texelJitter(std::uint32_t row, std::uint32_t column) { return cloud_model::texelJitter(row, column); }

std::vector<float> bakeSkyTable(const SkyBakeParams& params) {
    if (params.mode == 2) {
        std::vector<float> table(sky_layout::kEnvironmentFloats);
        const Vec3d colour = {params.skyColor[0], params.skyColor[1], params.skyColor[2]};
        tbb::parallel_for(0u, kHeight, [&](std::uint32_t r) { fillRows(table, r, r + 1, colour); });
        return table;
    }
    const PreethamSky sky(params);
    if (params.clouds) return bakeSkyTableWithClouds(params, sky);

    // The table's 8 MiB are faulted in on all threads, then zeroed on one while the others
    // work out the sky's irradiance; the rows then write every float. The storage comes from
    // the calling thread's heap.
    std::vector<float> table;
    // Reserving first means the resize in the task below stays within capacity and does not
    // reallocate. Until clearing.wait() returns, the table belongs to that task and must not be
    // touched here.
    reserveFaultedIn(table, sky_layout::kEnvironmentFloats);
    tbb::task_group clearing;
    clearing.run([&] { table.resize(sky_layout::kEnvironmentFloats); });

    // The ground takes the sunlight and the sky's irradiance, reflected by the ground albedo.
    const Vec3d e = clearSkyIrradiance(sky, params.skyRotation);
    // A sun below the horizon would give a negative sine and take light away from the ground; the
    // maximum turns that into zero. An elevation of 30 degrees gives 0.5.
    const double s = std::max(std::sin(sky.clampedSunElevationDegrees() * kPi / 180.0), 0.0);
    Vec3d ground;
    for (int c = 0; c < 3; ++c) {
        // Without physical mode the sun is a fixed warm tint scaled by its intensity. In physical
        // mode the disc colour is preferred, with the plain sun colour as the fallback when no
        // valid disc colour exists.
        const double sun = !params.physical        ? static_cast<double>(params.sunIntensity) * (c == 0 ? 3.8 : c == 1 ? 3.45 : 2.95)
                           : params.sunDiscValid ? static_cast<double>(params.sunDiscColor[c])
                                                 : static_cast<double>(params.sunColor[c]);
        // Irradiance becomes the radiance of a diffuse surface through albedo / pi. With s = 0.5,
        // sun = 10, e = 2 and albedo 0.2 the result is 7 * 0.2 / pi, about 0.446.
        ground[c] = (s * sun + e[c]) * params.groundAlbedo / kPi;
    }

    const double rotation = static_cast<double>(params.skyRotation) * kPi / 180.0;
    // The rows may only be written once the resize is done; otherwise its zeroing could overwrite
    // finished texels.
    clearing.wait();
    tbb::parallel_for(0u, kHeight, [&](std::uint32_t r) {
        if (r >= kSkyRows) {
            fillRows(table, r, r + 1, ground);
            return;
        }
        float* row = table.data() + std::size_t(r) * kWidth * 4;
        for (std::uint32_t c = 0; c < kWidth; ++c) {
            const Vec3d d = environmentDirection(r, c, rotation);
            const Rgb l = sky.radiance(d[0], d[1], d[2]);
            row[c * 4 + 0] = l[0];
            row[c * 4 + 1] = l[1];
            row[c * 4 + 2] = l[2];
            row[c * 4 + 3] = 1.0f;
        }
    });
    return table;
}

// Runs in stages that depend on each other: sky texels, then their irradiance, then the ground
// rows. Alpha comes from allOnes, so the sky loop stores colour only.
std::vector<float> bakeSkyTableWithClouds(const SkyBakeParams& params, const PreethamSky& sky, Rgb* groundColor) {
    std::vector<float> table = allOnes();
    const CloudLighting lighting = makeCloudLighting(params, sky);
    const double rotation = static_cast<double>(params.skyRotation) * kPi / 180.0;
    const double step = 2.0 * kPi / kWidth;
    // The cloud march costs very different amounts from row to row and along a row, so the
    // texels go out in tiles of one row by kTileColumns columns, one tile per task.
    tbb::parallel_for(
        tbb::blocked_range2d<std::uint32_t>(0, kSkyRows, 1, 0, kWidth, kTileColumns),
        [&](const tbb::blocked_range2d<std::uint32_t>& tile) {
            for (std::uint32_t r = tile.rows().begin(); r < tile.rows().end(); ++r) {
                float* row = table.data() + std::size_t(r) * kWidth * 4;
                for (std::uint32_t c = tile.cols().begin(); c < tile.cols().end(); ++c) {
                    const Vec3d d = environmentDirection(r, c, rotation);
                    const Rgb clear = sky.radiance(d[0], d[1], d[2]);
                    float rgb[3] = {clear[0], clear[1], clear[2]};
                    // Composites the clouds onto the clear radiance in place; rgb goes in as the
                    // background and comes out as the texel's final colour.
                    lighting.field.composite(lighting, d, step, texelJitter(r, c), rgb, 1.0);
                    for (int k = 0; k < 3; ++k) row[c * 4 + k] = rgb[k];
                }
            }
        },
        tbb::simple_partitioner());
    // Each row's sum of its finished texels times cos(theta), in column order.
    std::vector<Vec3d> rowSums(kSkyRows, Vec3d{0, 0, 0});
    tbb::parallel_for(0u, kSkyRows, [&](std::uint32_t r) {
        const float* row = table.data() + std::size_t(r) * kWidth * 4;
        // Every texel of a row has the same z, so column 0 stands for all of them. The solid angle
        // is constant along a row too and is multiplied in once per row below.
        const double z = environmentDirection(r, 0, rotation)[2];
        Vec3d sum = {0, 0, 0};
        for (std::uint32_t c = 0; c < kWidth; ++c)
            for (int k = 0; k < 3; ++k) sum[k] += static_cast<double>(row[c * 4 + k]) * z;
        rowSums[r] = sum;
    });
    // Irradiance of the cloudy sky, added in row order.
    Vec3d e = {0, 0, 0};
    for (std::uint32_t r = 0; r < kSkyRows; ++r)
        for (int k = 0; k < 3; ++k) e[k] += rowSums[r][k] * environmentRowSolidAngle(r);
    // Direct sunlight is weakened by the clouds' transmittance before the sky's share is added; e
    // already contains the clouds, as it was summed from the composited texels.
    Vec3d ground;
    for (int k = 0; k < 3; ++k)
        ground[k] = (lighting.disc[k] * lighting.sunSine * lighting.transmittance + e[k]) * params.groundAlbedo / kPi;
    fillRows(table, kSkyRows, kHeight, ground);
    if (groundColor)
        *groundColor = {static_cast<float>(ground[0]), static_cast<float>(ground[1]), static_cast<float>(ground[2])};
    return table;
}

}  // namespace sky
