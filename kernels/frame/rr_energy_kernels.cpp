// The three passes of the Ray Reconstruction energy correction (rr_energy_contract.h):
// cells measure, one group turns cells into tiles, and the apply pass rescales the output.

#include <algorithm>
#include <cmath>

#include "kernels/frame/rr_energy_contract.h"
#include "kernels/shading/minmax.h"
#include "platform/sgpu/kernel_abi.h"
#include "platform/sgpu/kernel_support.h"

// Measures the summed luminance of the output and of the input colour in each grid cell, turns
// their ratio into a smoothed scale, and multiplies the output's RGB by it. The cells pass fills
// the cell records, the tiles pass folds them into the tile records, and the apply pass reads only
// the tiles, so they must run in that order. Tile records carry over between runs, because each
// update blends from the stored value. Both record buffers use a row stride of kMaxGridWidth
// whatever grid is in use.
#define KERNEL extern "C" __attribute__((visibility("default")))

namespace {
using namespace rr_energy;

struct Views {
    Constants c{};
    const SgpuView* colour = nullptr;
    const SgpuView* output = nullptr;
    float* tiles = nullptr;
    float* cells = nullptr;
};

// A buffer smaller than kBufferBytes counts as absent, because the passes index records without
// checking the size again.
float* records(const SgpuView* v) {
    return v && v->data && v->size >= kBufferBytes ? reinterpret_cast<float*>(v->data) : nullptr;
}

bool texture(const SgpuView* v) { return v && v->data && v->width > 0 && v->height > 0; }

Views open(const SgpuDispatch* d) {
    Views v;
    v.c = sgpu_kernel::constants<Constants>(sgpu_kernel::binding(d, 0));
    // At least one cell keeps gridWidth - 1 from wrapping in the apply pass, and the upper bound
    // keeps columns inside the record stride.
    v.c.gridWidth = std::clamp(v.c.gridWidth, 1u, kMaxGridWidth);
    v.c.gridHeight = std::clamp(v.c.gridHeight, 1u, kMaxGridHeight);
    const SgpuView* heap = sgpu_kernel::binding(d, 1);
    if (heap) {
        if (texture(&heap[kColourView])) v.colour = &heap[kColourView];
        if (texture(&heap[kOutputView])) v.output = &heap[kOutputView];
    }
    v.tiles = records(sgpu_kernel::binding(d, 2));
    v.cells = records(sgpu_kernel::binding(d, 3));
    return v;
}

float luminance(const float rgba[4]) {
    const float l = 0.2126f * shading::maxOf(rgba[0], 0.0f) + 0.7152f * shading::maxOf(rgba[1], 0.0f) + 0.0722f * shading::maxOf(rgba[2], 0.0f);
    // One NaN or infinite pixel would otherwise spoil the sum of its whole cell.
    return std::isfinite(l) ? l : 0.0f;
}

// The mean luminance of a texture over [x0, x1) x [y0, y1); the pixel count through `count`.
double rectangleSum(const SgpuDispatch* d, const SgpuView* t, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                    std::uint32_t y1, std::uint32_t& count) {
    // The sum is returned undivided, so a caller that needs a mean divides by `count` itself.
    double sum = 0;
    count = 0;
    x1 = std::min(x1, t->width);
    y1 = std::min(y1, t->height);
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) {
            float rgba[4];
            d->host->load(t, x, y, 0, 0, rgba);
            sum += luminance(rgba);
            ++count;
        }
    return sum;
}

}  // namespace

// One group per cell of the largest grid.
KERNEL void rr_energy_cells(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const Views v = open(d);
    if (!v.cells) return;
    for (std::uint32_t gy = g->begin[1]; gy < g->end[1]; ++gy)
        for (std::uint32_t gx = g->begin[0]; gx < g->end[0]; ++gx) {
            if (gx >= kMaxGridWidth || gy >= kMaxGridHeight) continue;
            float* cell = v.cells + (gy * kMaxGridWidth + gx) * 4;
            // Cleared before the early exits, so an unmeasured cell holds no stale sums and gets a
            // scale of 1 in the tiles pass.
            cell[0] = cell[1] = cell[2] = cell[3] = 0.0f;
            if (gx >= v.c.gridWidth || gy >= v.c.gridHeight || !v.output) continue;
            const std::uint32_t ow = std::min(v.c.outputWidth, v.output->width), oh = std::min(v.c.outputHeight, v.output->height);
            std::uint32_t count = 0;
            const double out = rectangleSum(d, v.output, cellStart(gx, v.c.gridWidth, ow), cellStart(gx + 1, v.c.gridWidth, ow),
                                            cellStart(gy, v.c.gridHeight, oh), cellStart(gy + 1, v.c.gridHeight, oh), count);
            if (count == 0) continue;
            cell[0] = static_cast<float>(out);
            cell[1] = static_cast<float>(count);
            if (v.colour) {
                const std::uint32_t tw = std::min(v.c.traceWidth, v.colour->width), th = std::min(v.c.traceHeight, v.colour->height);
                std::uint32_t inCount = 0;
                const double in = rectangleSum(d, v.colour, cellStart(gx, v.c.gridWidth, tw), cellStart(gx + 1, v.c.gridWidth, tw),
                                               cellStart(gy, v.c.gridHeight, th), cellStart(gy + 1, v.c.gridHeight, th), inCount);
                // Rescales the input sum to the output's pixel count: 50 over 100 input pixels
                // against 400 output pixels becomes 200. Without input pixels the output's own sum
                // gives a ratio of 1.
                cell[2] = inCount ? static_cast<float>(in / inCount * count) : cell[0];
            } else {
                cell[2] = cell[0];
            }
        }
}

// One group for the whole grid. Tile records: the followed scale, then the last measured one.
KERNEL void rr_energy_tiles(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const Views v = open(d);
    // Only the range starting at group 0 in x works, so a dispatch split along x does not blend
    // the history twice.
    if (!v.cells || !v.tiles || g->begin[0] != 0) return;
    // A top of at least 1 keeps 1 / top <= top, as std::clamp requires.
    const float top = shading::maxOf(v.c.maxScale, 1.0f);
    const float alpha = std::clamp(v.c.alpha, 0.0f, 1.0f);
    for (std::uint32_t i = 0; i < kCells; ++i) {
        const float* cell = v.cells + i * 4;
        float* tile = v.tiles + i * 4;
        float scale = 1.0f;
        if (cell[0] > 0.0f && cell[2] >= 0.0f) scale = std::clamp(cell[2] / cell[0], 1.0f / top, top);
        // Pulls the scale towards 1: a scale of 2 with steady 0.5 becomes 1.5.
        scale = 1.0f + (scale - 1.0f) * std::clamp(v.c.steady, 0.0f, 1.0f);
        // The negated comparison also catches NaN, so unusable history is replaced, not blended.
        const bool fresh = v.c.reset != 0 || !(tile[0] > 0.0f) || !std::isfinite(tile[0]);
        tile[0] = fresh ? scale : tile[0] + (scale - tile[0]) * alpha;
        tile[1] = scale;
        tile[2] = tile[3] = 0.0f;
    }
}

// 8 x 8 output pixels per group.
KERNEL void rr_energy_apply(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const Views v = open(d);
    if (!v.tiles || !v.output) return;
    const std::uint32_t ow = std::min(v.c.outputWidth, v.output->width), oh = std::min(v.c.outputHeight, v.output->height);
    const float top = shading::maxOf(v.c.maxScale, 1.0f);
    // A blend of zero or less means full strength, not off.
    const float strength = v.c.blend > 0.0f ? shading::minOf(v.c.blend, 1.0f) : 1.0f;
    const float gain = std::isfinite(v.c.gain) && v.c.gain > 0.0f ? v.c.gain : 1.0f;
    sgpu_kernel::forEachThread(d, g, [&](const sgpu_kernel::Thread& t) {
        const std::uint32_t x = t.id[0], y = t.id[1];
        // Also returns before the divisions below when ow or oh is zero.
        if (x >= ow || y >= oh) return;
        const std::uint32_t cx = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::uint64_t{x} * v.c.gridWidth / ow), v.c.gridWidth - 1);
        const std::uint32_t cy = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::uint64_t{y} * v.c.gridHeight / oh), v.c.gridHeight - 1);
        const float tile = v.tiles[(cy * kMaxGridWidth + cx) * 4];
        // The gain comes after the tile's own limit, hence the wider upper bound: with top 2 the
        // range is 0.5 to 8.
        const float scale = std::clamp((std::isfinite(tile) && tile > 0.0f ? tile : 1.0f) * gain, 1.0f / top, top * 4.0f);
        const float applied = 1.0f + (scale - 1.0f) * strength;
        float rgba[4];
        d->host->load(v.output, x, y, 0, 0, rgba);
        // Alpha stays as loaded. The output is rescaled in place, so a second run would apply the
        // scale again.
        for (int ch = 0; ch < 3; ++ch) rgba[ch] *= applied;
        d->host->store(v.output, x, y, 0, rgba);
    });
}
