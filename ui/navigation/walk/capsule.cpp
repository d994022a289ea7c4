// Capsule contact tests: swept spheres against triangles and the queries built on them.

#include "ui/navigation/walk/capsule.h"

#include <algorithm>
#include <cmath>

namespace walk {

namespace {

// Answers contact questions for a vertical capsule by testing its column of spheres against the
// triangles the world gathers for a bounding box. Sweeps solve for the time at which a moving
// sphere first touches a face, edge or corner, and keep the earliest contact in a shared result.
// Overlap and penetration queries use the nearest point on each triangle instead. Those two read
// the sphere heights stored in the query context, so the heights must be filled for the right
// capsule size beforehand.
struct V {
    float x = 0, y = 0, z = 0;
    V() = default;
    V(float a, float b, float c) : x(a), y(b), z(c) {}
    explicit V(const float* p) : x(p[0]), y(p[1]), z(p[2]) {}
    V operator+(V o) const { return {x + o.x, y + o.y, z + o.z}; }
    V operator-(V o) const { return {x - o.x, y - o.y, z - o.z}; }
    V operator*(float s) const { return {x * s, y * s, z * s}; }
    V operator-() const { return {-x, -y, -z}; }
    void store(float* p) const { p[0] = x, p[1] = y, p[2] = z; }
};

float dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(V a) { return std::sqrt(dot(a, a)); }
// Vectors too short to give a direction come back as zero, which avoids dividing by nearly
// nothing.
V normalisedOrZero(V a) {
    const float l = length(a);
    return l > 1e-20f ? a * (1.0f / l) : V{};
}

// Nearest point of triangle abc to p, found by ruling out corners and edges before the face. For a
// (0,0,0), b (4,0,0), c (0,4,0) and p (1,-2,0), d1 is 4, d3 is -12 and vc is -128, so edge ab is
// chosen at 4 / 16 and the result is (1,0,0).
V closest(V p, V a, V b, V c) {
    const V ab = b - a, ac = c - a, ap = p - a;
    const float d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return a;
    const V bp = p - b;
    const float d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return b;
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
    const V cp = p - c;
    const float d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return c;
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    const float denom = 1.0f / (va + vb + vc);
    return a + ab * (vb * denom) + ac * (vc * denom);
}

void offer(SweepHit& r, float t, V n, V centre, V motion, float radius) {
    // A later candidate only wins by being strictly earlier. The second clause admits a first
    // contact at exactly fraction 1, the value an empty result starts with. A NaN time is refused.
    if (!(t < r.fraction || (!r.hit && t <= r.fraction))) return;
    r.hit = 1;
    r.fraction = std::max(t, 0.0f);
    n.store(r.normal);
    (centre + motion * r.fraction - n * radius).store(r.point);
}

bool boxesOverlap(const float a[6], const float b[6]) {
    for (int k = 0; k < 3; ++k)
        if (a[k + 3] < b[k] || a[k] > b[k + 3]) return false;
    return true;
}

void triangleBox(const float* t, float box[6]) {
    for (int a = 0; a < 3; ++a) {
        box[a] = std::min({t[a], t[3 + a], t[6 + a]});
        box[a + 3] = std::max({t[a], t[3 + a], t[6 + a]});
    }
}

// The box of a capsule at `feet`: x, y within the radius, z over the capsule's height.
void capsuleBox(const float feet[3], float radius, float height, float box[6]) {
    box[0] = feet[0] - radius, box[1] = feet[1] - radius, box[2] = feet[2];
    box[3] = feet[0] + radius, box[4] = feet[1] + radius, box[5] = feet[2] + height;
}

// Top of the highest sphere, or 0 when the heights have not been filled.
float capsuleHeight(const std::vector<float>& heights, float radius) {
    return heights.empty() ? 0 : heights.back() + radius;
}

}  // namespace

// Spaces the centres at most one radius apart. Height 2 and radius 0.25 leave a span of 1.5,
// giving six steps and seven spheres from 0.25 to 1.75. A capsule no taller than two radii gets
// two coinciding spheres.
void capsuleSphereHeights(float height, float radius, std::vector<float>& heights) {
    const float x = std::max(height - 2 * radius, 0.0f);
    const long b = radius > 0 ? static_cast<long>(std::ceil(x / radius)) : 1;
    const long n = b >= 2 ? b : 1;
    heights.clear();
    for (long i = 0; i <= n; ++i) heights.push_back(radius + float(i) * x / float(n));
}

void sweepSphereTriangle(const float centreIn[3], float r, const float motion[3], const float* tri, SweepHit& result) {
    const V c(centreIn), v(motion), a(tri), b(tri + 3), c2(tri + 6);
    const V N = cross(b - a, c2 - a);
    const float lenN = length(N);
    // A triangle without area has no usable normal and is skipped.
    if (lenN < 1e-12f) return;
    V n = N * (1.0f / lenN);
    float d = dot(n, c - a);
    // The normal is turned to the sphere's side, so triangles block from both faces and d is never
    // negative.
    if (d < 0) n = -n, d = -d;
    const float j = dot(v, n);
    if (d >= r && j >= 0) return;
    if (d < r) {
        const V q = closest(c, a, b, c2);
        const V cq = c - q;
        const float dist2 = dot(cq, cq);
        if (dist2 < r * r) {
            const float dist = std::sqrt(dist2);
            const V m = dist > 1e-6f ? cq * (1.0f / dist) : n;
            // A sphere that already overlaps reports contact at fraction 0 only when the motion
            // goes deeper. Motion that leads out is left free, so the walker does not stick.
            if (dot(v, m) < 0) offer(result, 0, m, c, v, r);
            return;
        }
    } else {
        // Time at which the sphere touches the plane. With d 1, r 0.25 and j -1.5 this is 0.75 /
        // 1.5 = 0.5.
        const float t = (d - r) / -j;
        if (t > 1) return;
        const V p = c + v * t - n * r;
        const V corners[3] = {a, b, c2};
        bool inside = true;
        for (int e = 0; e < 3 && inside; ++e) {
            const V s = corners[e], edge = corners[(e + 1) % 3] - s;
            // This uses the unflipped N because the corner order follows it; the flipped normal
            // would turn the test round for spheres behind the triangle.
            inside = dot(cross(edge, p - s), N) >= 0;
        }
        if (inside) {
            offer(result, t, n, c, v, r);
            return;
        }
    }
    // From here on, only an edge or a corner can be touched first.
    const float vv = dot(v, v);
    if (vv < 1e-20f) return;
    // Solves for the time the centre comes within r of the edge's infinite line, with all terms
    // scaled by the squared edge length. Motion along the edge, or a start already within r of
    // that line, is left to the corner tests. The u check then limits the contact to the edge
    // itself.
    auto edgeTest = [&](V p0, V e) {
        const V s = c - p0;
        const float ee = dot(e, e), ev = dot(e, v), se = dot(s, e);
        const float A = ee * vv - ev * ev;
        if (!(std::fabs(A) > ee * 1e-12f * vv)) return;
        const float C = (dot(s, s) - r * r) * ee - se * se;
        if (!(C > 0)) return;
        const float B = dot(v, s) * ee - se * ev;
        const float disc = B * B - C * A;
        if (disc < 0) return;
        const float t = (-B - std::sqrt(disc)) / A;
        if (t < 0 || t > 1) return;
        const float u = (t * ev + se) / ee;
        if (u < 0 || u > 1) return;
        offer(result, t, normalisedOrZero(c + v * t - (p0 + e * u)), c, v, r);
    };
    auto vertexTest = [&](V p) {
        const V s = c - p;
        const float C = dot(s, s) - r * r, B = dot(v, s);
        // Only a sphere that starts outside the corner's reach and approaches it can make a new
        // contact.
        if (!(C > 0 && B < 0)) return;
        const float disc = B * B - C * vv;
        if (disc < 0) return;
        const float t = (-B - std::sqrt(disc)) / vv;
        if (t < 0 || t > 1) return;
        offer(result, t, normalisedOrZero(c + v * t - p), c, v, r);
    };
    edgeTest(a, b - a);
    vertexTest(a);
    edgeTest(b, c2 - b);
    vertexTest(b);
    edgeTest(c2, a - c2);
    vertexTest(c2);
}

// Overlaps shallower than 5 mm do not count, so resting contact is not reported. With radius 0.3 a
// triangle must come closer than 0.295 to a sphere centre.
bool QueryContext::capsuleOverlaps(const float feet[3], float radius) {
    float box[6];
    capsuleBox(feet, radius, capsuleHeight(sphereHeights, radius), box);
    const float limit = (radius - 0.005f) * (radius - 0.005f);
    return world->gatherTriangles(*this, box, [&](const float* t) {
        for (float h : sphereHeights) {
            const V s(feet[0], feet[1], feet[2] + h);
            const V q = closest(s, V(t), V(t + 3), V(t + 6));
            if (dot(s - q, s - q) < limit) return true;
        }
        return false;
    });
}

// On entry best is the longest distance to look, in multiples of the direction; each nearer hit
// shortens it. Without a hit, best, hit and normal stay as the caller set them, so they must be
// initialised.
void QueryContext::castProbeRay(const float start[3], const float direction[3], float& best, bool& hit, float normal[3]) {
    const V s(start), d(direction), e = s + d * best;
    const float box[6] = {std::min(s.x, e.x), std::min(s.y, e.y), std::min(s.z, e.z),
                          std::max(s.x, e.x), std::max(s.y, e.y), std::max(s.z, e.z)};
    world->gatherTriangles(*this, box, [&](const float* t) {
        const V a(t), e1 = V(t + 3) - a, e2 = V(t + 6) - a;
        const V p = cross(d, e2);
        const float det = dot(e1, p);
        if (std::fabs(det) < 1e-20f) return false;
        const float inv = 1.0f / det;
        const V sa = s - a;
        const float u = dot(sa, p) * inv;
        if (u < 0 || u > 1) return false;
        const V q = cross(sa, e1);
        const float v = dot(d, q) * inv;
        if (v < 0 || u + v > 1) return false;
        const float tt = dot(e2, q) * inv;
        if (!(tt > 0 && tt < best)) return false;
        best = tt;
        hit = true;
        V n = normalisedOrZero(cross(e1, e2));
        // Both faces can be hit, and the normal is turned to face against the ray.
        if (dot(n, d) > 0) n = -n;
        n.store(normal);
        return false;
    });
}

// The sphere starts at the context's origin. The caller's box must cover the whole sweep, or
// triangles outside it may be missed.
void QueryContext::sweepSphere(float radius, const float motion[3], const float box[6], SweepHit& result) {
    const float centre[3] = {0, 0, 0};
    world->gatherTriangles(*this, box, [&](const float* t) {
        sweepSphereTriangle(centre, radius, motion, t, result);
        return false;
    });
}

// Refills the context's sphere heights for this height, replacing those of any earlier query. A
// result without a hit keeps fraction 1, meaning the full motion is free.
SweepHit sweepCapsule(QueryContext& ctx, float r, const float f[3], const float m[3], float height) {
    ++ctx.sweeps;
    capsuleSphereHeights(height, r, ctx.sphereHeights);
    SweepHit result;
    float box[6];
    for (int a = 0; a < 2; ++a) {
        box[a] = std::min(f[a] - r, f[a] + m[a] - r);
        box[a + 3] = std::max(f[a] + r, f[a] + m[a] + r);
    }
    box[2] = std::min(f[2], f[2] + m[2]);
    box[5] = std::max(f[2] + height, f[2] + m[2] + height);
    const std::vector<float>& heights = ctx.sphereHeights;
    ctx.world->gatherTriangles(ctx, box, [&](const float* t) {
        float tbox[6];
        triangleBox(t, tbox);
        for (float h : heights) {
            const float centre[3] = {f[0], f[1], f[2] + h};
            float swept[6];
            for (int a = 0; a < 3; ++a) {
                swept[a] = std::min(centre[a], centre[a] + m[a]) - r;
                swept[a + 3] = std::max(centre[a], centre[a] + m[a]) + r;
            }
            // The gather box spans the entire capsule, so this cheaper check drops triangles that
            // this particular sphere cannot reach.
            if (boxesOverlap(swept, tbox)) sweepSphereTriangle(centre, r, m, t, result);
        }
        return false;
    });
    return result;
}

// The caller's depth is the bar to beat: only deeper overlaps replace the push.
void QueryContext::findDeepestPenetration(const float feet[3], float radius, float& depth, float push[3]) {
    float box[6];
    capsuleBox(feet, radius, capsuleHeight(sphereHeights, radius), box);
    world->gatherTriangles(*this, box, [&](const float* t) {
        for (float h : sphereHeights) {
            const V s(feet[0], feet[1], feet[2] + h);
            const V a(t), b(t + 3), c(t + 6);
            const V q = closest(s, a, b, c);
            const float dist = length(s - q);
            const float d = radius - dist;
            if (d > depth) {
                // When the centre lies on the triangle there is no direction away from it, so the
                // face normal is used. The push adds 2 mm to end up just clear of the surface.
                const V dir = dist > 1e-6f ? (s - q) * (1.0f / dist) : normalisedOrZero(cross(b - a, c - a));
                depth = d;
                (dir * (d + 0.002f)).store(push);
            }
        }
        return false;
    });
}

float depenetrate(QueryContext& ctx, float radius, float feet[3], float height) {
    float total = 0;
    for (int move = 0; move < 6 && total < 0.3f; ++move) {
        capsuleSphereHeights(height, radius, ctx.sphereHeights);
        float depth = 0, push[3] = {0, 0, 0};
        ctx.findDeepestPenetration(feet, radius, depth, push);
        if (depth < 1e-4f) break;
        for (int a = 0; a < 3; ++a) feet[a] += push[a];
        total += length(V(push));
    }
    return total;
}

// Catches step edges, where a sphere touches with a slanted normal although the tread above is
// flat. Contacts that are nearly vertical or face down are refused before any probing.
bool isWalkableContact(QueryContext& ctx, float k, const SweepHit& h) {
    if (!h.hit) return false;
    if (h.normal[2] >= k) return true;
    if (h.normal[2] <= 0.02f) return false;
    const float hl = std::sqrt(h.normal[0] * h.normal[0] + h.normal[1] * h.normal[1]);
    const V g = hl > 1e-4f ? V(-h.normal[0] / hl, -h.normal[1] / hl, 0) : V{};
    for (float m : {0.01f, 0.03f}) {
        // Probes 1 cm and then 3 cm inwards, against the horizontal part of the normal. The ray
        // starts 5 cm above the contact and runs 10 cm down, so it finds a top from 5 cm above to
        // 5 cm below it.
        const V start = V(h.point) + g * m + V(0, 0, 0.05f);
        const float s[3] = {start.x, start.y, start.z}, down[3] = {0, 0, -1};
        float best = 0.1f, normal[3] = {0, 0, 0};
        bool hit = false;
        ctx.castProbeRay(s, down, best, hit, normal);
        if (hit && normal[2] >= k) return true;
    }
    return false;
}

}  // namespace walk
