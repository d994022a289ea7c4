// Small kernels that exercise the software GPU device end to end: buffers by
// register, root constants, multi-dispatch algorithms, ray queries and sampling.
//
// Root constants b0: [0] value, [1] count, [2] width, [3] height.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "kernels/test/sgpu_test_kernels.h"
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
        if (!d->host->traceRay(scene, &ray, nullptr, &hit)) {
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

// Counts the threads below the count into word 0 and adds 0.5 per thread into word 1 (a
// float): each group sums its own threads first and adds once per counter.
KERNEL void test_count(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* out = d->bindings[0];
    std::uint32_t count = constants(d, 1)[1];
    if (wordCount(out) < 2) return;
    for (std::uint32_t gx = g->begin[0]; gx < g->end[0]; ++gx) {
        std::uint32_t threads = 0;
        float half = 0.0f;
        for (std::uint32_t t = 0; t < d->groupSize[0]; ++t)
            if (gx * d->groupSize[0] + t < count) {
                ++threads;
                half += 0.5f;
            }
        if (!threads) continue;
        d->host->atomicAddU32(words(out), threads);
        d->host->atomicAddF32(reinterpret_cast<float*>(words(out) + 1), half);
    }
}

KERNEL void test_ranges(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* out = d->bindings[0];
    if (wordCount(out) < 2 + std::uint64_t(g->end[0])) return;
    const std::uint32_t length = g->end[0] - g->begin[0];
    d->host->atomicMinU32(words(out), length);
    d->host->atomicMaxU32(words(out) + 1, length);
    for (std::uint32_t gx = g->begin[0]; gx < g->end[0]; ++gx) d->host->atomicAddU32(words(out) + 2 + gx, 1);
}

KERNEL void test_overlap(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* out = d->bindings[0];
    const std::uint32_t wanted = constants(d, 1)[0], limitMs = constants(d, 1)[1];
    if (wordCount(out) < 1) return;
    std::uint32_t* in = words(out);
    for (std::uint32_t gx = g->begin[0]; gx < g->end[0]; ++gx) {
        const std::uint32_t arrival = d->host->atomicAddU32(in, 1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        std::uint32_t seen = __atomic_load_n(in, __ATOMIC_ACQUIRE);
        while (seen < wanted && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
            seen = __atomic_load_n(in, __ATOMIC_ACQUIRE);
        }
        if (1 + std::uint64_t(arrival) < wordCount(out)) __atomic_store_n(in + 1 + arrival, seen, __ATOMIC_RELEASE);
    }
}

// out[i] = in[i] * the float whose bits are the value constant: floating point as kernels see it.
KERNEL void test_scale(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* out = d->bindings[0];
    const SgpuView* in = d->bindings[1];
    std::uint32_t scaleBits = constants(d, 2)[0], count = constants(d, 2)[1];
    float scale;
    std::memcpy(&scale, &scaleBits, 4);
    eachThread(d, g, [&](std::uint32_t i) {
        if (i < count) sgpu_kernel::store<float>(out, i, sgpu_kernel::load<float>(in, i) * scale);
    });
}

// Inline texture access: queries of 8 floats (u, v, lod, slice, du/dx, dv/dx, du/dy, dv/dy).
// Constant [0] picks sampleLevel (0), sampleGrad (1), loadTexel of texel (u, v) at mip lod (2),
// or sampleLevel on a copy of the view without SGPU_VIEW_FLAG_UNORM8, which takes the
// general path where the view would take the short one (3); 6: sampleUniform (minus ones
// where it declines).
KERNEL void test_sample_inline(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* out = sgpu_kernel::binding(d, 0);
    const SgpuView* queries = sgpu_kernel::binding(d, 1);
    const SgpuView* texture = sgpu_kernel::binding(d, 2);
    const SgpuView* sampler = sgpu_kernel::binding(d, 3);
    auto c = sgpu_kernel::constants<Constants>(sgpu_kernel::binding(d, 4));
    struct Query {
        float u, v, lod, slice, dudx, dvdx, dudy, dvdy;
    };
    struct Texel {
        float rgba[4];
    };
    sgpu_kernel::forEachThread(d, g, [&](const sgpu_kernel::Thread& t) {
        std::uint32_t i = t.id[0];
        if (i >= c.count) return;
        auto q = sgpu_kernel::load<Query>(queries, i);
        auto slice = static_cast<std::uint32_t>(q.slice);
        Texel r{};
        if (c.value == 0) {
            sgpu_kernel::sampleLevel(texture, sampler, q.u, q.v, slice, q.lod, r.rgba);
        } else if (c.value == 1) {
            sgpu_kernel::sampleGrad(texture, sampler, q.u, q.v, slice, q.dudx, q.dvdx, q.dudy, q.dvdy, r.rgba);
        } else if (c.value == 3) {
            SgpuView general = *texture;
            general.flags &= ~static_cast<std::uint32_t>(SGPU_VIEW_FLAG_UNORM8 | SGPU_VIEW_FLAG_RGBA8_ONE_MIP);
            sgpu_kernel::sampleLevel(&general, sampler, q.u, q.v, slice, q.lod, r.rgba);
        } else if (c.value == 6) {
            if (!sgpu_kernel::sampleUniform(texture, sampler, slice, q.lod, r.rgba)) r.rgba[0] = r.rgba[1] = r.rgba[2] = r.rgba[3] = -1.0f;
        } else if (c.value == 4 || c.value == 5) {
            // Comparing samples against the reference in constant word 2.
            float reference;
            std::memcpy(&reference, &c.width, 4);
            r.rgba[0] = c.value == 4 ? sgpu_kernel::sampleCmpLevel(texture, sampler, q.u, q.v, slice, q.lod, reference)
                                     : sgpu_kernel::sampleCmpGrad(texture, sampler, q.u, q.v, slice, q.dudx, q.dvdx,
                                                                  q.dudy, q.dvdy, reference);
        } else {
            sgpu_kernel::loadTexel(texture, static_cast<std::uint32_t>(q.u), static_cast<std::uint32_t>(q.v), slice,
                                   static_cast<std::uint32_t>(q.lod), r.rgba);
        }
        sgpu_kernel::store(out, i, r);
    });
}

// A shadow map's view of the ground: the light looks straight down on the unit square, the
// map t0 holds the nearest depth along each texel's column (0 at the light, 1 at the ground)
// and pixel (x, y) of the width x height image u0 is the ground point under texel
// coordinates ((x + 0.5) / width, (y + 0.5) / height). Each pixel gets the share of the map's
// footprint the point sees the light through: a comparing sample of the map with the
// comparison sampler s0 at the ground's depth less the bias in constant word 0, at the top mip.
KERNEL void test_shadow(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* image = sgpu_kernel::binding(d, 0);
    const SgpuView* map = sgpu_kernel::binding(d, 1);
    const SgpuView* sampler = sgpu_kernel::binding(d, 2);
    auto c = sgpu_kernel::constants<Constants>(sgpu_kernel::binding(d, 3));
    float bias;
    std::memcpy(&bias, &c.value, 4);
    sgpu_kernel::forEachThread(d, g, [&](const sgpu_kernel::Thread& t) {
        const std::uint32_t x = t.id[0], y = t.id[1];
        if (x >= c.width || y >= c.height) return;
        const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(c.width);
        const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(c.height);
        const float lit = sgpu_kernel::sampleCmpLevel(map, sampler, u, v, 0, 0.0f, 1.0f - bias);
        sgpu_kernel::store<float>(image, std::uint64_t{y} * c.width + x, lit);
    });
}

namespace {

// A well-mixed 32-bit hash, for coordinates spread over the whole texture.
std::uint32_t mix(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

} // namespace

namespace {

using sgpu_test_kernels::QueryRecord;

// The candidate function of test_ray_query: notes each candidate in its ray's record and
// answers from the answers word by primitive.
struct CandidateLog {
    std::uint32_t answers;
    QueryRecord* records; // indexed by the candidate's ray index
};

std::uint32_t answerCandidate(void* user, const SgpuCandidate* c) {
    auto* log = static_cast<CandidateLog*>(user);
    QueryRecord& r = log->records[c->rayIndex];
    if (r.candidateCount < sgpu_test_kernels::kMaxCandidates) r.candidates[r.candidateCount] = *c;
    ++r.candidateCount;
    return sgpu_test_kernels::answerFor(log->answers, c->primitiveIndex);
}

} // namespace

// Sampling speed: every thread takes constant [1] samples and writes their sum. Constant [0]:
// 0 = bilinear along rows (coherent); 1 = bilinear at hashed coordinates, each hashed from
// the value the sample before it read (a dependent chain, as a path's hit points follow each
// other); 2 = the plain RGBA8 texel read (one read, no filtering) in the same chain; 3 and 4 =
// bilinear and plain at hashed coordinates that do not depend on each other.
KERNEL void test_sample_speed(const SgpuDispatch* d, const SgpuGroupRange* g) {
    const SgpuView* out = sgpu_kernel::binding(d, 0);
    const SgpuView* texture = sgpu_kernel::binding(d, 1);
    const SgpuView* sampler = sgpu_kernel::binding(d, 2);
    auto c = sgpu_kernel::constants<Constants>(sgpu_kernel::binding(d, 3));
    if (!texture->data) return;
    // The bench texture's sides are powers of two.
    const std::uint32_t wMask = texture->width - 1, hMask = texture->height - 1;
    const float w = static_cast<float>(texture->width), h = static_cast<float>(texture->height);
    const float iw = 1.0f / w, ih = 1.0f / h;
    const bool chained = c.value == 1 || c.value == 2, plain = c.value == 2 || c.value == 4;
    const sgpu_kernel::TexelRows rows = sgpu_kernel::texelRows(texture);
    sgpu_kernel::forEachThread(d, g, [&](const sgpu_kernel::Thread& t) {
        std::uint32_t i = t.id[0];
        float sum = 0.0f;
        float rgba[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (std::uint32_t k = 0; k < c.count; ++k) {
            float u, v;
            if (c.value == 0) {
                u = (static_cast<float>((i * 61u + k) & wMask) + 0.3f) * iw;
                v = (static_cast<float>((i * 7u + (k >> 12)) & hMask) + 0.6f) * ih;
            } else {
                std::uint32_t previous = 0;
                if (chained) std::memcpy(&previous, &rgba[0], 4);
                std::uint32_t r = mix(i * 0x9E3779B9u + k + previous);
                u = static_cast<float>(r & 0xFFFFu) * (1.0f / 65536.0f);
                v = static_cast<float>(r >> 16) * (1.0f / 65536.0f);
            }
            if (plain) {
                auto x = static_cast<std::uint32_t>(u * w), y = static_cast<std::uint32_t>(v * h);
                const std::uint8_t* p = rows.at(x, y);
                for (int ch = 0; ch < 4; ++ch) rgba[ch] = static_cast<float>(p[ch]) * (1.0f / 255.0f);
            } else {
                sgpu_kernel::sampleLevel(texture, sampler, u, v, 0, 0.0f, rgba);
            }
            sum += rgba[0] + rgba[1] + rgba[2] + rgba[3];
        }
        sgpu_kernel::store(out, i, sum);
    });
}

// Ray queries of every kind over the ray records of t0 against the structure t2, one
// record per ray into u0; the mode constant chooses single or batched, closest or any
// hit, the coherence hint and the candidate function (sgpu_test_kernels.h).
KERNEL void test_ray_query(const SgpuDispatch* d, const SgpuGroupRange* g) {
    using namespace sgpu_test_kernels;
    const SgpuView* out = d->bindings[0];
    const SgpuView* rays = d->bindings[1];
    const SgpuView* scene = d->bindings[2];
    const std::uint32_t* c = constants(d, 3);
    const std::uint32_t mode = c[0], answers = c[2];
    const std::uint64_t rayCount = rays->data ? rays->size / sizeof(SgpuRay) : 0;
    const std::uint64_t recordCount = out->data ? out->size / sizeof(QueryRecord) : 0;
    const std::uint64_t count = std::min<std::uint64_t>({c[1], rayCount, recordCount});
    const bool occluded = (mode & kOccluded) != 0;
    auto rayAt = [&](std::uint64_t i) {
        SgpuRay ray;
        std::memcpy(&ray, rays->data + i * sizeof(SgpuRay), sizeof ray);
        return ray;
    };
    auto write = [&](std::uint64_t i, const QueryRecord& r) { std::memcpy(out->data + i * sizeof(QueryRecord), &r, sizeof r); };
    if (!(mode & kBatched)) {
        eachThread(d, g, [&](std::uint32_t i) {
            if (i >= count) return;
            QueryRecord r;
            CandidateLog log{answers, &r};
            SgpuQuery query{answerCandidate, &log};
            const SgpuQuery* q = (mode & kCandidates) ? &query : nullptr;
            const SgpuRay ray = rayAt(i);
            SgpuHit* hit = !occluded || (mode & kWantHits) ? &r.committed : nullptr;
            r.hit = static_cast<std::uint32_t>(occluded ? d->host->occluded(scene, &ray, q, hit)
                                                        : d->host->traceRay(scene, &ray, q, hit));
            write(i, r);
        });
        return;
    }
    for (std::uint32_t gx = g->begin[0]; gx < g->end[0]; ++gx) {
        const std::uint64_t first = static_cast<std::uint64_t>(gx) * d->groupSize[0];
        for (std::uint64_t base = first; base < first + d->groupSize[0] && base < count; base += SGPU_RAY_BATCH_MAX) {
            const std::uint32_t n = static_cast<std::uint32_t>(
                std::min<std::uint64_t>({SGPU_RAY_BATCH_MAX, count - base, first + d->groupSize[0] - base}));
            SgpuRayBatch batch;
            batch.count = n;
            batch.coherence = (mode & kCoherent) ? SGPU_RAYS_COHERENT : SGPU_RAYS_INCOHERENT;
            batch.hitFields = (mode & kPathFields) ? SGPU_HIT_FIELD_TRANSFORM : SGPU_HIT_FIELDS_ALL;
            SgpuRay queued[SGPU_RAY_BATCH_MAX];
            for (std::uint32_t k = 0; k < n; ++k) queued[k] = rayAt(base + k);
            batch.rays = queued;
            QueryRecord records[SGPU_RAY_BATCH_MAX];
            SgpuHit hits[SGPU_RAY_BATCH_MAX]{}; // fields a batch does not ask for stay zero
            CandidateLog log{answers, records};
            SgpuQuery query{answerCandidate, &log};
            const SgpuQuery* q = (mode & kCandidates) ? &query : nullptr;
            SgpuHit* wanted = !occluded || (mode & kWantHits) ? hits : nullptr;
            const std::uint64_t hitMask = occluded ? d->host->occludedRays(scene, &batch, q, wanted)
                                                   : d->host->traceRays(scene, &batch, q, wanted);
            for (std::uint32_t k = 0; k < n; ++k) {
                records[k].hit = static_cast<std::uint32_t>((hitMask >> k) & 1u);
                if (records[k].hit && wanted) records[k].committed = hits[k];
                write(base + k, records[k]);
            }
        }
    }
}

// Closest or any hits of the ray records of t0 against t2 into small records of u0, one
// query per ray or in batches of 64 (the mode bits of test_ray_query, without candidates).
KERNEL void test_ray_trace(const SgpuDispatch* d, const SgpuGroupRange* g) {
    using namespace sgpu_test_kernels;
    const SgpuView* out = d->bindings[0];
    const SgpuView* rays = d->bindings[1];
    const SgpuView* scene = d->bindings[2];
    const std::uint32_t* c = constants(d, 3);
    const std::uint32_t mode = c[0];
    const std::uint64_t rayCount = rays->data ? rays->size / sizeof(SgpuRay) : 0;
    const std::uint64_t recordCount = out->data ? out->size / sizeof(TraceRecord) : 0;
    const std::uint64_t count = std::min<std::uint64_t>({c[1], rayCount, recordCount});
    const bool occluded = (mode & kOccluded) != 0;
    const auto* in = reinterpret_cast<const SgpuRay*>(rays->data);
    auto* records = reinterpret_cast<TraceRecord*>(out->data);
    if (!(mode & kBatched)) {
        eachThread(d, g, [&](std::uint32_t i) {
            if (i >= count) return;
            TraceRecord r;
            if (occluded) {
                r.hit = static_cast<std::uint32_t>(d->host->occluded(scene, &in[i], nullptr, nullptr));
            } else {
                SgpuHit hit;
                r.hit = static_cast<std::uint32_t>(d->host->traceRay(scene, &in[i], nullptr, &hit));
                if (r.hit) {
                    r.t = hit.t;
                    r.instanceIndex = hit.instanceIndex;
                    r.primitiveIndex = hit.primitiveIndex;
                }
            }
            records[i] = r;
        });
        return;
    }
    for (std::uint32_t gx = g->begin[0]; gx < g->end[0]; ++gx) {
        const std::uint64_t first = static_cast<std::uint64_t>(gx) * d->groupSize[0];
        for (std::uint64_t base = first; base < first + d->groupSize[0] && base < count; base += SGPU_RAY_BATCH_MAX) {
            const std::uint32_t n = static_cast<std::uint32_t>(
                std::min<std::uint64_t>({SGPU_RAY_BATCH_MAX, count - base, first + d->groupSize[0] - base}));
            SgpuRayBatch batch;
            batch.count = n;
            batch.coherence = (mode & kCoherent) ? SGPU_RAYS_COHERENT : SGPU_RAYS_INCOHERENT;
            batch.hitFields = SGPU_HIT_FIELD_TRANSFORM; // what the path tracer reads
            batch.rays = in + base;
            SgpuHit hits[SGPU_RAY_BATCH_MAX];
            const std::uint64_t mask = occluded ? d->host->occludedRays(scene, &batch, nullptr, nullptr)
                                                : d->host->traceRays(scene, &batch, nullptr, hits);
            for (std::uint32_t k = 0; k < n; ++k) {
                TraceRecord r;
                r.hit = static_cast<std::uint32_t>((mask >> k) & 1u);
                if (r.hit && !occluded) {
                    r.t = hits[k].t;
                    r.instanceIndex = hits[k].instanceIndex;
                    r.primitiveIndex = hits[k].primitiveIndex;
                }
                records[base + k] = r;
            }
        }
    }
}
