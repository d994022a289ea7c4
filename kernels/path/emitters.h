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
// keeps its own pair: the pick's 24 bits leave too few for its point.
//
// A triangle that is large against its distance from the shading point is placed uniformly in
// the solid angle it subtends there instead (the spherical triangle's area mapping of the same
// two numbers), since over such a triangle the area density's distance² / cosine varies by a
// large factor, and the estimate with it. Its density is then the pick's probability over the
// solid angle. Which of the two places a triangle's point is a function of the point and the
// triangle alone (bySolidAngle), so a scattered ray that meets the triangle works out the same
// density from where it left. Header only.

#include <cmath>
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

// Seen from a point, a triangle's corners as unit directions and the solid angle it subtends.
struct SphericalTriangle {
    V3 a, b, c;
    float omega = 0;
};

// Whether, seen from p, the triangle v0, v0 + e1, v0 + e2 is placed in its solid angle: its
// front faces p, the sphere about its centroid through its farthest corner has a radius above
// half the distance from p to the centroid, p lies clear of its plane (at least 1/100
// of that distance), and the solid angle is not tiny. Nearly edge-on and degenerate triangles
// keep their area. The test of the sphere alone rejects a small or distant triangle in a few
// multiplications. (Farther, to a radius of a quarter of the distance, the mapping costs more
// than the noise it saves: a box lit by a ceiling panel took a sixth longer per sample for
// 6 % less squared error.) Leaves the spherical triangle in st when true.
inline bool bySolidAngle(V3 p, V3 v0, V3 e1, V3 e2, SphericalTriangle& st) {
    constexpr float kReach = 4.0f;       // (distance / radius)² below which the solid angle places the point
    constexpr float kClear = 1e4f;       // (distance / height)² above which the triangle is nearly edge-on
    constexpr float kLeast = 1e-3f;      // steradians
    const V3 centroid = v0 + (e1 + e2) * (1.0f / 3.0f);
    const V3 q0 = v0 - centroid, q1 = q0 + e1, q2 = q0 + e2;
    const float r2 = shading::maxOf(shading::dot(q0, q0), shading::maxOf(shading::dot(q1, q1), shading::dot(q2, q2)));
    const V3 toCentroid = centroid - p;
    const float d2 = shading::dot(toCentroid, toCentroid);
    if (!(r2 * kReach > d2)) return false;
    const V3 n = shading::cross(e1, e2);
    const V3 a = v0 - p, b = a + e1, c = a + e2;
    const float h = -shading::dot(a, n);  // the height over the plane times |n|
    if (!(h > 0) || !(h * h * kClear > d2 * shading::dot(n, n))) return false;
    st.a = shading::normalize(a), st.b = shading::normalize(b), st.c = shading::normalize(c);
    // tan(omega / 2) = |a . (b x c)| / (1 + a . b + b . c + c . a) for unit a, b, c.
    const float triple = std::fabs(shading::dot(st.a, shading::cross(st.b, st.c)));
    const float below = 1 + shading::dot(st.a, st.b) + shading::dot(st.b, st.c) + shading::dot(st.c, st.a);
    st.omega = 2 * std::atan2(triple, below);
    return st.omega > kLeast;
}

// The emitter density of the point of triangle v0, e1, e2 (of world area `area`) that a ray
// from p meets at distance t under cosine cosL to its front, over the emitters' area density:
// the area over the solid angle where bySolidAngle places the light samples from p, else
// t² / cosL, as sampleEmitter()'s sample of that point from p has it.
inline float emitterPerArea(V3 p, V3 v0, V3 e1, V3 e2, float area, float t, float cosL) {
    SphericalTriangle st;
    return bySolidAngle(p, v0, e1, e2, st) ? area / st.omega : t * t / cosL;
}

// The barycentrics (of corners 1 and 2) of the point of the triangle in direction w from p;
// false where w runs along its plane.
inline bool barycentricsAlong(V3 p, V3 w, V3 v0, V3 e1, V3 e2, float& b1, float& b2) {
    const V3 pv = shading::cross(w, e2);
    const float det = shading::dot(e1, pv);
    if (!(std::fabs(det) > 0)) return false;
    const float inv = 1.0f / det;
    const V3 tv = p - v0;
    const V3 qv = shading::cross(tv, e1);
    b1 = shading::dot(tv, pv) * inv;
    b2 = shading::dot(w, qv) * inv;
    if (!(b1 == b1) || !(b2 == b2)) return false;
    // Rounding may step past an edge.
    b1 = shading::minOf(1.0f, shading::maxOf(0.0f, b1)), b2 = shading::minOf(1.0f, shading::maxOf(0.0f, b2));
    if (b1 + b2 > 1) {
        const float s = 1.0f / (b1 + b2);
        b1 *= s, b2 *= s;
    }
    return true;
}

// The point of numbers u1, u2 uniform in st's solid angle (u1 the share of the solid angle
// up to the arc through the point, u2 the place along that arc), as the barycentrics of the
// triangle's point in its direction; false where rounding leaves no direction.
inline bool sphericalPoint(const SphericalTriangle& st, V3 p, V3 v0, V3 e1, V3 e2, float u1, float u2, float& b1,
                           float& b2) {
    const V3 a = st.a, b = st.b, c = st.c;
    // The angle at a: the one between the planes of the arcs from a to b and from a to c.
    const V3 nab = shading::cross(a, b), nac = shading::cross(a, c);
    const float lengths = shading::dot(nab, nab) * shading::dot(nac, nac);
    if (!(lengths > 0)) return false;
    const float cosAlpha = shading::minOf(1.0f, shading::maxOf(-1.0f, shading::dot(nab, nac) / std::sqrt(lengths)));
    const float sinAlpha = std::sqrt(1 - cosAlpha * cosAlpha);
    // The corner c' on the arc from a to c that cuts the share u1 of the solid angle off
    // the spherical triangle a, b, c'.
    const float share = u1 * st.omega;
    const float sinA = std::sin(share), cosA = std::cos(share);  // of the area share, π added: negated
    const float sinPhi = -sinA * cosAlpha + cosA * sinAlpha;
    const float cosPhi = -cosA * cosAlpha - sinA * sinAlpha;
    const float k1 = cosPhi + cosAlpha;
    const float k2 = sinPhi - sinAlpha * shading::dot(a, b);
    const float cosB = shading::minOf(1.0f, shading::maxOf(-1.0f, (k2 + (k2 * cosPhi - k1 * sinPhi) * cosAlpha) /
                                                        ((k2 * sinPhi + k1 * cosPhi) * sinAlpha)));
    if (!(cosB == cosB)) return false;
    const float sinB = std::sqrt(shading::maxOf(0.0f, 1 - cosB * cosB));
    const V3 ca = c - a * shading::dot(c, a);
    const float lca = shading::dot(ca, ca);
    if (!(lca > 0)) return false;
    const V3 cp = a * cosB + ca * (sinB / std::sqrt(lca));
    // Along the arc from b to c' uniform in the solid angle.
    const float cosT = 1 - u2 * (1 - shading::dot(cp, b));
    const float sinT = std::sqrt(shading::maxOf(0.0f, 1 - cosT * cosT));
    const V3 cb = cp - b * shading::dot(cp, b);
    const float lcb = shading::dot(cb, cb);
    const V3 w = lcb > 0 ? b * cosT + cb * (sinT / std::sqrt(lcb)) : b;
    return barycentricsAlong(p, w, v0, e1, e2, b1, b2);
}

struct EmitterSample {
    V3 point;
    V3 normal;            // unit front normal
    float u = 0, v = 0;   // texture coordinates of the point
    std::uint32_t material = 0;
    std::uint32_t instance = 0;
    // The triangle's area over the solid angle it subtends where the point was placed in
    // it, else 0 (placed by area).
    float areaPerSolidAngle = 0;
    bool valid = false;
};

// The triangle by `pick`; its point by pick's remainder and `paired` (the other number of the
// pick's pair) when placedByPick, else by u1 and u2: uniform in its solid angle from p where
// bySolidAngle, else uniform on its area.
inline EmitterSample sampleEmitter(const EmitterTable& t, V3 p, float pick, float paired, float u1, float u2) {
    EmitterSample s;
    if (!t.usable()) return s;
    const std::uint32_t i = t.pick(pick);
    const light_layout::EmitterTriangleRecord r = t.record(i);
    if (t.placedByPick(i)) u1 = t.remainder(i, pick), u2 = paired;
    const V3 v0 = shading::load3(r.vertex0), e1 = shading::load3(r.edge1), e2 = shading::load3(r.edge2);
    float b1, b2;
    bool valid = shading::length(shading::cross(e1, e2)) > 0;
    SphericalTriangle st;
    if (valid && bySolidAngle(p, v0, e1, e2, st)) {
        valid = sphericalPoint(st, p, v0, e1, e2, u1, u2, b1, b2);
        s.areaPerSolidAngle = 0.5f * shading::length(shading::cross(e1, e2)) / st.omega;
        if (!valid) b1 = b2 = 0;
    } else {
        shading::uniformTriangle(u1, u2, b1, b2);
    }
    s.point = v0 + e1 * b1 + e2 * b2;
    s.normal = shading::normalize(shading::cross(e1, e2));
    const float b0 = 1 - b1 - b2;
    s.u = b0 * r.uv0[0] + b1 * r.uv1[0] + b2 * r.uv2[0];
    s.v = b0 * r.uv0[1] + b1 * r.uv1[1] + b2 * r.uv2[1];
    s.material = r.material;
    s.instance = r.instance;
    s.valid = valid;
    return s;
}

}  // namespace path
