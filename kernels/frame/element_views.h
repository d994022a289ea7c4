#pragma once
// The element views that need no shading, as the least trace kernels write them: the raw
// primary record, normals, Z-depth and alpha (element_contract.h says what each holds).
// Every other view element renders the kernel's beauty until the shading kernels bring
// their own.

#include <cmath>

#include "kernels/frame/element_contract.h"
#include "platform/sgpu/kernel_abi.h"

namespace element_views {

struct Sample {
    float value[3] = {0, 0, 0};
    bool written = false;  // false: the element is not one of these views
};

// The hit's geometric normal in world space, of unit length and facing the ray.
inline void worldNormal(const SgpuHit& hit, const float direction[3], float out[3]) {
    const float* m = hit.objectToWorld;  // rows of the 3 x 4 world-from-object transform
    const float a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
    // The cofactor matrix carries normals through any invertible linear part.
    const float cof[9] = {e * i - f * h, f * g - d * i, d * h - e * g, c * h - b * i, a * i - c * g,
                          b * g - a * h, b * f - c * e, c * d - a * f, a * e - b * d};
    const float* n = hit.normal;
    float w[3];
    for (int r = 0; r < 3; ++r) w[r] = cof[3 * r] * n[0] + cof[3 * r + 1] * n[1] + cof[3 * r + 2] * n[2];
    const float length = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    const float facing = w[0] * direction[0] + w[1] * direction[1] + w[2] * direction[2];
    const float scale = length > 0 ? (facing > 0 ? -1.0f : 1.0f) / length : 0.0f;
    for (int r = 0; r < 3; ++r) out[r] = w[r] * scale;
}

// The raw primary record of one sample; `forward` is the camera's forward axis.
inline element_contract::RawPrimaryRecord rawRecord(bool hit, const SgpuHit& h, const float direction[3],
                                                    const float forward[3]) {
    element_contract::RawPrimaryRecord r{0, 0, 0, 0};
    if (!hit) return r;
    r.instance = static_cast<float>(h.instanceId + 1);
    r.depth = h.t * (direction[0] * forward[0] + direction[1] * forward[1] + direction[2] * forward[2]);
    return r;
}

// The value of a geometric view for one sample; `farRange` is the Z-depth parameter.
inline Sample geometricView(std::uint32_t element, bool hit, const SgpuHit& h, const float direction[3],
                            const float forward[3], float farRange) {
    Sample s;
    switch (element) {
        case element_contract::kNormals:
            if (hit) worldNormal(h, direction, s.value);
            s.written = true;
            break;
        case element_contract::kZDepth: {
            if (hit) {
                const float depth = h.t * (direction[0] * forward[0] + direction[1] * forward[1] + direction[2] * forward[2]);
                const float v = farRange > 0 ? 1.0f - depth / farRange : 0.0f;
                s.value[0] = s.value[1] = s.value[2] = v < 0 ? 0.0f : v > 1 ? 1.0f : v;
            }
            s.written = true;
            break;
        }
        case element_contract::kAlpha:
            s.value[0] = s.value[1] = s.value[2] = hit ? 1.0f : 0.0f;
            s.written = true;
            break;
        default: break;
    }
    return s;
}

}  // namespace element_views
