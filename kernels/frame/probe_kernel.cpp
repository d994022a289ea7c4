// The surface probe: the closest hit along one ray that does not belong to a skipped
// instance range, with the hit's world position and its geometric normal. Skipped hits are
// stepped over by tracing on from just past them; the normal comes from two neighbouring
// rays that hit the same surface.

#include <cmath>
#include <cstring>

#include "kernels/frame/probe_contract.h"
#include "platform/sgpu/kernel_abi.h"
#include "platform/sgpu/kernel_support.h"

#define KERNEL extern "C" __attribute__((visibility("default")))

using namespace probe_contract;
using sgpu_kernel::binding;

namespace {

enum : std::uint32_t { kConstants, kStatic, kDynamic, kVertices, kIndices, kMeshes, kInstanceMeshes, kResult };

bool skipped(const ProbeConstants& c, std::uint32_t instance) {
    for (std::uint32_t i = 0; i < c.rangeCount && i < kMaxSkipRanges; ++i)
        if (instance >= c.ranges[2 * i] && instance - c.ranges[2 * i] < c.ranges[2 * i + 1]) return true;
    return false;
}

// The closest hit of a ray from `origin` that is not skipped; t < 0 when there is none.
SgpuHit closest(const SgpuDispatch* d, const ProbeConstants& c, const float origin[3], const float direction[3]) {
    SgpuRay ray{};
    std::memcpy(ray.origin, origin, 12);
    std::memcpy(ray.direction, direction, 12);
    ray.tMin = 0;
    ray.tMax = c.maxDistance;
    ray.instanceMask = 0xFF;
    SgpuHit hit{};
    for (int steps = 0; steps < 256; ++steps) {
        // The closer of the two top levels; instance ids are the scene's instance indices.
        SgpuHit moving{};
        const bool still = d->host->traceRay(binding(d, kStatic), &ray, nullptr, &hit) != 0;
        if (d->host->traceRay(binding(d, kDynamic), &ray, nullptr, &moving) && (!still || moving.t < hit.t)) hit = moving;
        else if (!still) break;
        if (!skipped(c, hit.instanceId)) return hit;
        ray.tMin = hit.t + 1e-5f * (hit.t > 1 ? hit.t : 1.0f);
        if (ray.tMin >= ray.tMax) break;
    }
    hit = SgpuHit{};
    hit.t = -1;
    return hit;
}

}  // namespace

KERNEL void gizmo_pick(const SgpuDispatch* d, const SgpuGroupRange*) {
    const auto c = sgpu_kernel::constants<ProbeConstants>(binding(d, kConstants));
    ProbeResult result{};
    result.instance = result.primitive = 0xFFFFFFFFu;
    const SgpuHit hit = closest(d, c, c.origin, c.direction);
    if (hit.t >= 0) {
        result.distance = hit.t;
        result.instance = hit.instanceId;
        result.primitive = hit.primitiveIndex;
        result.hit = 1;
        for (int k = 0; k < 3; ++k) result.position[k] = c.origin[k] + c.direction[k] * hit.t;
        // Two rays beside the first, parallel to it, give two more points of the surface.
        const float* v = c.direction;
        float a[3] = {v[1] * 0 - v[2] * 1, v[2] * 0 - v[0] * 0, v[0] * 1 - v[1] * 0};  // v x (0, 1, 0)
        if (a[0] * a[0] + a[1] * a[1] + a[2] * a[2] < 1e-6f) a[0] = 1, a[1] = 0, a[2] = 0;
        const float b[3] = {v[1] * a[2] - v[2] * a[1], v[2] * a[0] - v[0] * a[2], v[0] * a[1] - v[1] * a[0]};
        const float step = 1e-3f * (hit.t > 1 ? hit.t : 1.0f);
        float p[2][3];
        bool both = true;
        for (int side = 0; side < 2; ++side) {
            const float* offset = side == 0 ? a : b;
            const float length = std::sqrt(offset[0] * offset[0] + offset[1] * offset[1] + offset[2] * offset[2]);
            float origin[3];
            for (int k = 0; k < 3; ++k) origin[k] = c.origin[k] + offset[k] / length * step;
            const SgpuHit near = closest(d, c, origin, c.direction);
            if (near.t < 0) both = false;
            for (int k = 0; k < 3; ++k) p[side][k] = origin[k] + c.direction[k] * near.t;
        }
        float n[3] = {0, 0, 1};
        if (both) {
            float e0[3], e1[3];
            for (int k = 0; k < 3; ++k) e0[k] = p[0][k] - result.position[k], e1[k] = p[1][k] - result.position[k];
            const float cx = e0[1] * e1[2] - e0[2] * e1[1], cy = e0[2] * e1[0] - e0[0] * e1[2], cz = e0[0] * e1[1] - e0[1] * e1[0];
            const float l = std::sqrt(cx * cx + cy * cy + cz * cz);
            if (l > 0) {
                n[0] = cx / l, n[1] = cy / l, n[2] = cz / l;
                if (n[0] * v[0] + n[1] * v[1] + n[2] * v[2] > 0) n[0] = -n[0], n[1] = -n[1], n[2] = -n[2];
            }
        }
        std::memcpy(result.normal, n, 12);
    }
    sgpu_kernel::store(binding(d, kResult), 0, result);
}
