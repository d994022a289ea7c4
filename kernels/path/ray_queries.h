#pragma once
// The trace kernels' only road to the device's ray queries: closest hits and shadow
// queries against the static and the dynamic top level, with a filter that may ignore a
// hit (alpha cut-out, clipped geometry) or let light through it (coloured glass shadows).
// Batches of up to 64 rays go through one call each. The same source compiles against the
// device's kernel ABI 1 (single queries; ignored hits re-traced beyond themselves; instance
// transforms read from the instance records) and ABI 2 (batched queries with a coherence
// hint, hit candidates for non-opaque geometry, transforms in the hit). Header only.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/sgpu/kernel_abi.h"
#include "platform/sgpu/kernel_support.h"

namespace path {

inline constexpr std::uint32_t kBatchMax = 64;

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

// What a filter answers for a hit.
enum class HitAnswer : std::uint32_t {
    kAccept,       // the hit stands (blocks a shadow ray)
    kIgnore,       // as if the ray had missed it
    kTransmit,     // shadow rays only: the filter scaled the transmittance; go on
};

// Rays of a batch as structures of arrays, as the device takes them.
struct RayBatch {
    float ox[kBatchMax], oy[kBatchMax], oz[kBatchMax];
    float dx[kBatchMax], dy[kBatchMax], dz[kBatchMax];
    float tMin[kBatchMax], tMax[kBatchMax];
    std::uint32_t lane[kBatchMax];  // the caller's lane of each ray
    std::uint32_t count = 0;
    bool coherent = false;

    void clear(bool isCoherent) {
        count = 0;
        coherent = isCoherent;
    }
    void push(const Ray& r, std::uint32_t laneIndex) {
        const std::uint32_t i = count++;
        ox[i] = r.origin[0], oy[i] = r.origin[1], oz[i] = r.origin[2];
        dx[i] = r.direction[0], dy[i] = r.direction[1], dz[i] = r.direction[2];
        tMin[i] = r.tMin, tMax[i] = r.tMax;
        lane[i] = laneIndex;
    }
    Ray ray(std::uint32_t i) const {
        return Ray{{ox[i], oy[i], oz[i]}, tMin[i], {dx[i], dy[i], dz[i]}, tMax[i]};
    }
};

// The instance record of the top-level builds: a 3 x 4 row-major transform, then ids.
struct InstanceRecord {
    float transform[12];
    std::uint32_t idAndMask;
    std::uint32_t contributionAndFlags;
    std::uint64_t accelerationStructure;
};
static_assert(sizeof(InstanceRecord) == 64);

class RayQueries {
public:
    const SgpuHost* host = nullptr;
    const SgpuView* staticTlas = nullptr;
    const SgpuView* dynamicTlas = nullptr;  // null when it is the static one or absent
    const SgpuView* instanceRecords = nullptr;
    std::uint32_t mask = 0xFF;

    static bool usable(const SgpuView* v) { return v && v->kind == SGPU_VIEW_ACCELERATION_STRUCTURE && v->accel; }

    void setScene(const SgpuHost* h, const SgpuView* s, const SgpuView* d, const SgpuView* records) {
        host = h;
        staticTlas = usable(s) ? s : nullptr;
        dynamicTlas = usable(d) && (!staticTlas || d->accel != staticTlas->accel) ? d : nullptr;
        instanceRecords = records;
    }

    // Closest hit of ray i of the batch that the filter accepts; filter(lane, hit) -> HitAnswer.
    template <class Filter>
    void closest(const RayBatch& batch, Hit* hits, Filter&& filter) const {
        for (std::uint32_t i = 0; i < batch.count; ++i) {
            Ray r = batch.ray(i);
            hits[i] = Hit{};
            for (std::uint32_t guard = 0; guard < 64; ++guard) {
                Hit h;
                if (!closestOnce(r, h)) break;
                if (filter(batch.lane[i], h) != HitAnswer::kIgnore) {
                    hits[i] = h;
                    break;
                }
                r.tMin = nextStart(h.t);
                if (!(r.tMin < r.tMax)) break;
            }
        }
    }

    // Transmittance of each shadow ray: 0 when something blocks it. filter(lane, hit,
    // transmittance) may scale the transmittance and answer kTransmit to let light through.
    template <class Filter>
    void shadow(const RayBatch& batch, float (*transmittance)[3], Filter&& filter) const {
        for (std::uint32_t i = 0; i < batch.count; ++i) {
            float* tr = transmittance[i];
            tr[0] = tr[1] = tr[2] = 1.0f;
            Ray r = batch.ray(i);
            for (std::uint32_t guard = 0; guard < 64; ++guard) {
                Hit h;
                if (!closestOnce(r, h)) break;
                const HitAnswer a = filter(batch.lane[i], h, tr);
                if (a == HitAnswer::kAccept) {
                    tr[0] = tr[1] = tr[2] = 0.0f;
                    break;
                }
                if (a == HitAnswer::kTransmit && tr[0] <= 0 && tr[1] <= 0 && tr[2] <= 0) break;
                r.tMin = nextStart(h.t);
                if (!(r.tMin < r.tMax)) break;
            }
        }
    }

    // A shadow query where every hit blocks: the fast road when nothing can be ignored.
    void occluded(const RayBatch& batch, bool* blocked) const {
        for (std::uint32_t i = 0; i < batch.count; ++i) {
            const Ray r = batch.ray(i);
            blocked[i] = occludedOnce(r);
        }
    }

private:
    // Where a ray resumes after a hit it goes through.
    static float nextStart(float t) { return t + std::fmax(1e-6f, t * 2e-6f); }

    static SgpuRay deviceRay(const Ray& r, std::uint32_t instanceMask, std::uint32_t flags) {
        SgpuRay d{};
        d.origin[0] = r.origin[0], d.origin[1] = r.origin[1], d.origin[2] = r.origin[2];
        d.direction[0] = r.direction[0], d.direction[1] = r.direction[1], d.direction[2] = r.direction[2];
        d.tMin = r.tMin;
        d.tMax = r.tMax;
        d.instanceMask = instanceMask;
        d.flags = flags;
        return d;
    }

    void fill(const SgpuHit& d, Hit& h) const {
        h.t = d.t;
        h.u = d.u;
        h.v = d.v;
        h.instance = d.instanceId;
        h.primitive = d.primitiveIndex;
#if SGPU_KERNEL_ABI_VERSION >= 2
        h.contribution = d.instanceContribution;
        std::memcpy(h.objectToWorld, d.objectToWorld, sizeof h.objectToWorld);
#else
        const InstanceRecord rec = sgpu_kernel::load<InstanceRecord>(instanceRecords, d.instanceId);
        h.contribution = rec.contributionAndFlags & 0xFFFFFFu;
        bool any = false;
        for (float f : rec.transform) any = any || f != 0.0f;
        if (any) std::memcpy(h.objectToWorld, rec.transform, sizeof h.objectToWorld);
#endif
    }

    bool traceOne(const SgpuView* tlas, const Ray& r, Hit& h) const {
        SgpuRay d = deviceRay(r, mask, SGPU_RAY_FLAG_NONE);
        SgpuHit out{};
#if SGPU_KERNEL_ABI_VERSION >= 2
        d.flags = SGPU_RAY_FLAG_FORCE_OPAQUE;
        if (!host->traceRay(tlas, &d, nullptr, &out)) return false;
#else
        if (!host->traceRay(tlas, &d, &out)) return false;
#endif
        fill(out, h);
        return true;
    }

    bool closestOnce(const Ray& r, Hit& h) const {
        bool found = false;
        if (staticTlas) found = traceOne(staticTlas, r, h);
        if (dynamicTlas) {
            Ray shorter = r;
            if (found) shorter.tMax = h.t;
            Hit d;
            if (traceOne(dynamicTlas, shorter, d)) {
                h = d;
                found = true;
            }
        }
        return found;
    }

    bool occludedOnce(const Ray& r) const {
        const SgpuRay d = deviceRay(r, mask, SGPU_RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH);
#if SGPU_KERNEL_ABI_VERSION >= 2
        SgpuRay o = d;
        o.flags |= SGPU_RAY_FLAG_FORCE_OPAQUE;
        if (staticTlas && host->occluded(staticTlas, &o, nullptr, nullptr)) return true;
        return dynamicTlas && host->occluded(dynamicTlas, &o, nullptr, nullptr);
#else
        if (staticTlas && host->occluded(staticTlas, &d)) return true;
        return dynamicTlas && host->occluded(dynamicTlas, &d);
#endif
    }
};

}  // namespace path
