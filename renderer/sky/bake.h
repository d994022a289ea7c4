#pragma once
// The environment table bakes: the clear physical sky with its ground colour, the sky with
// clouds, and the uniform sky colour, as 1024 x 512 texels of RGBA floats (the layout of
// kernels/sky/sky_layout.h). Rows run in parallel; each writes only its own texels and its
// own sums, which are added in row order, so a bake does not depend on the thread count.

#include <array>
#include <cstdint>
#include <vector>

#include "renderer/sky/clouds.h"
#include "renderer/sky/params.h"

namespace sky {

class PreethamSky;

// Direction of environment texel (row, column) with the sky rotation in radians.
Vec3d environmentDirection(std::uint32_t row, std::uint32_t column, double rotation);
// Solid angle of one texel of a row of the environment table.
double environmentRowSolidAngle(std::uint32_t row);
// The per-texel jitter of the cloud march: a hash of the row and column, 0..1.
double texelJitter(std::uint32_t row, std::uint32_t column);

// Mode 2: every texel the sky colour. Otherwise the physical sky (with clouds when the
// parameters ask for them) over a ground of one colour.
std::vector<float> bakeSkyTable(const SkyBakeParams& params);
// The sky with clouds; writes the ground colour to `groundColor` when one is given.
std::vector<float> bakeSkyTableWithClouds(const SkyBakeParams& params, const PreethamSky& sky,
                                          Rgb* groundColor = nullptr);

}  // namespace sky
