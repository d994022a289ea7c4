#pragma once
// Next-event estimation towards emissive triangles through the emitter table: a triangle
// chosen with probability proportional to its world area (binary search of the CDF), a
// point uniform on it, so every emitter point has the area density 1 / total area. A
// triangle emits from its front face, the side (p1 - p0) x (p2 - p0) points to.
//
// The point on a triangle that holds a large share of the emitters' area is placed by what
// the pick leaves (where the pick number fell within the triangle's share, stretched to 0..1)
// and by a second number drawn with it: the caller passes the remainder of the class choice,
// the other number of the pick's pair. Over a pixel's samples the points on such a triangle
// then inherit that pair's stratification, where numbers of another pair, of which the
// samples that chose this class and this triangle are a random part, would be stratified no
// better than independent ones. Each sample's point is still uniform on its triangle (the
// stretch is measure-preserving), so the density is unchanged. A triangle of a small share
// keeps its own pair: the pick's 24 bits leave too few for its point. Header only.

#include <cstdint>
#include <cstring>

#include "kernels/lights/light_layout.h"
#include "kernels/shading/vec.h"
#include "kernels/shading/warp.h"
#include "platform/sgpu/kernel_support.h"

namespace path {

using shading::V3;

struct EmitterTable {
    const SgpuView* view = nullptr;
    std::uint32_t count = 0;
    float totalArea = 0;
    bool diagnostics = false;  // the header asks for the diagnostics counters

    void open(const SgpuView* v) {
        view = v;
        count = 0;
        totalArea = 0;
        diagnostics = false;
        if (!v || !v->data || v->size < sizeof(light_layout::EmitterHeaderRecord)) return;
        light_layout::EmitterHeaderRecord h;
        std::memcpy(&h, v->data, sizeof h);
        const std::uint64_t records = v->size / sizeof(light_layout::EmitterTriangleRecord);
        count = h.triangleCount < records ? h.triangleCount : static_cast<std::uint32_t>(records ? records - 1 : 0);
        totalArea = h.totalArea;
        diagnostics = h.diagnosticsCounters != 0;
        if (!(totalArea > 0)) count = 0;
    }
    bool usable() const { return count > 0; }

    light_layout::EmitterTriangleRecord record(std::uint32_t i) const {
        light_layout::EmitterTriangleRecord r;
        std::memcpy(&r, view->data + std::uint64_t(i) * sizeof r, sizeof r);
        return r;
    }
    float cdf(std::uint32_t i) const {
        float f;
        std::memcpy(&f, view->data + std::uint64_t(i) * sizeof(light_layout::EmitterTriangleRecord) + 12, 4);
        return f;
    }

    // The first record (1..count) whose CDF reaches u x total.
    std::uint32_t pick(float u) const {
        const float target = u * totalArea;
        std::uint32_t lo = 1, hi = count;
        while (lo < hi) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            if (cdf(mid) < target) lo = mid + 1;
            else hi = mid;
        }
        return lo;
    }

    // Where u, which picked record i, fell within i's share of the CDF, stretched to 0..1.
    float remainder(std::uint32_t i, float u) const {
        const float lower = i > 1 ? cdf(i - 1) : 0.0f, upper = cdf(i);
        const float r = (u * totalArea - lower) / (upper - lower);
        return r > 0 ? (r < kBelowOne ? r : kBelowOne) : 0.0f;  // rounding may step past the share
    }
    // Whether record i's share of the area is large enough for the pick's remainder to place
    // its point: at least 1/256, which leaves the remainder 16 of the pick's 24 bits.
    bool placedByPick(std::uint32_t i) const {
        const float lower = i > 1 ? cdf(i - 1) : 0.0f;
        return (cdf(i) - lower) * kPlacedShare >= totalArea;
    }
    static constexpr float kBelowOne = 0x1.fffffep-1f;
    static constexpr float kPlacedShare = 256.0f;

    // Area density of any emitter point.
    float areaPdf() const { return totalArea > 0 ? 1.0f / totalArea : 0.0f; }
};

struct EmitterSample {
    V3 point;
    V3 normal;            // unit front normal
    float u = 0, v = 0;   // texture coordinates of the point
    std::uint32_t material = 0;
    std::uint32_t instance = 0;
    bool valid = false;
};

// The triangle by `pick`; its point by pick's remainder and `paired` (the other number of the
// pick's pair) when placedByPick, else by u1 and u2.
inline EmitterSample sampleEmitter(const EmitterTable& t, float pick, float paired, float u1, float u2) {
    EmitterSample s;
    if (!t.usable()) return s;
    const std::uint32_t i = t.pick(pick);
    const light_layout::EmitterTriangleRecord r = t.record(i);
    if (t.placedByPick(i)) u1 = t.remainder(i, pick), u2 = paired;
    float b1, b2;
    shading::uniformTriangle(u1, u2, b1, b2);
    const V3 v0 = shading::load3(r.vertex0), e1 = shading::load3(r.edge1), e2 = shading::load3(r.edge2);
    s.point = v0 + e1 * b1 + e2 * b2;
    s.normal = shading::normalize(shading::cross(e1, e2));
    const float b0 = 1 - b1 - b2;
    s.u = b0 * r.uv0[0] + b1 * r.uv1[0] + b2 * r.uv2[0];
    s.v = b0 * r.uv0[1] + b1 * r.uv1[1] + b2 * r.uv2[1];
    s.material = r.material;
    s.instance = r.instance;
    s.valid = shading::length(shading::cross(e1, e2)) > 0;
    return s;
}

}  // namespace path
