#pragma once
// Ray queries against a built renderer's structures on the host, the way a kernel's query
// sees them: the closer hit of the static and the dynamic top-level structure.

#include <cstdint>
#include <memory>

#include "platform/sgpu/accel.h"
#include "platform/sgpu/device.h"
#include "platform/sgpu/resource.h"

namespace scene_rays {

struct Hit {
    bool hit = false;
    float t = -1;
    std::uint32_t instance = 0xFFFFFFFFu;
    std::uint32_t primitive = 0xFFFFFFFFu;
};

// The acceleration structure built at the start of `resource` (null when none).
inline std::shared_ptr<sgpu::AccelerationStructure> structureOf(sgpu::Resource* resource) {
    return resource ? resource->accelAt(0) : nullptr;
}

inline Hit trace(sgpu::Resource* structure, const float origin[3], const float direction[3],
                 std::uint32_t mask = 0xFF) {
    Hit out;
    const auto accel = structureOf(structure);
    if (!accel) return out;
    SgpuRay ray{};
    for (int k = 0; k < 3; ++k) {
        ray.origin[k] = origin[k];
        ray.direction[k] = direction[k];
    }
    ray.tMin = 0;
    ray.tMax = 1e30f;
    ray.instanceMask = mask;
    SgpuHit hit{};
    if (!accel->trace(ray, nullptr, &hit)) return out;
    return Hit{true, hit.t, hit.instanceId, hit.primitiveIndex};
}

// The closer hit of the two structures.
inline Hit closer(sgpu::Resource* staticTlas, sgpu::Resource* dynamicTlas, const float origin[3],
                  const float direction[3], std::uint32_t mask = 0xFF) {
    const Hit a = trace(staticTlas, origin, direction, mask);
    const Hit b = trace(dynamicTlas, origin, direction, mask);
    if (!a.hit) return b;
    if (!b.hit) return a;
    return b.t < a.t ? b : a;
}

}  // namespace scene_rays
