/*
 * Chooses a starting camera for a scene in steps that a caller can chain. transformAabb brings
 * instance boxes into world space, robustSceneBounds reduces them to the part worth showing, and
 * computeDefaultFraming places an orbit camera before that box. The default Aabb is inverted, so
 * it is invalid until the first unite, and that state stands for "nothing here" throughout.
 */
#include "app/records/default_framing.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kMinElevation = -0.1745329f;  // -10 degrees
constexpr float kMaxElevation = 0.6108652f;   // 35 degrees
constexpr float kEyeHeight = 1.6f;
constexpr std::size_t kOutlierTrimCount = 20;

float centre(const Aabb& b, int axis) { return (b.min[axis] + b.max[axis]) * 0.5f; }

}  // namespace

bool Aabb::valid() const {
    // The negated comparison also catches a NaN limit.
    for (int i = 0; i < 3; ++i)
        if (!(min[i] <= max[i])) return false;
    return true;
}

float Aabb::halfDiagonal() const {
    if (!valid()) return 0;
    const float dx = max[0] - min[0], dy = max[1] - min[1], dz = max[2] - min[2];
    return 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz);
}

void Aabb::unite(const Aabb& o) {
    for (int i = 0; i < 3; ++i) {
        min[i] = std::min(min[i], o.min[i]);
        max[i] = std::max(max[i], o.max[i]);
    }
}

Aabb robustSceneBounds(const std::vector<Aabb>& boxes, bool* giantsSkipped) {
    if (giantsSkipped) *giantsSkipped = false;
    Aabb all;
    for (const Aabb& b : boxes)
        if (b.valid()) all.unite(b);
    if (!all.valid()) return all;
    // With a whole half-diagonal of 100, a box above 25 counts as a giant. The giants themselves
    // are part of that whole.
    const float threshold = 0.25f * all.halfDiagonal();
    std::vector<Aabb> normal;
    std::size_t giants = 0;
    for (const Aabb& b : boxes) {
        if (!b.valid()) continue;
        if (b.halfDiagonal() > threshold) ++giants;
        else normal.push_back(b);
    }
    // Fewer than four ordinary boxes say too little about the scene, so the full union stands and
    // giantsSkipped stays false.
    if (normal.size() < 4) return all;
    if (giants && giantsSkipped) *giantsSkipped = true;
    Aabb kept;
    if (normal.size() >= kOutlierTrimCount) {
        float lo[2], hi[2];
        // With 20 boxes the cut is 2, so the limits are the third smallest and the third largest
        // centre on each axis.
        const std::size_t n = normal.size(), cut = n / 10;
        for (int axis = 0; axis < 2; ++axis) {
            std::vector<float> centres;
            for (const Aabb& b : normal) centres.push_back(centre(b, axis));
            std::nth_element(centres.begin(), centres.begin() + static_cast<long>(cut), centres.end());
            lo[axis] = centres[cut];
            // The first nth_element only reorders the list, so the second can select from the same
            // values.
            std::nth_element(centres.begin(), centres.begin() + static_cast<long>(n - cut - 1), centres.end());
            hi[axis] = centres[n - cut - 1];
        }
        for (const Aabb& b : normal) {
            const float cx = centre(b, 0), cy = centre(b, 1);
            if (cx >= lo[0] && cx <= hi[0] && cy >= lo[1] && cy <= hi[1]) kept.unite(b);
        }
    }
    // Small scenes skip the trimming, and a trim that leaves nothing or almost a point is undone
    // by taking all ordinary boxes.
    if (normal.size() < kOutlierTrimCount || !kept.valid() || kept.halfDiagonal() <= 0.01f)
        for (const Aabb& b : normal) kept.unite(b);
    // Only the lower z limit is moved, so a wide floor adds its depth without widening the framed
    // area.
    if (kept.valid() && kept.halfDiagonal() > 0.01f) {
        // Floors under the framed objects stay inside.
        for (const Aabb& b : normal)
            if (b.min[0] <= kept.max[0] && b.max[0] >= kept.min[0] && b.min[1] <= kept.max[1] && b.max[1] >= kept.min[1])
                kept.min[2] = std::min(kept.min[2], b.min[2]);
        return kept;
    }
    return all;
}

DefaultFraming computeDefaultFraming(const Aabb& bounds, float fieldOfViewDeg, float aspect) {
    DefaultFraming f;
    f.bounds = bounds;
    if (!bounds.valid()) return f;
    float target[3];
    for (int i = 0; i < 3; ++i) target[i] = centre(bounds, i);
    const float r = bounds.halfDiagonal();
    const float fov = std::clamp(fieldOfViewDeg, 1.0f, 170.0f);
    const float t = std::tan(fov * 0.5f * kPi / 180.0f);
    // Takes the narrower of the two half-angles. A field of view of 90 degrees at aspect 16:9
    // gives t = 1 and atan(0.5625), about 29 degrees.
    const float h = std::atan(std::min(t / std::max(aspect, 0.001f), t));
    // A sphere of radius r just fits a cone of half-angle h at distance r / sin(h), and the factor
    // 1.1 adds a margin. A radius of 10 at that angle gives about 22.4.
    float d = std::clamp(std::max(r, 0.01f) * 1.1f / std::sin(h), 1.0f, 200.0f);
    const float eyeZ = bounds.min[2] + kEyeHeight;
    const float delta = eyeZ - target[2];
    // Backs away until the height difference is at most 0.95 of the distance, as far as the limit
    // of 200 allows, so the view does not become too steep.
    if (std::fabs(delta) > 0.95f * d) d = std::min(std::fabs(delta) / 0.95f, 200.0f);
    d = std::clamp(d, 1.0f, 200.0f);
    const float elevation = std::clamp(std::asin(std::clamp(delta / d, -1.0f, 1.0f)), kMinElevation, kMaxElevation);
    // When the elevation was limited, the target moves and the eye keeps its height. With the
    // floor at 0, the centre at 20 and a distance of 40, the elevation stops at -10 degrees and
    // the target drops to about 8.5.
    target[2] = eyeZ - d * std::sin(elevation);
    f.azimuth = -0.7853982f;
    f.elevation = elevation;
    f.distance = d;
    for (int i = 0; i < 3; ++i) f.target[i] = target[i];
    f.eye[0] = target[0] + d * std::sin(f.azimuth) * std::cos(elevation);
    f.eye[1] = target[1] - d * std::cos(f.azimuth) * std::cos(elevation);
    f.eye[2] = target[2] + d * std::sin(elevation);
    f.framed = true;
    return f;
}

Aabb transformAabb(const float m[12], const Aabb& box) {
    // An empty box stays empty, and its inverted limits do not enter the arithmetic.
    if (!box.valid()) return Aabb{};
    float c[3], e[3];
    for (int i = 0; i < 3; ++i) {
        c[i] = (box.min[i] + box.max[i]) * 0.5f;
        e[i] = (box.max[i] - box.min[i]) * 0.5f;
    }
    Aabb out;
    for (int row = 0; row < 3; ++row) {
        const float* r = m + row * 4;
        const float cc = r[0] * c[0] + r[1] * c[1] + r[2] * c[2] + r[3];
        // Absolute values add up the reach of each axis whatever its sign. A quarter turn about z
        // carries half-extents (2, 1, 3) to (1, 2, 3).
        const float ee = std::fabs(r[0]) * e[0] + std::fabs(r[1]) * e[1] + std::fabs(r[2]) * e[2];
        out.min[row] = cc - ee;
        out.max[row] = cc + ee;
    }
    return out;
}
