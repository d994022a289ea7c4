// The core kernels: camera rays against the scene, and small image kernels for the
// filter, tone-mapping and post-processing passes.

#include "kernels/core/core_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/sgpu/kernel_abi.h"
#include "platform/sgpu/kernel_support.h"

#define KERNEL extern "C" __attribute__((visibility("default")))

using namespace core_kernels;
using sgpu_kernel::binding;
using sgpu_kernel::Thread;

KERNEL uint32_t sgpu_module_abi_version() { return SGPU_KERNEL_ABI_VERSION; }

namespace {

struct Float4 {
    float v[4] = {0, 0, 0, 0};
};

void traceCamera(const SgpuDispatch* d, const SgpuGroupRange* g, bool shadows) {
    const SgpuView* image = binding(d, 0);
    const SgpuView* hits = binding(d, 1);
    const SgpuView* scene = binding(d, 2);
    const auto c = sgpu_kernel::constants<TraceConstants>(binding(d, 3));
    const SgpuView* moving = binding(d, 4);
    sgpu_kernel::forEachThread(d, g, [&](const Thread& t) {
        const std::uint32_t x = t.id[0], y = t.id[1];
        if (x >= c.width || y >= c.height) return;
        // Pixel centre on the image plane, y down.
        const float px = ((x + 0.5f) / c.width * 2.0f - 1.0f) * c.tanHalfFov * c.aspect;
        const float py = (1.0f - (y + 0.5f) / c.height * 2.0f) * c.tanHalfFov;
        SgpuRay ray{};
        float length = 0;
        for (int k = 0; k < 3; ++k) {
            ray.origin[k] = c.origin[k];
            ray.direction[k] = c.forward[k] + px * c.right[k] + py * c.up[k];
            length += ray.direction[k] * ray.direction[k];
        }
        length = std::sqrt(length);
        for (float& v : ray.direction) v /= length;
        ray.tMin = 0.0f;
        ray.tMax = 1e30f;
        ray.instanceMask = c.instanceMask;
        HitRecord record;
        // The closer hit of the two scene structures: the instances that stay and those that move.
        SgpuHit hit{}, movingHit{};
        bool found = d->host->traceRay(scene, &ray, &hit) != 0;
        if (d->host->traceRay(moving, &ray, &movingHit) && (!found || movingHit.t < hit.t)) {
            hit = movingHit;
            found = true;
        }
        if (found) {
            record.t = hit.t;
            record.instanceId = hit.instanceId;
            record.primitiveIndex = hit.primitiveIndex;
            if (shadows) {
                SgpuRay shadow{};
                for (int k = 0; k < 3; ++k) {
                    shadow.origin[k] = ray.origin[k] + ray.direction[k] * hit.t;
                    shadow.direction[k] = c.lightDirection[k];
                }
                shadow.tMin = 1e-3f * std::max(1.0f, hit.t);
                shadow.tMax = 1e30f;
                shadow.instanceMask = c.instanceMask;
                shadow.flags = SGPU_RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH;
                record.shadowed = d->host->occluded(scene, &shadow) || d->host->occluded(moving, &shadow) ? 1u : 0u;
            }
        }
        sgpu_kernel::store(hits, static_cast<std::uint64_t>(y) * c.width + x, record);
        // A depth view: nearer is brighter, misses black, shadowed hits at half.
        float grey = record.t >= 0 ? 1.0f / (1.0f + record.t) : 0.0f;
        if (record.shadowed) grey *= 0.5f;
        const float rgba[4] = {grey, grey, grey, 1.0f};
        d->host->store(image, x, y, 0, rgba);
    });
}

Float4 pixel(const SgpuView* v, std::uint32_t x, std::uint32_t y, std::uint32_t width) {
    return sgpu_kernel::load<Float4>(v, static_cast<std::uint64_t>(y) * width + x);
}

}  // namespace

KERNEL void core_trace(const SgpuDispatch* d, const SgpuGroupRange* g) { traceCamera(d, g, false); }
KERNEL void core_trace_shadow(const SgpuDispatch* d, const SgpuGroupRange* g) { traceCamera(d, g, true); }

// Horizontal three-tap box filter of the float4 image.
KERNEL void core_filter(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* in = binding(d, 0);
    const SgpuView* out = binding(d, 1);
    const auto c = sgpu_kernel::constants<ImageConstants>(binding(d, 2));
    sgpu_kernel::forEachThread(d, g, [&](const Thread& t) {
        const std::uint32_t x = t.id[0], y = t.id[1];
        if (x >= c.width || y >= c.height) return;
        Float4 sum;
        int taps = 0;
        for (int dx = -1; dx <= 1; ++dx) {
            const int sx = static_cast<int>(x) + dx;
            if (sx < 0 || sx >= static_cast<int>(c.width)) continue;
            const Float4 p = pixel(in, static_cast<std::uint32_t>(sx), y, c.width);
            for (int k = 0; k < 4; ++k) sum.v[k] += p.v[k];
            ++taps;
        }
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
        const float rgba[4] = {p.v[0] / (1.0f + p.v[0]), p.v[1] / (1.0f + p.v[1]), p.v[2] / (1.0f + p.v[2]), 1.0f};
        d->host->store(image, x, y, 0, rgba);
    });
}

// Half-size image: each output pixel is the mean of a 2 x 2 block.
KERNEL void core_bloom_down(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* in = binding(d, 0);
    const SgpuView* out = binding(d, 1);
    const auto c = sgpu_kernel::constants<ImageConstants>(binding(d, 2));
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
        if (x >= 2 * c.width || y >= 2 * c.height) return;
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
        const std::uint64_t i = static_cast<std::uint64_t>(y) * c.width + x;
        Float4 p = sgpu_kernel::load<Float4>(out, i);
        const Float4 q = sgpu_kernel::load<Float4>(in, i);
        for (int k = 0; k < 4; ++k) p.v[k] += q.v[k];
        sgpu_kernel::store(out, i, p);
    });
}

// Sums the luminance of every pixel into word 0 of the output and counts pixels in word 1.
KERNEL void core_exposure_meter(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* in = binding(d, 0);
    const SgpuView* out = binding(d, 1);
    const auto c = sgpu_kernel::constants<ImageConstants>(binding(d, 2));
    if (!out || !out->data || out->size < 8) return;
    auto* words = reinterpret_cast<std::uint32_t*>(out->data);
    sgpu_kernel::forEachThread(d, g, [&](const Thread& t) {
        const std::uint32_t x = t.id[0], y = t.id[1];
        if (x >= c.width || y >= c.height) return;
        const Float4 p = pixel(in, x, y, c.width);
        d->host->atomicAddF32(reinterpret_cast<float*>(&words[0]), 0.2126f * p.v[0] + 0.7152f * p.v[1] + 0.0722f * p.v[2]);
        d->host->atomicAddU32(&words[1], 1);
    });
}
