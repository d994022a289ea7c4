// The core kernels: small image kernels for the filter, tone-mapping and post-processing
// passes. The trace kernels live in kernels/frame on the frame contract.

#include "kernels/core/core_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/sgpu/kernel_abi.h"
#include "platform/sgpu/kernel_support.h"

// C linkage keeps the names unmangled and default visibility exports them, so a host can look up
// the kernels by name in the built module.
#define KERNEL extern "C" __attribute__((visibility("default")))

using namespace core_kernels;
using sgpu_kernel::binding;
using sgpu_kernel::Thread;

KERNEL uint32_t sgpu_module_abi_version() { return SGPU_KERNEL_ABI_VERSION; }

namespace {

// The zero defaults matter: core_filter and core_bloom_down add into a fresh Float4 without
// clearing it.
struct Float4 {
    float v[4] = {0, 0, 0, 0};
};

// A pixel's luminance in exposure units (ExposureMeterResult).
std::uint64_t exposureUnits(float luminance) {
    // Written as a negated comparison so that NaN counts as 0 along with zero and negative values.
    // Infinity passes here and is cut by the next line, so the integer conversion gets a finite
    // number.
    if (!(luminance > 0.0f)) return 0;
    if (luminance > kExposureMaxLuminance) luminance = kExposureMaxLuminance;
    // Multiplied in double, since a float product would have only 24 significant bits. The
    // fraction of a unit is dropped.
    return static_cast<std::uint64_t>(static_cast<double>(luminance) * kExposureUnitsPerLuminance);
}

// Rows are packed without padding, so `width` must be that of the image behind `v`. The index is
// computed in 64 bits to keep large images from wrapping.
Float4 pixel(const SgpuView* v, std::uint32_t x, std::uint32_t y, std::uint32_t width) {
    return sgpu_kernel::load<Float4>(v, static_cast<std::uint64_t>(y) * width + x);
}

}  // namespace

// Horizontal three-tap box filter of the float4 image.
KERNEL void core_filter(const SgpuDispatch* d, const SgpuGroupRange* g) {
    // `in` and `out` need to be different buffers: a thread reads its left and right neighbours,
    // which another thread may already have replaced with filtered values.
    const SgpuView* in = binding(d, 0);
    const SgpuView* out = binding(d, 1);
    const auto c = sgpu_kernel::constants<ImageConstants>(binding(d, 2));
    sgpu_kernel::forEachThread(d, g, [&](const Thread& t) {
        const std::uint32_t x = t.id[0], y = t.id[1];
        // Groups are dispatched whole, so thread ids can run past the image's edge; those threads
        // do nothing. The other per-pixel kernels use the same guard.
        if (x >= c.width || y >= c.height) return;
        Float4 sum;
        int taps = 0;
        for (int dx = -1; dx <= 1; ++dx) {
            // Signed, so the left neighbour of column 0 is -1 and is skipped instead of wrapping
            // to a huge column.
            const int sx = static_cast<int>(x) + dx;
            if (sx < 0 || sx >= static_cast<int>(c.width)) continue;
            const Float4 p = pixel(in, static_cast<std::uint32_t>(sx), y, c.width);
            for (int k = 0; k < 4; ++k) sum.v[k] += p.v[k];
            ++taps;
        }
        // Dividing by the taps actually taken keeps the borders from darkening: column 0 averages
        // 2 pixels, and an image of width 1 is copied. The centre tap always counts, so the
        // divisor is never 0.
        for (float& v : sum.v) v /= static_cast<float>(taps);
        sgpu_kernel::store(out, static_cast<std::uint64_t>(y) * c.width + x, sum);
    });
}

// Reinhard tone mapping of the float4 image into the 8-bit ray output image.
KERNEL void core_tonemap(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* in = binding(d, 0);
    const SgpuView* image = binding(d, 1);
    const auto c = sgpu_kernel::constants<ImageConstants>(binding(d, 2));
    sgpu_kernel::forEachThread(d, g, [&](const Thread& t) {
        const std::uint32_t x = t.id[0], y = t.id[1];
        if (x >= c.width || y >= c.height) return;
        const Float4 p = pixel(in, x, y, c.width);
        // x / (1 + x) maps 1 to 0.5 and 3 to 0.75, so bright values approach 1 without reaching it
        // in exact arithmetic. The input's alpha is dropped and the output is opaque.
        float rgba[4] = {p.v[0] / (1.0f + p.v[0]), p.v[1] / (1.0f + p.v[1]), p.v[2] / (1.0f + p.v[2]), 1.0f};
        // A data image skips the curve and is only clamped to 0..1, so 0.5 stays 0.5. NaN fails
        // the first comparison and becomes 0.
        if (c.dataImage)
            for (int k = 0; k < 3; ++k) rgba[k] = p.v[k] > 0 ? (p.v[k] < 1 ? p.v[k] : 1.0f) : 0.0f;
        d->host->store(image, x, y, 0, rgba);
    });
}

// Half-size image: each output pixel is the mean of a 2 x 2 block.
KERNEL void core_bloom_down(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* in = binding(d, 0);
    const SgpuView* out = binding(d, 1);
    const auto c = sgpu_kernel::constants<ImageConstants>(binding(d, 2));
    // Rounds down: width 5 gives w = 2, and the last input column is never read. This also keeps 2
    // * x + bx inside the input without a test per sample. The output rows are packed at w, not at
    // the input width.
    const std::uint32_t w = c.width / 2, h = c.height / 2;
    sgpu_kernel::forEachThread(d, g, [&](const Thread& t) {
        const std::uint32_t x = t.id[0], y = t.id[1];
        if (x >= w || y >= h) return;
        Float4 sum;
        for (std::uint32_t by = 0; by < 2; ++by)
            for (std::uint32_t bx = 0; bx < 2; ++bx) {
                const Float4 p = pixel(in, 2 * x + bx, 2 * y + by, c.width);
                for (int k = 0; k < 4; ++k) sum.v[k] += 0.25f * p.v[k];
            }
        sgpu_kernel::store(out, static_cast<std::uint64_t>(y) * w + x, sum);
    });
}

// Double-size image by pixel replication; `width` x `height` is the input size.
KERNEL void core_bloom_up(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* in = binding(d, 0);
    const SgpuView* out = binding(d, 1);
    const auto c = sgpu_kernel::constants<ImageConstants>(binding(d, 2));
    sgpu_kernel::forEachThread(d, g, [&](const Thread& t) {
        const std::uint32_t x = t.id[0], y = t.id[1];
        // The constants hold the size of the small input here, so the bounds and the output row
        // length are twice `width`. After halving, the caller has to supply the halved size.
        if (x >= 2 * c.width || y >= 2 * c.height) return;
        // Output columns 2 and 3 both read input column 1, and rows work the same way.
        sgpu_kernel::store(out, static_cast<std::uint64_t>(y) * 2 * c.width + x, pixel(in, x / 2, y / 2, c.width));
    });
}

// The image scaled by a factor.
KERNEL void core_glare(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* in = binding(d, 0);
    const SgpuView* out = binding(d, 1);
    const auto c = sgpu_kernel::constants<ImageConstants>(binding(d, 2));
    sgpu_kernel::forEachThread(d, g, [&](const Thread& t) {
        const std::uint32_t x = t.id[0], y = t.id[1];
        if (x >= c.width || y >= c.height) return;
        Float4 p = pixel(in, x, y, c.width);
        // The factor applies to all four components, alpha included.
        for (float& v : p.v) v *= c.scale;
        sgpu_kernel::store(out, static_cast<std::uint64_t>(y) * c.width + x, p);
    });
}

// Adds the input image onto the output image.
KERNEL void core_composite(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* in = binding(d, 0);
    const SgpuView* out = binding(d, 1);
    const auto c = sgpu_kernel::constants<ImageConstants>(binding(d, 2));
    sgpu_kernel::forEachThread(d, g, [&](const Thread& t) {
        const std::uint32_t x = t.id[0], y = t.id[1];
        if (x >= c.width || y >= c.height) return;
        // One index serves both buffers, so the two images must have the same width and packing.
        const std::uint64_t i = static_cast<std::uint64_t>(y) * c.width + x;
        // The read, add and write are not atomic. That works because each pixel belongs to a
        // single thread of the dispatch. Running the kernel again adds the input again.
        Float4 p = sgpu_kernel::load<Float4>(out, i);
        const Float4 q = sgpu_kernel::load<Float4>(in, i);
        for (int k = 0; k < 4; ++k) p.v[k] += q.v[k];
        sgpu_kernel::store(out, i, p);
    });
}

// The luminance of every pixel summed into an ExposureMeterResult. Each group sums its
// pixels in 2^-24 units and adds once to a 128-bit total; integer sums do not depend on
// the order in which groups finish, and the last group to finish writes the float sum.
KERNEL void core_exposure_meter(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* in = binding(d, 0);
    const SgpuView* out = binding(d, 1);
    const auto c = sgpu_kernel::constants<ImageConstants>(binding(d, 2));
    // Checked before the cast, since the sums below go straight into this memory rather than
    // through the store helper.
    if (!out || !out->data || out->size < sizeof(ExposureMeterResult)) {
        d->host->report(d, "the exposure result buffer holds fewer than 32 bytes");
        return;
    }
    // The fields are only added to until the final write, so the buffer has to be zeroed before
    // each dispatch; otherwise old sums remain and groupsDone misses its target.
    auto* result = reinterpret_cast<ExposureMeterResult*>(out->data);
    // Counts the groups of the whole dispatch, while `g` may cover only a part of them; the calls
    // meet through groupsDone.
    const std::uint32_t groups = d->groupCount[0] * d->groupCount[1] * d->groupCount[2];
    for (std::uint32_t gz = g->begin[2]; gz < g->end[2]; ++gz)
        for (std::uint32_t gy = g->begin[1]; gy < g->end[1]; ++gy)
            for (std::uint32_t gx = g->begin[0]; gx < g->end[0]; ++gx) {
                std::uint64_t sum = 0;
                std::uint32_t pixels = 0;
                for (std::uint32_t ly = 0; ly < d->groupSize[1]; ++ly)
                    for (std::uint32_t lx = 0; lx < d->groupSize[0]; ++lx) {
                        const std::uint32_t x = gx * d->groupSize[0] + lx, y = gy * d->groupSize[1] + ly;
                        // Only layer 0 holds pixels. Groups in higher layers add nothing but still
                        // count as finished.
                        if (gz != 0 || x >= c.width || y >= c.height) continue;
                        const Float4 p = pixel(in, x, y, c.width);
                        // The weights are the Rec. 709 luminance weights for linear RGB and add up
                        // to 1, so a grey pixel measures as its own value.
                        sum += exposureUnits(0.2126f * p.v[0] + 0.7152f * p.v[1] + 0.0722f * p.v[2]);
                        ++pixels;
                    }
                if (pixels) {
                    const std::uint64_t before = d->host->atomicAddU64(&result->sumUnits[0], sum);
                    // An unsigned sum smaller than its start has wrapped: adding 30 to 2^64 - 10
                    // leaves 20, so 1 goes to the high word. Between the two adds the total is
                    // briefly inconsistent, which is why only the last group reads it.
                    if (before + sum < before) d->host->atomicAddU64(&result->sumUnits[1], 1); // the carry
                    d->host->atomicAddU32(&result->pixelCount, pixels);
                }
                // The group that finishes last sees every other group's sums.
                __atomic_thread_fence(__ATOMIC_RELEASE);
                // Reached by groups without pixels too, or the count would never arrive at
                // `groups`. The add returns the old value, so exactly one group sees the full
                // count and goes on.
                if (d->host->atomicAddU32(&result->groupsDone, 1) + 1 != groups) continue;
                // Pairs with the release fence before the counter, so the loads below see the sums
                // of all groups.
                __atomic_thread_fence(__ATOMIC_ACQUIRE);
                const std::uint64_t low = __atomic_load_n(&result->sumUnits[0], __ATOMIC_RELAXED);
                const std::uint64_t high = __atomic_load_n(&result->sumUnits[1], __ATOMIC_RELAXED);
                // Joins the halves as high × 2^64 + low, then divides by the scale used in
                // exposureUnits to get back to luminance. The result is a sum; a mean needs a
                // division by pixelCount.
                result->luminanceSum =
                    static_cast<float>((static_cast<double>(high) * 18446744073709551616.0 + static_cast<double>(low)) /
                                       kExposureUnitsPerLuminance);
            }
}
