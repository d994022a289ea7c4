// Stand-ins of the seven GPU cloud bake kernels, for the tests of the bake's host side only:
// they live in a kernel folder of their own and never ship. The map pass evaluates the clear
// sky from the constant block alone (words 0-31 and 76-427), so its sky rows can be compared
// with the CPU bake; the other passes write simple, checkable values: hashed noise, the
// ground from the sky's sum, each backdrop texel's row number, and an unshadowed map.
//
// Bindings: b0 constant block; t0-t2 noise textures; u0 environment (16-byte elements),
// u1 backdrop (R32_UINT), u2 cloud shadow (R16_FLOAT), u3 ground sum, u4-u6 noise for writing.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernels/sky/clear_sky_words.h"
#include "kernels/sky/cloud_model.h"
#include "kernels/sky/sky_layout.h"
#include "platform/sgpu/kernel_abi.h"
#include "platform/sgpu/kernel_support.h"

// C linkage keeps the exported names unmangled, and default visibility keeps them exported even in
// a module built with hidden symbols, so a kernel can be looked up by its plain name.
#define KERNEL extern "C" __attribute__((visibility("default")))

namespace {

namespace w = sky_layout::cloud_word;
constexpr double kPi = 3.14159265358979323846;

// Sixteen bytes without padding, the element size that the load and store indices on u0 and u3
// count in.
struct Float4 {
    float v[4];
};

// The values are the slots in d->bindings, so the order is part of the contract: B0 is slot 0, U0
// slot 4 and U6 slot 10. An entry inserted in the middle moves each one after it.
enum Binding { B0, T0, T1, T2, U0, U1, U2, U3, U4, U5, U6 };

// Both accessors view the same constant block. An index names the same four bytes in either, so
// the caller picks the view that fits the word: counts as integers, angles and colours as floats.
const float* floats(const SgpuDispatch* d) { return reinterpret_cast<const float*>(d->bindings[B0]->data); }
const std::uint32_t* words(const SgpuDispatch* d) { return reinterpret_cast<const std::uint32_t*>(d->bindings[B0]->data); }

using cloud_model::lowbias;

// The value depends only on the texel's coordinates and the seed, so the order in which groups run
// cannot change it. The unsigned products may wrap. Each byte of the hash becomes one channel in
// 0..1: 0xFF000080 gives red 128/255, green and blue 0, alpha 1.
void storeNoise(const SgpuDispatch* d, const SgpuView* texture, const sgpu_kernel::Thread& t, std::uint32_t seed) {
    const std::uint32_t h = lowbias(t.id[0] * 73856093u ^ t.id[1] * 19349663u ^ t.id[2] * 83492791u ^ seed);
    const float rgba[4] = {(h & 255) / 255.0f, ((h >> 8) & 255) / 255.0f, ((h >> 16) & 255) / 255.0f, (h >> 24) / 255.0f};
    d->host->store(texture, t.id[0], t.id[1], t.id[2], rgba);
}

}  // namespace

KERNEL std::uint32_t sgpu_module_abi_version() { return SGPU_KERNEL_ABI_VERSION; }

// One dispatch fills both textures. Different seeds keep them from being copies of each other, and
// the detail pass uses a third.
KERNEL void cloud_noise_base(const SgpuDispatch* d, const SgpuGroupRange* g) {
    sgpu_kernel::forEachThread(d, g, [&](const sgpu_kernel::Thread& t) {
        storeNoise(d, d->bindings[U4], t, 1u);
        storeNoise(d, d->bindings[U6], t, 2u);
    });
}

KERNEL void cloud_noise_detail(const SgpuDispatch* d, const SgpuGroupRange* g) {
    sgpu_kernel::forEachThread(d, g, [&](const sgpu_kernel::Thread& t) { storeNoise(d, d->bindings[U5], t, 3u); });
}

// Fills rows 0 to rows/2 - 1, the half above the horizon. It has to run before cloud_ground_sum,
// which reads these rows.
KERNEL void cloud_map(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const float* c = floats(d);
    const std::uint32_t width = words(d)[w::passWidth];
    const std::uint32_t rows = words(d)[w::passRows];
    const double rotation = c[w::skyRotation] * kPi / 180.0;
    sgpu_kernel::forEachThread(d, g, [&](const sgpu_kernel::Thread& t) {
        const std::uint32_t col = t.id[0], row = t.id[1];
        // Threads can lie past the image. Without this test a column past the width would write
        // into the next row, because the index is row * width + col.
        if (col >= width || row >= rows / 2) return;
        // Directions go through texel centres, with theta measured from straight up. With 4 rows,
        // row 0 lies at 22.5 degrees and row 1 at 67.5, both above the horizon.
        const double theta = (row + 0.5) * kPi / rows;
        const double phi = 2.0 * kPi * ((col + 0.5) / width - 0.5) - rotation;
        Float4 texel = {{0, 0, 0, 1}};
        clear_sky_words::radiance(c, std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta), std::cos(theta), texel.v);
        sgpu_kernel::store(d->bindings[U0], std::uint64_t(row) * width + col, texel);
    });
}

// Integrates the sky rows, weighted by the cosine to the vertical, into the light falling on level
// ground. The group range is ignored: a call does the whole sum itself and writes element 0.
KERNEL void cloud_ground_sum(const SgpuDispatch* d, const SgpuGroupRange*) {
    const std::uint32_t width = words(d)[w::passWidth];
    const std::uint32_t rows = words(d)[w::passRows];
    double sum[3] = {0, 0, 0};
    for (std::uint32_t r = 0; r < rows / 2; ++r) {
        // The exact solid angle of one texel in this row. Over the upper half these add up to 2
        // pi, so a sky of constant radiance 1 sums to about 3.40 with 4 rows and approaches pi
        // with more.
        const double dOmega = (std::cos(r * kPi / rows) - std::cos((r + 1) * kPi / rows)) * 2.0 * kPi / width;
        const double cosTheta = std::cos((r + 0.5) * kPi / rows);
        for (std::uint32_t c = 0; c < width; ++c) {
            const Float4 t = sgpu_kernel::load<Float4>(d->bindings[U0], std::uint64_t(r) * width + c);
            for (int k = 0; k < 3; ++k) sum[k] += t.v[k] * cosTheta * dOmega;
        }
    }
    sgpu_kernel::store(d->bindings[U3], 0, Float4{{static_cast<float>(sum[0]), static_cast<float>(sum[1]), static_cast<float>(sum[2]), 0}});
}

// Needs the finished sum in u3. Each texel below the horizon gets the same colour, so it is worked
// out once, outside the thread loop.
KERNEL void cloud_ground_fill(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const float* c = floats(d);
    const std::uint32_t width = words(d)[w::passWidth];
    const std::uint32_t rows = words(d)[w::passRows];
    const Float4 e = sgpu_kernel::load<Float4>(d->bindings[U3], 0);
    // A sun below the horizon adds nothing; unclamped, its negative height would darken the
    // ground.
    const double sunZ = std::max(static_cast<double>(c[w::sunDirection + 2]), 0.0);
    Float4 ground = {{0, 0, 0, 1}};
    // A diffuse surface: sunlight plus sky light, times the albedo, divided by pi to turn
    // irradiance into radiance.
    for (int k = 0; k < 3; ++k)
        ground.v[k] = static_cast<float>((sunZ * c[w::sunLight + k] + e.v[k]) * c[w::groundAlbedo] / kPi);
    sgpu_kernel::forEachThread(d, g, [&](const sgpu_kernel::Thread& t) {
        // Thread rows count from the horizon: with 4 rows, thread row 0 writes image row 2.
        const std::uint32_t row = rows / 2 + t.id[1];
        if (t.id[0] < width && row < rows) sgpu_kernel::store(d->bindings[U0], std::uint64_t(row) * width + t.id[0], ground);
    });
}

KERNEL void cloud_backdrop(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const std::uint32_t* k = words(d);
    const std::uint32_t width = k[w::passWidth], first = k[w::passFirstRow], count = k[w::passRowCount];
    const SgpuView* out = d->bindings[U1];
    if (!out->data) return;
    sgpu_kernel::forEachThread(d, g, [&](const sgpu_kernel::Thread& t) {
        // Threads outside the pass or the band are skipped silently, while a band row below the
        // texture's last one is reported, since the host chose the band.
        if (t.id[0] >= width || t.id[0] >= out->width || t.id[1] >= count) return;
        const std::uint32_t row = first + t.id[1];
        if (row >= out->height) {
            d->host->report(d, "backdrop band past the texture");
            return;
        }
        // The top bit tells a written row 0 from a texel that is still zero: row 5 is stored as
        // 0x80000005.
        const std::uint32_t word = 0x80000000u | row;
        // rowPitch is in bytes and can be larger than width * 4, so the offset must not be
        // computed from the width.
        std::memcpy(out->data + std::uint64_t(row) * out->rowPitch + std::uint64_t(t.id[0]) * 4, &word, 4);
    });
}

KERNEL void cloud_shadow(const SgpuDispatch* d, const SgpuGroupRange* g) {
    sgpu_kernel::forEachThread(d, g, [&](const sgpu_kernel::Thread& t) {
        const float unshadowed[4] = {1, 0, 0, 0};
        d->host->store(d->bindings[U2], t.id[0], t.id[1], 0, unshadowed);
    });
}
