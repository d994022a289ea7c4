#pragma once
// The trace kernels' only road to the device's ray queries: batches of up to 64 rays, one
// call per batch, against the static and the dynamic top level. A filter sees the
// candidates the device offers (non-opaque geometry, or every triangle when a ray forces
// it) and may ignore them (alpha cut-outs, clipped geometry, instances that cast no shadow
// from a light). Shadow rays that pass coloured glass are walked hit by hit to gather the
// glass's tint, each crossing once. Header only.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "kernels/shading/minmax.h"
#include "platform/sgpu/kernel_abi.h"
#include "platform/sgpu/kernel_support.h"

namespace path {
inline constexpr std::uint32_t kBatchMax = SGPU_RAY_BATCH_MAX;

struct Ray {
    float origin[3];
    float tMin;
    float direction[3];
    float tMax;
};

struct Hit {
    float t = -1;
    float u = 0, v = 0;
    std::uint32_t instance = 0;      // the scene instance (the record's instance id)
    std::uint32_t primitive = 0;
    std::uint32_t contribution = 0;  // the record's 24-bit contribution (clipper slots)
    float objectToWorld[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    bool valid() const { return t >= 0; }
};

// How one shadow ray of a batch fared, for the diagnostic counters: blocked in the first
// (any-hit) pass, or walked hit by hit for its tint, how far, and how the walk ended.
struct ShadowTrace {
    bool blocked = false;          // the any-hit pass found a blocker
    bool walked = false;
    bool walkLimit = false;        // the walk stopped at its step limit (light passes)
    bool walkFirstOpaque = false;  // the walk's first surface stopped the light
    std::uint32_t walkSteps = 0;   // surfaces the walk visited
    std::uint32_t crossings = 0;   // tinting surfaces the walk passed
};

// What a filter answers for a candidate.
enum class HitAnswer : std::uint32_t {
    kAccept,    // the hit stands (blocks a shadow ray)
    kIgnore,    // as if the ray had missed it
    kTransmit,  // shadow rays: light passes, tinted (glass with the -shadow kernels)
};

// Rays of a batch as the device takes them, with the caller's lane of each ray.
struct RayBatch {
    SgpuRayBatch rays;  // names `records` when traced (traced())
    SgpuRay records[kBatchMax];
    std::uint32_t lane[kBatchMax];

    std::uint32_t count() const { return rays.count; }
    void clear(bool coherent) {
        rays.count = 0;
        rays.coherence = coherent ? SGPU_RAYS_COHERENT : SGPU_RAYS_INCOHERENT;
        rays.hitFields = SGPU_HIT_FIELD_TRANSFORM;  // fill() reads the transform, never the facing
    }
    void push(const Ray& r, std::uint32_t laneIndex, std::uint32_t flags = SGPU_RAY_FLAG_NONE) {
        const std::uint32_t i = rays.count++;
        records[i] = SgpuRay{{r.origin[0], r.origin[1], r.origin[2]}, r.tMin,
                              {r.direction[0], r.direction[1], r.direction[2]}, r.tMax, 0xFF, flags};
        lane[i] = laneIndex;
    }
    const SgpuRayBatch* traced() {
        rays.rays = records;
        return &rays;
    }
    Ray ray(std::uint32_t i) const {
        const SgpuRay& r = records[i];
        return Ray{{r.origin[0], r.origin[1], r.origin[2]}, r.tMin, {r.direction[0], r.direction[1], r.direction[2]}, r.tMax};
    }
};

class RayQueries {
public:
    const SgpuHost* host = nullptr;
    const SgpuView* staticTlas = nullptr;
    const SgpuView* dynamicTlas = nullptr;  // null when it is the static one or absent

    static bool usable(const SgpuView* v) { return v && v->kind == SGPU_VIEW_ACCELERATION_STRUCTURE && v->accel; }

    void setScene(const SgpuHost* h, const SgpuView* s, const SgpuView* d) {
        host = h;
        staticTlas = usable(s) ? s : nullptr;
        dynamicTlas = usable(d) && (!staticTlas || d->accel != staticTlas->accel) ? d : nullptr;
    }

    static void fill(const SgpuHit& d, Hit& h) {
        h.t = d.t;
        h.u = d.u;
        h.v = d.v;
        h.instance = d.instanceId;
        h.primitive = d.primitiveIndex;
        h.contribution = d.instanceContribution;
        std::memcpy(h.objectToWorld, d.objectToWorld, sizeof h.objectToWorld);
    }
    static Hit candidateHit(const SgpuCandidate& c) {
        Hit h;
        h.t = c.t;
        h.u = c.u;
        h.v = c.v;
        h.instance = c.instanceId;
        h.primitive = c.primitiveIndex;
        h.contribution = c.instanceContribution;
        return h;
    }

    // Closest hits of the batch's rays among the candidates the filter accepts;
    // filter(lane, hit) -> HitAnswer (never kTransmit).
    template <class Filter>
    void closest(RayBatch& batch, Hit* hits, Filter&& filter) const {
        const std::uint32_t n = batch.count();
        if (n == 0) return;
        struct Context {
            const RayBatch* batch;
            Filter* filter;
        } context{&batch, &filter};
        SgpuQuery query{[](void* user, const SgpuCandidate* c) -> std::uint32_t {
                            auto* cx = static_cast<Context*>(user);
                            const HitAnswer a = (*cx->filter)(cx->batch->lane[c->rayIndex], candidateHit(*c));
                            return a == HitAnswer::kIgnore ? SGPU_CANDIDATE_IGNORE : SGPU_CANDIDATE_ACCEPT;
                        },
                        &context};
        SgpuHit out[kBatchMax];
        // A ray the structure hits has every field of its hit filled; only the misses are
        // set to the empty hit.
        const std::uint64_t hit = staticTlas ? host->traceRays(staticTlas, batch.traced(), &query, out) : 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            if (hit >> i & 1u) fill(out[i], hits[i]);
            else hits[i] = Hit{};
        }
        if (dynamicTlas) {
            // The moving instance, nearer than what the static structure gave.
            float saved[kBatchMax];
            for (std::uint32_t i = 0; i < n; ++i) {
                saved[i] = batch.records[i].tMax;
                if (hits[i].valid()) batch.records[i].tMax = hits[i].t;
            }
            const std::uint64_t hit = host->traceRays(dynamicTlas, batch.traced(), &query, out);
            for (std::uint32_t i = 0; i < n; ++i) {
                batch.records[i].tMax = saved[i];
                if (hit >> i & 1u) fill(out[i], hits[i]);
            }
        }
    }

    // Transmittance of each shadow ray: 0 when something blocks it. filter(lane, hit,
    // transmittance) answers kAccept for a blocker, kIgnore for what light passes untouched,
    // kTransmit after scaling the transmittance (it is then asked once per crossing, in
    // order along the ray). Rays that need their tint gathered are walked hit by hit.
    // `trace`, when given, receives how each ray fared.
    template <class Filter>
    void shadow(RayBatch& batch, float (*transmittance)[3], Filter&& filter, ShadowTrace* trace = nullptr) const {
        const std::uint32_t n = batch.count();
        if (n == 0) return;
        bool tinted[kBatchMax];
        for (std::uint32_t i = 0; i < n; ++i) {
            transmittance[i][0] = transmittance[i][1] = transmittance[i][2] = 1.0f;
            tinted[i] = false;
        }
        // First pass: any blocker ends the ray; tinting candidates are only noted. `place`,
        // when set, gives each traced ray's place in the caller's batch.
        struct Context {
            const RayBatch* batch;
            const std::uint32_t* place;
            Filter* filter;
            bool* tinted;
        } context{&batch, nullptr, &filter, tinted};
        SgpuQuery query{[](void* user, const SgpuCandidate* c) -> std::uint32_t {
                            auto* cx = static_cast<Context*>(user);
                            float probe[3] = {1, 1, 1};
                            const HitAnswer a = (*cx->filter)(cx->batch->lane[c->rayIndex], candidateHit(*c), probe);
                            if (a == HitAnswer::kAccept) return SGPU_CANDIDATE_ACCEPT_AND_END_SEARCH;
                            if (a == HitAnswer::kTransmit) cx->tinted[cx->place ? cx->place[c->rayIndex] : c->rayIndex] = true;
                            return SGPU_CANDIDATE_IGNORE;
                        },
                        &context};
        std::uint64_t blocked = staticTlas ? host->occludedRays(staticTlas, batch.traced(), &query, nullptr) : 0;
        const std::uint64_t all = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
        if (dynamicTlas && blocked == 0) {
            blocked = host->occludedRays(dynamicTlas, batch.traced(), &query, nullptr);
        } else if (dynamicTlas && blocked != all) {
            // The moving instance, for the rays the static structure left open only.
            RayBatch open;
            std::uint32_t place[kBatchMax];
            open.clear(batch.rays.coherence == SGPU_RAYS_COHERENT);
            open.rays.hitFields = batch.rays.hitFields;
            for (std::uint64_t m = all & ~blocked; m; m &= m - 1) {
                const std::uint32_t i = static_cast<std::uint32_t>(__builtin_ctzll(m));
                place[open.count()] = i;
                open.push(batch.ray(i), batch.lane[i], batch.records[i].flags);
                open.records[open.count() - 1].instanceMask = batch.records[i].instanceMask;
            }
            context.batch = &open;
            context.place = place;
            const std::uint64_t more = host->occludedRays(dynamicTlas, open.traced(), &query, nullptr);
            for (std::uint64_t m = more; m; m &= m - 1) blocked |= std::uint64_t{1} << place[__builtin_ctzll(m)];
            context.batch = &batch;
            context.place = nullptr;
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            ShadowTrace unused;
            ShadowTrace& report = trace ? trace[i] : unused;
            report = ShadowTrace{};
            if (blocked >> i & 1u) {
                transmittance[i][0] = transmittance[i][1] = transmittance[i][2] = 0.0f;
                report.blocked = true;
                continue;
            }
            if (tinted[i]) {
                report.walked = true;
                walk(batch.ray(i), batch.records[i].flags, batch.lane[i], transmittance[i], filter, report);
            }
        }
    }

private:
    // Where a walk resumes after a crossing.
    static float nextStart(float t) { return t + shading::maxOf(1e-6f, t * 2e-6f); }

    bool closestOne(Ray r, std::uint32_t flags, Hit& h) const {
        bool found = false;
        for (const SgpuView* tlas : {staticTlas, dynamicTlas}) {
            if (!tlas) continue;
            SgpuRay d{};
            std::memcpy(d.origin, r.origin, 12);
            std::memcpy(d.direction, r.direction, 12);
            d.tMin = r.tMin;
            d.tMax = found ? h.t : r.tMax;
            d.instanceMask = 0xFF;
            d.flags = flags & ~static_cast<std::uint32_t>(SGPU_RAY_FLAG_FORCE_NON_OPAQUE);
            d.flags |= SGPU_RAY_FLAG_FORCE_OPAQUE;
            SgpuHit out;
            if (host->traceRay(tlas, &d, nullptr, &out)) {
                fill(out, h);
                found = true;
            }
        }
        return found;
    }

    // Every surface along the ray, nearest first, until a blocker or the end.
    template <class Filter>
    void walk(Ray r, std::uint32_t flags, std::uint32_t lane, float* tr, Filter& filter, ShadowTrace& report) const {
        for (std::uint32_t guard = 0; guard < kWalkLimit; ++guard) {
            Hit h;
            if (!closestOne(r, flags, h)) return;
            ++report.walkSteps;
            const HitAnswer a = filter(lane, h, tr);
            if (a == HitAnswer::kAccept || (tr[0] <= 0 && tr[1] <= 0 && tr[2] <= 0)) {
                tr[0] = tr[1] = tr[2] = 0.0f;
                report.walkFirstOpaque = report.walkSteps == 1;
                return;
            }
            if (a == HitAnswer::kTransmit) ++report.crossings;
            r.tMin = nextStart(h.t);
            if (!(r.tMin < r.tMax)) return;
        }
        report.walkLimit = true;
    }
    static constexpr std::uint32_t kWalkLimit = 64;
};

}  // namespace path
