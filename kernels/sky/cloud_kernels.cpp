// The seven kernels of the GPU cloud bake, on the constant block and bindings of
// kernels/sky/sky_layout.h. They draw the clouds of the shared cloud model
// (kernels/sky/cloud_model.h) over the clear sky of the constant block, so the device bake
// gives the clouds of the CPU bake:
//   noise-base, noise-detail  gradient noise of the model's hash into the three noise
//                             textures (the march evaluates its noise itself, as the CPU
//                             bake does, so no texture stands between the two bakes);
//   map                       the sky rows of the environment table, a cloud march per texel
//                             at the pass's step angle and the CPU bake's quality, eight
//                             neighbouring texels of a row at a time in float lanes
//                             (kernels/sky/cloud_march_lanes.h), as the backdrop and the
//                             shadow map take theirs;
//   ground-sum                the cloudy sky's irradiance (rows and columns in the CPU bake's
//                             order) and the sunlight the clouds let through toward the sun;
//   ground-fill               the ground rows from them;
//   backdrop                  a band of backdrop rows, packed as shared-exponent words;
//   shadow                    the cloud-shadow map: the sunlight the clouds let through over
//                             the map's texels (see sky_layout.h for its placement).
//
// The block gives the model's parameters in the forms the design chose for them; the
// kernels take them back: the coverage from its noise threshold (the 21-pair table read
// backwards), the extinction from the block's scale of the density, and the pattern seed
// from the two noise offsets of the variety (the variety whose offsets they are). The
// clouds are lit as the CPU bake lights them: by the sun light colour L (words 428-430),
// the sky ambient, and a ground lit by the sun through the clouds toward it and by the
// sky; the raised cloud sun colour (words 32-35), the block's ground light (40-43), its
// haze scale (27) and the shadow anchor and blend weight (58-61) are not read.
//
// Bindings (manifest order): b0 constant block; t0-t2 noise textures; u0 environment
// (16-byte elements), u1 backdrop (R32_UINT), u2 cloud shadow (R16_FLOAT), u3 ground sum
// (16 x 16 bytes), u4-u6 the noise textures for writing.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernels/sky/clear_sky_words.h"
#include "kernels/sky/cloud_march_lanes.h"
#include "kernels/sky/cloud_model.h"
#include "kernels/sky/rgb9e5.h"
#include "kernels/sky/sky_layout.h"
#include "platform/sgpu/kernel_abi.h"
#include "platform/sgpu/kernel_support.h"

#define KERNEL extern "C" __attribute__((visibility("default")))

namespace {

namespace w = sky_layout::cloud_word;
using cloud_model::kPi;
using cloud_model::Vec3;

enum Binding { B0, T0, T1, T2, U0, U1, U2, U3, U4, U5, U6 };

struct Float4 {
    float v[4];
};

// Ground-sum elements: 0 the cloudy sky's irradiance E (RGB), 1 the sunlight the clouds let
// through toward the sun.
enum GroundSum { kIrradiance = 0, kSunTransmittance = 1 };

// The coverage the block's threshold stands for: the (threshold, covered fraction) table of
// the host read backwards, and its straight continuation above 0.999.
double coverageOfThreshold(float threshold) {
    static constexpr double kPairs[21][2] = {
        {0.0, 0.0},   {0.05, 0.003}, {0.1, 0.015}, {0.15, 0.042}, {0.2, 0.084},  {0.25, 0.14},  {0.3, 0.206},
        {0.35, 0.28}, {0.4, 0.362},  {0.45, 0.45}, {0.5, 0.538},  {0.55, 0.625}, {0.6, 0.706},  {0.65, 0.776},
        {0.7, 0.836}, {0.75, 0.886}, {0.8, 0.928}, {0.85, 0.959}, {0.9, 0.982},  {0.95, 0.994}, {1.0, 0.999}};
    const double t = threshold;
    if (!(t > 0.0)) return 0.0;
    if (t >= 1.0) return 0.999 + (t - 1.0) * 0.001 / 0.35;
    for (int k = 1; k < 21; ++k)
        if (t <= kPairs[k][0])
            return kPairs[k - 1][1] + (kPairs[k][1] - kPairs[k - 1][1]) * (t - kPairs[k - 1][0]) / (kPairs[k][0] - kPairs[k - 1][0]);
    return 1.0;
}

// The variety (0 .. 1,000,000) whose noise offsets the block holds: the host writes
// fmod(n x 0.6180339887 x 97, 997) and fmod(n x 0.7548776662 x 89, 991) as floats; the
// candidates of the first are walked turn by turn and the one that gives both words back
// bit for bit is it. Kept per thread for the block it was found for.
std::uint32_t varietyOfOffsets(float first, float second) {
    struct Found {
        bool valid = false;
        float first = 0, second = 0;
        std::uint32_t variety = 0;
    };
    thread_local Found found;
    if (found.valid && std::memcmp(&found.first, &first, 4) == 0 && std::memcmp(&found.second, &second, 4) == 0)
        return found.variety;
    const double a = 0.6180339887 * 97.0;
    auto gives = [&](double n) {
        return static_cast<float>(std::fmod(n * 0.6180339887 * 97.0, 997.0)) == first &&
               static_cast<float>(std::fmod(n * 0.7548776662 * 89.0, 991.0)) == second;
    };
    std::uint32_t variety = 0;
    const int turns = static_cast<int>(1e6 * a / 997.0) + 2;
    for (int k = 0; k <= turns; ++k) {
        const double n = std::nearbyint((static_cast<double>(first) + 997.0 * k) / a);
        if (n > 1e6) break;
        if (n >= 0.0 && gives(n)) {
            variety = static_cast<std::uint32_t>(n);
            break;
        }
    }
    found = {true, first, second, variety};
    return variety;
}

// What every pass reads from the block.
struct Inputs {
    const float* f = nullptr;
    const std::uint32_t* u = nullptr;
    cloud_model::Slab slab;
    cloud_model::Light light;
    double rotation = 0;     // radians
    double sunThrough = 1;   // sunlight the clouds let through toward the sun

    explicit Inputs(const SgpuDispatch* d) {
        f = reinterpret_cast<const float*>(d->bindings[B0]->data);
        u = reinterpret_cast<const std::uint32_t*>(d->bindings[B0]->data);
        rotation = static_cast<double>(f[w::skyRotation]) * kPi / 180.0;
        const std::uint32_t variety = varietyOfOffsets(f[w::cloudOffset + 2], f[w::cloudOffset + 3]);
        slab.seed = 12345u + variety * 0x9E3779B1u;
        slab.base = f[w::cloudBase];
        slab.top = f[w::cloudBase + 1];
        slab.featureSize = f[w::cloudBase + 2];
        slab.extinction = static_cast<double>(f[w::cloudBase + 3]) * (0.04 / 0.045);  // the block scales density by 0.045
        slab.coverageFraction = coverageOfThreshold(f[w::coverageThreshold]);
        slab.softnessFraction = f[w::coverageThreshold + 1];
        slab.topFade = slab.softnessFraction * 0.36 + 0.04;
        slab.cirrusAmount = f[w::coverageThreshold + 3];
        slab.windX = f[w::cloudOffset];
        slab.windY = f[w::cloudOffset + 1];
        slab.windSin = f[w::windSin];
        slab.windCos = f[w::windSin + 1];
        for (int c = 0; c < 3; ++c) {
            light.sun[c] = f[w::sunLight + c];
            light.sunDir[c] = f[w::sunDirection + c];
            light.ambient[c] = f[w::ambient + c];
        }
        light.turbidity = f[w::turbidity];
        // The slab's underside sees the ground lit by the sun through the clouds and by the
        // clear sky.
        sunThrough = f[w::shadowsSun] >= 0.5f ? std::clamp(slab.sunTransmittance(light.sunDir, light.turbidity), 0.0, 1.0) : 1.0;
        const double sunSine = std::max(light.sunDir[2], 0.0);
        for (int c = 0; c < 3; ++c)
            light.ground[c] = (sunSine * light.sun[c] * sunThrough + 0.6 * light.ambient[c] * kPi) * f[w::groundAlbedo] / kPi;
    }

    cloud_model::March march(std::uint32_t row, std::uint32_t column) const {
        cloud_model::March m;
        m.stepAngle = f[w::passStepAngle];
        m.jitter = cloud_model::texelJitter(row, column);
        m.quality = f[w::passQuality];
        m.maxSteps = static_cast<int>(std::max(f[w::passMaxSteps], 1.0f));
        return m;
    }
    // The ground below the horizon: sunlight through the clouds and the cloudy sky's
    // irradiance, reflected by the ground albedo.
    Float4 ground(const SgpuView* sums) const {
        const Float4 e = sgpu_kernel::load<Float4>(sums, kIrradiance);
        const double t = sgpu_kernel::load<Float4>(sums, kSunTransmittance).v[0];
        const double sunSine = std::max(static_cast<double>(f[w::sunDirection + 2]), 0.0);
        Float4 g = {{0, 0, 0, 1}};
        for (int c = 0; c < 3; ++c)
            g.v[c] = static_cast<float>((f[w::sunLight + c] * sunSine * t + e.v[c]) * f[w::groundAlbedo] / kPi);
        return g;
    }
};

Vec3 polarDirection(double theta, double phi) {
    return {std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta), std::cos(theta)};
}

// Gradient noise of the model at a texel of a noise texture, remapped to 0..1: `octave`
// doubles the frequency of the first.
float noiseTexel(const sgpu_kernel::Thread& t, double cellsAcross, double octave, std::uint32_t seed) {
    const double s = cellsAcross * octave;
    const double v = cloud_model::gradientNoise3(t.id[0] * s, t.id[1] * s, t.id[2] * s, seed);
    return static_cast<float>(std::clamp(0.5 + 0.5 * v, 0.0, 1.0));
}

// Calls fn(row, first column, count) for each run of up to eight neighbouring threads along
// a row of every group in range: the texels one march takes in lanes.
template <typename Fn>
void forEachLaneRun(const SgpuDispatch* d, const SgpuGroupRange* g, Fn&& fn) {
    const std::uint32_t sx = d->groupSize[0], sy = d->groupSize[1];
    for (std::uint32_t gy = g->begin[1]; gy < g->end[1]; ++gy)
        for (std::uint32_t gx = g->begin[0]; gx < g->end[0]; ++gx)
            for (std::uint32_t ly = 0; ly < sy; ++ly)
                for (std::uint32_t lx = 0; lx < sx; lx += cloud_lanes::kLanes)
                    fn(gy * sy + ly, gx * sx + lx, std::min<std::uint32_t>(cloud_lanes::kLanes, sx - lx));
}

}  // namespace

KERNEL std::uint32_t sgpu_module_abi_version() { return SGPU_KERNEL_ABI_VERSION; }

KERNEL void sky_clouds_noise_base(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const double cells = 8.0 / sky_layout::kNoiseBaseSize;
    sgpu_kernel::forEachThread(d, g, [&](const sgpu_kernel::Thread& t) {
        const float rgba[4] = {noiseTexel(t, cells, 1, 0x1B873593u), noiseTexel(t, cells, 2, 0x1B873594u),
                               noiseTexel(t, cells, 4, 0x1B873595u), noiseTexel(t, cells, 8, 0x1B873596u)};
        d->host->store(d->bindings[U4], t.id[0], t.id[1], t.id[2], rgba);
        const float broad[4] = {noiseTexel(t, cells, 0.5, 0x2C1B3C6Du), 0, 0, 0};
        d->host->store(d->bindings[U6], t.id[0], t.id[1], t.id[2], broad);
    });
}

KERNEL void sky_clouds_noise_detail(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const double cells = 8.0 / sky_layout::kNoiseDetailSize;
    sgpu_kernel::forEachThread(d, g, [&](const sgpu_kernel::Thread& t) {
        const float rgba[4] = {noiseTexel(t, cells, 1, 0x297A2D39u), noiseTexel(t, cells, 2, 0x297A2D3Au),
                               noiseTexel(t, cells, 4, 0x297A2D3Bu), noiseTexel(t, cells, 8, 0x297A2D3Cu)};
        d->host->store(d->bindings[U5], t.id[0], t.id[1], t.id[2], rgba);
    });
}

KERNEL void sky_clouds_map(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const Inputs in(d);
    const cloud_lanes::SlabLanes lanes(in.slab);
    const std::uint32_t width = in.u[w::passWidth], rows = in.u[w::passRows];
    forEachLaneRun(d, g, [&](std::uint32_t row, std::uint32_t first, std::uint32_t count) {
        if (row >= rows / 2 || first >= width) return;
        count = std::min(count, width - first);
        Vec3 dir[cloud_lanes::kLanes];
        cloud_model::March m[cloud_lanes::kLanes];
        float rgb[cloud_lanes::kLanes][3];
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint32_t col = first + k;
            dir[k] = polarDirection((row + 0.5) * kPi / rows, 2.0 * kPi * ((col + 0.5) / width - 0.5) - in.rotation);
            // The CPU bake's march of the table (quality 1, 16 to 64 steps), not the block's 0.6
            // and 48: a coarser march misses density it steps over and thins the clouds toward
            // the horizon.
            m[k] = in.march(row, col);
            m[k].quality = 1.0;
            m[k].maxSteps = INT_MAX;
            clear_sky_words::radiance(in.f, dir[k][0], dir[k][1], dir[k][2], rgb[k]);
        }
        cloud_lanes::compositeLanes(lanes, in.light, dir, m, rgb, static_cast<int>(count));
        for (std::uint32_t k = 0; k < count; ++k) {
            const Float4 texel = {{rgb[k][0], rgb[k][1], rgb[k][2], 1}};
            sgpu_kernel::store(d->bindings[U0], std::uint64_t(row) * width + first + k, texel);
        }
    });
}

// One thread: each sky row's sum of texel x cos(theta) in column order, the rows added in
// row order with their solid angles, as the CPU bake adds them.
KERNEL void sky_clouds_ground_sum(const SgpuDispatch* d, const SgpuGroupRange* g) {
    if (g->begin[0] != 0 || g->begin[1] != 0 || g->begin[2] != 0) return;
    const Inputs in(d);
    const std::uint32_t width = in.u[w::passWidth], rows = in.u[w::passRows];
    const SgpuView* table = d->bindings[U0];
    double e[3] = {0, 0, 0};
    for (std::uint32_t r = 0; r < rows / 2; ++r) {
        const double z = std::cos((r + 0.5) * kPi / rows);
        double sum[3] = {0, 0, 0};
        for (std::uint32_t c = 0; c < width; ++c) {
            const Float4 t = sgpu_kernel::load<Float4>(table, std::uint64_t(r) * width + c);
            for (int k = 0; k < 3; ++k) sum[k] += static_cast<double>(t.v[k]) * z;
        }
        const double solidAngle = (std::cos(r * kPi / rows) - std::cos((r + 1) * kPi / rows)) * 2.0 * kPi / width;
        for (int k = 0; k < 3; ++k) e[k] += sum[k] * solidAngle;
    }
    const Float4 irradiance = {{static_cast<float>(e[0]), static_cast<float>(e[1]), static_cast<float>(e[2]), 0}};
    sgpu_kernel::store(d->bindings[U3], kIrradiance, irradiance);
    sgpu_kernel::store(d->bindings[U3], kSunTransmittance, Float4{{static_cast<float>(in.sunThrough), 0, 0, 0}});
}

KERNEL void sky_clouds_ground_fill(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const Inputs in(d);
    const std::uint32_t width = in.u[w::passWidth], rows = in.u[w::passRows];
    const Float4 ground = in.ground(d->bindings[U3]);
    sgpu_kernel::forEachThread(d, g, [&](const sgpu_kernel::Thread& t) {
        const std::uint32_t row = rows / 2 + t.id[1];
        if (t.id[0] < width && row < rows) sgpu_kernel::store(d->bindings[U0], std::uint64_t(row) * width + t.id[0], ground);
    });
}

KERNEL void sky_clouds_backdrop(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* out = d->bindings[U1];
    if (!out->data) return;
    const Inputs in(d);
    const cloud_lanes::SlabLanes lanes(in.slab);
    const std::uint32_t width = in.u[w::passWidth], first = in.u[w::passFirstRow], count = in.u[w::passRowCount];
    const double polarSteps = width / 2;
    const Float4 ground = in.ground(d->bindings[U3]);
    const std::uint32_t groundWord = rgb9e5::pack(ground.v[0], ground.v[1], ground.v[2]);
    const bool detail = in.f[w::passDetail] > 0.0f;
    forEachLaneRun(d, g, [&](std::uint32_t bandRow, std::uint32_t firstColumn, std::uint32_t lanesUsed) {
        const std::uint32_t row = first + bandRow;
        const std::uint32_t columns = std::min(width, out->width);
        if (bandRow >= count || row >= out->height || firstColumn >= columns) return;
        lanesUsed = std::min(lanesUsed, columns - firstColumn);
        Vec3 dir[cloud_lanes::kLanes];
        cloud_model::March m[cloud_lanes::kLanes];
        float rgb[cloud_lanes::kLanes][3];
        std::uint32_t word[cloud_lanes::kLanes];
        for (std::uint32_t k = 0; k < lanesUsed; ++k) {
            const std::uint32_t col = firstColumn + k;
            dir[k] = polarDirection((row + 0.5) * kPi / polarSteps, 2.0 * kPi * ((col + 0.5) / width - 0.5) - in.rotation);
            m[k] = in.march(row, col);
            m[k].detail = detail;
            clear_sky_words::radiance(in.f, dir[k][0], dir[k][1], dir[k][2], rgb[k]);
        }
        // A row is all sky or all ground.
        if (dir[0][2] >= 0.0) {
            cloud_lanes::compositeLanes(lanes, in.light, dir, m, rgb, static_cast<int>(lanesUsed));
            for (std::uint32_t k = 0; k < lanesUsed; ++k) word[k] = rgb9e5::pack(rgb[k][0], rgb[k][1], rgb[k][2]);
        } else {
            for (std::uint32_t k = 0; k < lanesUsed; ++k) word[k] = groundWord;
        }
        std::memcpy(out->data + std::uint64_t(row) * out->rowPitch + std::uint64_t(firstColumn) * 4, word, 4 * lanesUsed);
    });
}

// Over a small scene the map is far finer than the clouds' finest noise (cells of the feature
// size / 34.6 in the transmittance's six octaves): each row of groups marches the sun's ray at
// every second or fourth texel of its rows and columns (and at the first of the next row's)
// where that step stays within a sixteenth of the finest cell, and takes the texels between
// bilinearly from those; over a larger scene it marches every texel. A call takes a whole row
// of groups (the manifest's grain), so the columns two neighbouring groups share are marched
// once.
KERNEL void sky_clouds_shadow(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const Inputs in(d);
    const float* f = in.f;
    const double size = f[w::shadowOrigin + 3];
    const double extent = f[w::shadowOrigin + 2];
    const Vec3& sun = in.light.sunDir;
    const double z = std::max(sun[2], 0.03);
    const double strength = f[w::coverageThreshold + 2];
    const bool shadows = f[w::shadowsSun] >= 0.5f;
    const cloud_lanes::SlabLanes lanes(in.slab);
    // The shares of sunlight under `count` texels (x + k x dx, y): each texel's point on the
    // cloud base, then the ground point whose ray to the sun passes through it.
    auto lit = [&](std::uint32_t x, std::uint32_t dx, std::uint32_t y, int count, double* share) {
        double gx[cloud_lanes::kLanes], gy[cloud_lanes::kLanes];
        for (int k = 0; k < count; ++k) {
            const double bx = f[w::shadowOrigin] + ((x + k * dx + 0.5) / size - 0.5) * extent;
            const double by = f[w::shadowOrigin + 1] + ((y + 0.5) / size - 0.5) * extent;
            gx[k] = bx - sun[0] * in.slab.base / z;
            gy[k] = by - sun[1] * in.slab.base / z;
        }
        if (shadows) cloud_lanes::sunTransmittanceLanes(lanes, sun, in.light.turbidity, gx, gy, count, share);
        for (int k = 0; k < count; ++k) share[k] = shadows ? 1.0 - strength * (1.0 - std::clamp(share[k], 0.0, 1.0)) : 1.0;
    };
    const double texel = extent / size;
    const double finestCell = in.slab.featureSize / 34.6;
    std::uint32_t step = 4;
    while (step > 1 && step * texel > finestCell / 16.0) step /= 2;
    const std::uint32_t sx = d->groupSize[0], sy = d->groupSize[1];
    if (sx % step || sy % step) step = 1;
    // The lattice of one row of groups at a time, over every group of the range along x, so
    // the marches on the edge two neighbouring groups share are made once.
    const std::uint32_t groupsX = g->end[0] - g->begin[0];
    const std::uint32_t nx = groupsX * (sx / step) + 1, ny = sy / step + 1;
    std::vector<double> lattice(std::size_t(nx) * ny);
    for (std::uint32_t gy = g->begin[1]; gy < g->end[1]; ++gy) {
        const std::uint32_t x0 = g->begin[0] * sx, y0 = gy * sy;
        // With a step of one the last column and row are the next groups' own texels.
        const std::uint32_t marchedX = step == 1 ? nx - 1 : nx, marchedY = step == 1 ? ny - 1 : ny;
        std::fill(lattice.begin(), lattice.end(), 0.0);
        for (std::uint32_t j = 0; j < marchedY; ++j)
            for (std::uint32_t i = 0; i < marchedX; i += cloud_lanes::kLanes)
                lit(x0 + i * step, step, y0 + j * step, static_cast<int>(std::min<std::uint32_t>(cloud_lanes::kLanes, marchedX - i)),
                    &lattice[j * nx + i]);
        for (std::uint32_t ly = 0; ly < sy; ++ly)
            for (std::uint32_t lx = 0; lx < groupsX * sx; ++lx) {
                const std::uint32_t i = lx / step, j = ly / step;
                const double u = static_cast<double>(lx % step) / step, v = static_cast<double>(ly % step) / step;
                const double* row = &lattice[j * nx];
                const double* next = &lattice[(j + 1) * nx];
                double value = row[i];
                if (step > 1) {
                    const double top = row[i] + (row[i + 1] - row[i]) * u;
                    const double bottom = next[i] + (next[i + 1] - next[i]) * u;
                    value = top + (bottom - top) * v;
                }
                const float texelValue[4] = {static_cast<float>(value), 0, 0, 0};
                d->host->store(d->bindings[U2], x0 + lx, y0 + ly, 0, texelValue);
            }
    }
}
