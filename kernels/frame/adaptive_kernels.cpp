// The adaptive sampling kernels. Each pixel keeps two estimates beside the trace's running
// mean: the sum of its odd samples and the mean it had after the last frame (from which the
// frame's own sample is recovered). At an evaluation the mean of the odd samples is compared
// with the mean of all samples; their difference is the pixel's noise, and a tile stops when
// the mean noise of its pixels falls below the threshold.

#include <cmath>
#include <cstring>

#include "kernels/frame/adaptive_contract.h"
#include "kernels/shading/minmax.h"
#include "platform/sgpu/kernel_abi.h"
#include "platform/sgpu/kernel_support.h"

#define KERNEL extern "C" __attribute__((visibility("default")))

using namespace adaptive_contract;
using sgpu_kernel::binding;
using sgpu_kernel::Thread;

namespace {
enum : std::uint32_t { kConstants, kLinear, kOddSum, kPrevious, kTiles, kCounters };

struct Rgb {
    float v[3];
};
struct Rgba {
    float v[4];
};

std::uint32_t* words(const SgpuView* v, std::uint64_t count) {
    return v && v->data && v->size >= count * 4 ? reinterpret_cast<std::uint32_t*>(v->data) : nullptr;
}

bool inRegion(const AdaptiveConstants& c, std::uint32_t x, std::uint32_t y) {
    if (c.regionFrom == 0 && c.regionTo == 0) return true;
    return x >= (c.regionFrom & 0xFFFFu) && y >= (c.regionFrom >> 16) && x < (c.regionTo & 0xFFFFu) && y < (c.regionTo >> 16);
}

std::uint32_t tileCount(const AdaptiveConstants& c) {
    return c.tileGridWidth * ((c.traceHeight + kTileSize - 1) / kTileSize);
}

}  // namespace

// Every tile takes samples again; the stopped count is 0.
KERNEL void adaptive_reset(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const auto c = sgpu_kernel::constants<AdaptiveConstants>(binding(d, kConstants));
    const std::uint32_t tiles = tileCount(c);
    std::uint32_t* counters = words(binding(d, kCounters), 4);
    sgpu_kernel::forEachThread(d, g, [&](const Thread& t) {
        if (t.id[0] == 0 && counters) std::memset(counters, 0, 16);
        if (t.id[0] < tiles) sgpu_kernel::store<std::uint32_t>(binding(d, kTiles), t.id[0], 0);
    });
}

// Tiles wholly outside the region take no samples: they count as stopped from the start.
KERNEL void adaptive_count(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const auto c = sgpu_kernel::constants<AdaptiveConstants>(binding(d, kConstants));
    const std::uint32_t tiles = tileCount(c);
    std::uint32_t* counters = words(binding(d, kCounters), 4);
    sgpu_kernel::forEachThread(d, g, [&](const Thread& t) {
        const std::uint32_t i = t.id[0];
        if (i >= tiles || (c.regionFrom == 0 && c.regionTo == 0)) return;
        const std::uint32_t x0 = (i % c.tileGridWidth) * kTileSize, y0 = (i / c.tileGridWidth) * kTileSize;
        const std::uint32_t x1 = x0 + kTileSize, y1 = y0 + kTileSize;
        const bool outside = x1 <= (c.regionFrom & 0xFFFFu) || y1 <= (c.regionFrom >> 16) ||
                             x0 >= (c.regionTo & 0xFFFFu) || y0 >= (c.regionTo >> 16);
        if (!outside) return;
        sgpu_kernel::store<std::uint32_t>(binding(d, kTiles), i, 1);
        if (counters) d->host->atomicAddU32(&counters[0], 1);
    });
}

// The frame's own sample of each pixel of a live tile joins the estimates.
KERNEL void adaptive_accumulate(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const auto c = sgpu_kernel::constants<AdaptiveConstants>(binding(d, kConstants));
    const float n = static_cast<float>(c.samples);
    sgpu_kernel::forEachThread(d, g, [&](const Thread& t) {
        const std::uint32_t x = t.id[0], y = t.id[1];
        if (x >= c.traceWidth || y >= c.traceHeight || !inRegion(c, x, y)) return;
        const std::uint32_t tile = (y / kTileSize) * c.tileGridWidth + x / kTileSize;
        if (sgpu_kernel::load<std::uint32_t>(binding(d, kTiles), tile) != 0) return;
        const std::uint64_t i = static_cast<std::uint64_t>(y) * c.traceWidth + x;
        const Rgba mean = sgpu_kernel::load<Rgba>(binding(d, kLinear), i);
        Rgb odd = sgpu_kernel::load<Rgb>(binding(d, kOddSum), i);
        Rgb previous = sgpu_kernel::load<Rgb>(binding(d, kPrevious), i);
        for (int k = 0; k < 3; ++k) {
            const float sample = c.samples <= 1 ? mean.v[k] : n * mean.v[k] - (n - 1) * previous.v[k];
            if (c.samples <= 1) odd.v[k] = 0;
            if (c.samples & 1u) odd.v[k] += sample;
            previous.v[k] = mean.v[k];
        }
        sgpu_kernel::store(binding(d, kOddSum), i, odd);
        sgpu_kernel::store(binding(d, kPrevious), i, previous);
    });
}

// One thread per tile: the tile's mean noise against the threshold.
KERNEL void adaptive_evaluate(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const auto c = sgpu_kernel::constants<AdaptiveConstants>(binding(d, kConstants));
    std::uint32_t* counters = words(binding(d, kCounters), 4);
    const float half = static_cast<float>(c.samples / 2);
    sgpu_kernel::forEachThread(d, g, [&](const Thread& t) {
        const std::uint32_t tx = t.id[0], ty = t.id[1];
        if (tx >= c.tileGridWidth || ty * kTileSize >= c.traceHeight || half <= 0) return;
        const std::uint32_t tile = ty * c.tileGridWidth + tx;
        if (sgpu_kernel::load<std::uint32_t>(binding(d, kTiles), tile) != 0) return;
        double noise = 0;
        std::uint32_t pixels = 0;
        for (std::uint32_t y = ty * kTileSize; y < (ty + 1) * kTileSize && y < c.traceHeight; ++y)
            for (std::uint32_t x = tx * kTileSize; x < (tx + 1) * kTileSize && x < c.traceWidth; ++x) {
                if (!inRegion(c, x, y)) continue;
                const std::uint64_t i = static_cast<std::uint64_t>(y) * c.traceWidth + x;
                const Rgba mean = sgpu_kernel::load<Rgba>(binding(d, kLinear), i);
                const Rgb odd = sgpu_kernel::load<Rgb>(binding(d, kOddSum), i);
                float difference = 0, level = 0;
                for (int k = 0; k < 3; ++k) {
                    difference += std::fabs(mean.v[k] - odd.v[k] / half) * c.exposureScale;
                    level += mean.v[k] * c.exposureScale;
                }
                noise += c.metric == 0 ? difference / shading::maxOf(level, 1e-3f) : difference / std::sqrt(shading::maxOf(level, 1e-4f));
                ++pixels;
            }
        if (pixels != 0 && noise / pixels >= c.threshold) return;
        sgpu_kernel::store<std::uint32_t>(binding(d, kTiles), tile, c.samples);
        if (counters) d->host->atomicAddU32(&counters[0], 1);
    });
}
