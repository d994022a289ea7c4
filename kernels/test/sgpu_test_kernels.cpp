// Small kernels that exercise the software GPU device end to end: buffers by
// register, root constants, multi-dispatch algorithms, ray queries and sampling.
//
// Root constants b0: [0] value, [1] count, [2] width, [3] height.

#include <cstdint>
#include <cstring>

#include "platform/sgpu/kernel_abi.h"
#include "platform/sgpu/kernel_support.h"

#define KERNEL extern "C" __attribute__((visibility("default")))

namespace {

const std::uint32_t* constants(const SgpuDispatch* d, std::uint32_t binding) {
    return reinterpret_cast<const std::uint32_t*>(d->bindings[binding]->data);
}

std::uint32_t* words(const SgpuView* v) { return reinterpret_cast<std::uint32_t*>(v->data); }
std::uint64_t wordCount(const SgpuView* v) { return v->data ? v->size / 4 : 0; }

// Calls fn(thread index) for every thread of the group range on axis 0.
template <typename Fn>
void eachThread(const SgpuDispatch* d, const SgpuGroupRange* g, Fn fn) {
    for (std::uint32_t gx = g->begin[0]; gx < g->end[0]; ++gx)
        for (std::uint32_t t = 0; t < d->groupSize[0]; ++t) fn(gx * d->groupSize[0] + t);
}

} // namespace

KERNEL std::uint32_t sgpu_module_abi_version() { return SGPU_KERNEL_ABI_VERSION; }

struct Constants {
    std::uint32_t value, count, width, height;
};

KERNEL void test_fill(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* out = sgpu_kernel::binding(d, 0);
    auto c = sgpu_kernel::constants<Constants>(sgpu_kernel::binding(d, 1));
    sgpu_kernel::forEachThread(d, g, [&](const sgpu_kernel::Thread& t) {
        std::uint32_t i = t.id[0];
        if (i >= c.count) return;
        if (i >= sgpu_kernel::elementCount<std::uint32_t>(out)) {
            d->host->report(d, "fill writes past its buffer");
            return;
        }
        sgpu_kernel::store<std::uint32_t>(out, i, c.value);
    });
}

KERNEL void test_copy(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* out = sgpu_kernel::binding(d, 0);
    const SgpuView* in = sgpu_kernel::binding(d, 1);
    auto c = sgpu_kernel::constants<Constants>(sgpu_kernel::binding(d, 2));
    sgpu_kernel::forEachThread(d, g, [&](const sgpu_kernel::Thread& t) {
        if (t.id[0] < c.count) sgpu_kernel::store(out, t.id[0], sgpu_kernel::load<std::uint32_t>(in, t.id[0]));
    });
}

KERNEL void test_scan_blocks(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* out = d->bindings[0];
    const SgpuView* in = d->bindings[1];
    const SgpuView* totals = d->bindings[2];
    std::uint32_t count = constants(d, 3)[1];
    std::uint32_t size = d->groupSize[0];
    for (std::uint32_t gx = g->begin[0]; gx < g->end[0]; ++gx) {
        // The group's threads run in order, so a running sum is the group's shared scan.
        std::uint32_t sum = 0;
        for (std::uint32_t t = 0; t < size; ++t) {
            std::uint32_t i = gx * size + t;
            if (i >= count) break;
            std::uint32_t v = i < wordCount(in) ? words(in)[i] : 0;
            if (i < wordCount(out)) words(out)[i] = sum;
            sum += v;
        }
        if (gx < wordCount(totals)) words(totals)[gx] = sum;
    }
}

KERNEL void test_scan_add(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* out = d->bindings[0];
    const SgpuView* totals = d->bindings[1];
    std::uint32_t count = constants(d, 2)[1];
    std::uint32_t size = d->groupSize[0];
    for (std::uint32_t gx = g->begin[0]; gx < g->end[0]; ++gx) {
        std::uint32_t offset = 0;
        for (std::uint32_t b = 0; b < gx && b < wordCount(totals); ++b) offset += words(totals)[b];
        for (std::uint32_t t = 0; t < size; ++t) {
            std::uint32_t i = gx * size + t;
            if (i < count && i < wordCount(out)) words(out)[i] += offset;
        }
    }
}

KERNEL void test_ray_cast(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* out = d->bindings[0];
    const SgpuView* rays = d->bindings[1];
    const SgpuView* scene = d->bindings[2];
    std::uint32_t count = constants(d, 3)[1];
    std::uint64_t rayCount = rays->data ? rays->size / sizeof(SgpuRay) : 0;
    std::uint64_t hitCount = out->data ? out->size / sizeof(SgpuHit) : 0;
    eachThread(d, g, [&](std::uint32_t i) {
        if (i >= count || i >= rayCount || i >= hitCount) return;
        SgpuRay ray;
        std::memcpy(&ray, rays->data + i * sizeof(SgpuRay), sizeof ray);
        SgpuHit hit{};
        if (!d->host->traceRay(scene, &ray, &hit)) {
            hit.t = -1.0f;
            hit.instanceIndex = hit.instanceId = hit.primitiveIndex = hit.geometryIndex = 0xFFFFFFFFu;
        }
        std::memcpy(out->data + i * sizeof(SgpuHit), &hit, sizeof hit);
    });
}

KERNEL void test_sample(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* out = d->bindings[0];
    const SgpuView* queries = d->bindings[1];
    const SgpuView* texture = d->bindings[2];
    const SgpuView* sampler = d->bindings[3];
    std::uint32_t count = constants(d, 4)[1];
    eachThread(d, g, [&](std::uint32_t i) {
        if (i >= count || (i + 1) * 16ull > out->size || (i + 1) * 16ull > queries->size) return;
        float q[4];
        std::memcpy(q, queries->data + i * 16ull, 16);
        float rgba[4];
        d->host->sampleLevel(texture, sampler, q[0], q[1], static_cast<std::uint32_t>(q[3]), q[2], rgba);
        std::memcpy(out->data + i * 16ull, rgba, 16);
    });
}

KERNEL void test_store(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* image = sgpu_kernel::binding(d, 0);
    auto c = sgpu_kernel::constants<Constants>(sgpu_kernel::binding(d, 1));
    sgpu_kernel::forEachThread(d, g, [&](const sgpu_kernel::Thread& t) {
        std::uint32_t x = t.id[0], y = t.id[1];
        if (x >= c.width || y >= c.height) return;
        float rgba[4] = {static_cast<float>(x) / c.width, static_cast<float>(y) / c.height, 0.0f, 1.0f};
        d->host->store(image, x, y, 0, rgba);
    });
}

KERNEL void test_empty(const SgpuDispatch*, const SgpuGroupRange*) {}

KERNEL void test_count(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* out = d->bindings[0];
    std::uint32_t count = constants(d, 1)[1];
    if (wordCount(out) < 2) return;
    eachThread(d, g, [&](std::uint32_t i) {
        if (i >= count) return;
        d->host->atomicAddU32(words(out), 1);
        d->host->atomicAddF32(reinterpret_cast<float*>(words(out) + 1), 0.5f);
    });
}
