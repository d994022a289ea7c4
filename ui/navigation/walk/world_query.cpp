// The read side of the collision world: the nearest-hit ray cast, the instance enable
// switch and the gathering of the triangles near a box.

#include <algorithm>
#include <cmath>

#include "ui/navigation/walk/node_stack.h"
#include "ui/navigation/walk/world.h"

namespace walk {

namespace {

// Near-zero components become a huge finite value rather than infinity. An origin lying exactly on
// a box plane then gives 0 * 1e30 = 0 in slabHit, where 0 * infinity would be NaN and spoil the
// comparisons.
void inverseDirection(const float d[3], float inv[3]) {
    for (int a = 0; a < 3; ++a) inv[a] = std::fabs(d[a]) > 1e-20f ? 1.0f / d[a] : (d[a] < 0 ? -1e30f : 1e30f);
}

// Intersects the ray's parameter intervals for the three axes. Starting at 0 drops boxes behind
// the origin, and passing the nearest hit so far as tMax drops boxes that lie beyond it. For a ray
// with d = 0 on an axis, origin 0 and a box from 1 to 2, enter becomes 1e30 and the box is missed.
bool slabHit(const BvhNode& node, const float o[3], const float inv[3], float tMax) {
    float enter = 0, exit = tMax;
    for (int a = 0; a < 3; ++a) {
        const float t0 = (node.min[a] - o[a]) * inv[a], t1 = (node.max[a] - o[a]) * inv[a];
        enter = std::max(enter, std::min(t0, t1));
        exit = std::min(exit, std::max(t0, t1));
        if (enter > exit) return false;
    }
    return true;
}

// Touching counts as overlap, so a flat box with equal min and max on one axis, such as that of a
// horizontal triangle, can still pass.
bool boxesOverlap(const float* mn, const float* mx, const float box[6]) {
    for (int a = 0; a < 3; ++a)
        if (mx[a] < box[a] || mn[a] > box[a + 3]) return false;
    return true;
}

void transformPoint(const float m[12], const float p[3], float out[3]) {
    for (int r = 0; r < 3; ++r) out[r] = m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3];
}

// Leaves out the translation column, since a direction has no position. The length is not restored
// either: a ray parameter t then names the same point in object space as in world space.
void transformVector(const float m[12], const float v[3], float out[3]) {
    for (int r = 0; r < 3; ++r) out[r] = m[4 * r] * v[0] + m[4 * r + 1] * v[1] + m[4 * r + 2] * v[2];
}

// A box as centre and half-extents through a 3x4 matrix.
void transformBox(const float m[12], const float box[6], float out[6]) {
    for (int r = 0; r < 3; ++r) {
        const float* row = m + 4 * r;
        float c = row[3], e = 0;
        for (int a = 0; a < 3; ++a) {
            c += row[a] * (box[a] + box[a + 3]) * 0.5f;
            // Absolute values make the result enclose the rotated box, so it can be larger than
            // the box itself. With half-extents of 0.5 and a 45 degree turn about z, e is 0.707 *
            // 0.5 + 0.707 * 0.5 = 0.707 in x and y.
            e += std::fabs(row[a]) * (box[a + 3] - box[a]) * 0.5f;
        }
        out[r] = c - e;
        out[r + 3] = c + e;
    }
}

void cross(const float a[3], const float b[3], float out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Nearest hit of an object-space ray against one mesh; true when `hit.distance` shrank.
bool castMesh(const MeshBvh& mesh, const float o[3], const float d[3], RayHit& hit, float e1Out[3], float e2Out[3]) {
    float inv[3];
    inverseDirection(d, inv);
    bool found = false;
    NodeStack stack(mesh.depth);
    // Node 0 is the root and is read without a check, so a mesh that gets here needs at least one
    // node.
    stack.push(0);
    while (!stack.empty()) {
        const BvhNode& node = mesh.nodes[stack.pop()];
        if (!slabHit(node, o, inv, hit.distance)) continue;
        // A count of 0 marks an inner node, whose two children sit side by side at first and first
        // + 1. In a leaf, first and count give a range of triangles instead.
        if (node.count == 0) {
            stack.push(node.first);
            stack.push(node.first + 1);
            continue;
        }
        for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
            const float* a = &mesh.vertices[3 * std::size_t(mesh.indices[3 * std::size_t(i)])];
            const float* b = &mesh.vertices[3 * std::size_t(mesh.indices[3 * std::size_t(i) + 1])];
            const float* c = &mesh.vertices[3 * std::size_t(mesh.indices[3 * std::size_t(i) + 2])];
            const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            const float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            float p[3];
            cross(d, e2, p);
            const float det = dot(e1, p);
            // A determinant near zero means the ray runs parallel to the triangle or the triangle
            // has no area. Testing the magnitude keeps both facings, so triangles are hit from
            // behind too.
            if (std::fabs(det) < 1e-20f) continue;
            const float invDet = 1.0f / det;
            const float s[3] = {o[0] - a[0], o[1] - a[1], o[2] - a[2]};
            const float u = dot(s, p) * invDet;
            // u and v are barycentric weights along e1 and e2; the point is inside when neither is
            // negative and their sum is at most 1.
            if (u < 0 || u > 1) continue;
            float q[3];
            cross(s, e1, q);
            const float v = dot(d, q) * invDet;
            if (v < 0 || u + v > 1) continue;
            const float t = dot(e2, q) * invDet;
            // The lower bound ignores a surface the ray starts on. Written as a negated condition,
            // the test also rejects a NaN t.
            if (!(t > 1e-6f && t < hit.distance)) continue;
            // Shrinking the distance here tightens slabHit for the nodes still on the stack. The
            // edges are stored with it, so the caller derives its normal from the nearest
            // triangle.
            hit.distance = t;
            std::copy(e1, e1 + 3, e1Out);
            std::copy(e2, e2 + 3, e2Out);
            found = true;
        }
    }
    return found;
}

// Tests the ray against horizontal cell tops, visiting the cells in the rectangle that the ray's
// reach covers in x and y.
void castFloorCells(const CollisionWorld& world, const float o[3], const float d[3], float maxDistance, RayHit& hit) {
    const float c = world.floorCellSize;
    // A nearly horizontal ray is dropped because t is found by dividing by d[2].
    if (world.floorCells.empty() || !(c > 0) || std::fabs(d[2]) < 1e-12f) return;
    const float x1 = o[0] + d[0] * maxDistance, y1 = o[1] + d[1] * maxDistance;
    // floor rather than truncation keeps negative coordinates in the right cell: with c = 0.5, x =
    // -0.2 gives floor(-0.4) = -1, the cell from -0.5 to 0.
    const std::int64_t cx0 = std::int64_t(std::floor(std::min(o[0], x1) / c));
    const std::int64_t cx1 = std::int64_t(std::floor(std::max(o[0], x1) / c));
    const std::int64_t cy0 = std::int64_t(std::floor(std::min(o[1], y1) / c));
    const std::int64_t cy1 = std::int64_t(std::floor(std::max(o[1], y1) / c));
    // Bounds the number of map lookups per ray: 64 by 64 cells still pass, while a larger
    // rectangle leaves the floor cells out of this cast.
    if ((cx1 - cx0 + 1) * (cy1 - cy0 + 1) > 4096) return;
    for (std::int64_t cx = cx0; cx <= cx1; ++cx)
        for (std::int64_t cy = cy0; cy <= cy1; ++cy) {
            const auto it = world.floorCells.find(floorCellKey(cx, cy));
            if (it == world.floorCells.end()) continue;
            const FloorCell& cell = it->second;
            if (cell.source >= world.enabled.size() || !world.enabled[cell.source]) continue;
            const float t = (cell.topZ - o[2]) / d[2];
            if (!(t > 1e-6f && t < hit.distance)) continue;
            const float px = o[0] + d[0] * t, py = o[1] + d[1] * t;
            // The rectangle also covers cells the ray does not cross, so the point at height topZ
            // must lie within this cell's own square.
            if (px < float(cx) * c || px > float(cx + 1) * c || py < float(cy) * c || py > float(cy + 1) * c) continue;
            hit.hit = 1;
            hit.instance = static_cast<std::int32_t>(cell.source);
            hit.distance = t;
            hit.normal[0] = hit.normal[1] = 0;
            // The normal faces against the ray: up for a descending ray, down for a rising one.
            hit.normal[2] = d[2] > 0 ? -1.0f : 1.0f;
        }
}

}  // namespace

// Distances are multiples of the direction's length, so they are world units only for a unit
// direction. When nothing is hit, distance stays at maxDistance.
RayHit CollisionWorld::rayCast(const float origin[3], const float direction[3], float maxDistance) const {
    RayHit hit;
    hit.distance = maxDistance;
    // Floor cells go first because a hit there shortens hit.distance and lets the tree walk below
    // skip everything farther away.
    castFloorCells(*this, origin, direction, maxDistance, hit);
    if (topNodes.empty()) return hit;
    float inv[3];
    inverseDirection(direction, inv);
    NodeStack stack(topDepth);
    stack.push(0);
    while (!stack.empty()) {
        const BvhNode& node = topNodes[stack.pop()];
        if (!slabHit(node, origin, inv, hit.distance)) continue;
        if (node.count == 0) {
            stack.push(node.first);
            stack.push(node.first + 1);
            continue;
        }
        for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
            const WorldInstance& inst = instances[topOrder[i]];
            // source indexes enabled without a range check here, so each instance's source must be
            // below enabled.size().
            if (!enabled[inst.source]) continue;
            float o[3], d[3], e1[3] = {0, 0, 0}, e2[3] = {0, 0, 0};
            transformPoint(inst.toObject, origin, o);
            transformVector(inst.toObject, direction, d);
            if (!castMesh(meshes[inst.mesh], o, d, hit, e1, e2)) continue;
            hit.hit = 1;
            hit.instance = static_cast<std::int32_t>(inst.source);
            // Object-space normal to world space: the transpose of the inverse's 3x3 part.
            float n[3], on[3];
            cross(e1, e2, on);
            const float* m = inst.toObject;
            // Reads the matrix by columns, which keeps normals perpendicular under uneven scale.
            // For an object stretched to twice its width in x, toObject scales x by 0.5 and the
            // normal (1, 1, 0) becomes (0.5, 1, 0) before it is normalised.
            for (int a = 0; a < 3; ++a) n[a] = m[a] * on[0] + m[4 + a] * on[1] + m[8 + a] * on[2];
            const float len = std::sqrt(dot(n, n));
            // A vanishing or NaN length gives a zero normal instead of a division by it; the hit
            // itself is kept.
            if (!(len >= 1e-20f)) {
                n[0] = n[1] = n[2] = 0;
            } else {
                for (float& x : n) x /= len;
                // Turns the normal against the ray, so it depends neither on the triangle's
                // winding nor on a mirroring transform.
                if (dot(n, direction) > 0)
                    for (float& x : n) x = -x;
            }
            std::copy(n, n + 3, hit.normal);
        }
    }
    return hit;
}

void CollisionWorld::setInstancesEnabled(std::uint32_t first, std::uint32_t count, bool on) {
    // The sum is formed in 64 bits so that a large first cannot wrap around, then cut to the
    // array. With 10 entries, first 8 and count 5 change only entries 8 and 9.
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(first) + count, enabled.size());
    for (std::uint64_t i = first; i < end; ++i) enabled[i] = on ? 1 : 0;
}

// The box is relative to ctx.origin, and so are the triangles passed to test. A test that returns
// true ends the search at once and makes the whole call return true; false means every candidate
// was offered.
bool CollisionWorld::gatherTriangles(QueryContext& ctx, const float box[6], const TriangleTest& test) const {
    const float* o = ctx.origin;
    // Floor cells and tree nodes are stored in world coordinates, so the traversal needs the box
    // moved back by the origin.
    const float abs[6] = {box[0] + o[0], box[1] + o[1], box[2] + o[2], box[3] + o[0], box[4] + o[1], box[5] + o[2]};
    auto deliver = [&](const float tri[9]) {
        ++ctx.triangleTests;
        return test(tri);
    };

    // Floor cells: two triangles each.
    const float c = floorCellSize;
    if (!floorCells.empty() && c > 0) {
        const std::int64_t cx0 = std::int64_t(std::floor(abs[0] / c)), cx1 = std::int64_t(std::floor(abs[3] / c));
        const std::int64_t cy0 = std::int64_t(std::floor(abs[1] / c)), cy1 = std::int64_t(std::floor(abs[4] / c));
        if ((cx1 - cx0 + 1) * (cy1 - cy0 + 1) <= 65536) {
            for (std::int64_t cx = cx0; cx <= cx1; ++cx)
                for (std::int64_t cy = cy0; cy <= cy1; ++cy) {
                    const auto it = floorCells.find(floorCellKey(cx, cy));
                    if (it == floorCells.end()) continue;
                    const FloorCell& cell = it->second;
                    // A cell contributes only its top plane, so that height itself has to lie
                    // within the box.
                    if (cell.topZ < abs[2] || cell.topZ > abs[5]) continue;
                    if (cell.source >= enabled.size() || !enabled[cell.source]) continue;
                    // World corner minus origin: cell 3 with c = 0.5 and an origin at 1.2 spans
                    // 0.3 to 0.8.
                    const float x0 = float(cx) * c - o[0], x1 = float(cx + 1) * c - o[0];
                    const float y0 = float(cy) * c - o[1], y1 = float(cy + 1) * c - o[1];
                    const float h = cell.topZ - o[2];
                    const float first[9] = {x0, y0, h, x1, y0, h, x1, y1, h};
                    if (deliver(first)) return true;
                    const float second[9] = {x0, y0, h, x1, y1, h, x0, y1, h};
                    if (deliver(second)) return true;
                }
        }
    }

    // Mesh triangles of the enabled instances near the box.
    if (!topNodes.empty()) {
        NodeStack stack(topDepth);
        stack.push(0);
        while (!stack.empty()) {
            const BvhNode& node = topNodes[stack.pop()];
            if (!boxesOverlap(node.min, node.max, abs)) continue;
            if (node.count == 0) {
                stack.push(node.first);
                stack.push(node.first + 1);
                continue;
            }
            for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
                const WorldInstance& inst = instances[topOrder[i]];
                if (!enabled[inst.source]) continue;
                const MeshBvh& mesh = meshes[inst.mesh];
                float objectBox[6];
                // Moving the box into object space once per instance lets the mesh tree be walked
                // without transforming its nodes.
                transformBox(inst.toObject, abs, objectBox);
                NodeStack meshStack(mesh.depth);
                meshStack.push(0);
                while (!meshStack.empty()) {
                    const BvhNode& mn = mesh.nodes[meshStack.pop()];
                    if (!boxesOverlap(mn.min, mn.max, objectBox)) continue;
                    if (mn.count == 0) {
                        meshStack.push(mn.first);
                        meshStack.push(mn.first + 1);
                        continue;
                    }
                    for (std::uint32_t t = mn.first; t < mn.first + mn.count; ++t) {
                        const float* p[3];
                        float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
                        for (int k = 0; k < 3; ++k) {
                            p[k] = &mesh.vertices[3 * std::size_t(mesh.indices[3 * std::size_t(t) + k])];
                            for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], p[k][a]), hi[a] = std::max(hi[a], p[k][a]);
                        }
                        // Rejects triangles in object space before the costlier transform to world
                        // space.
                        if (!boxesOverlap(lo, hi, objectBox)) continue;
                        float tri[9];
                        for (int k = 0; k < 3; ++k) {
                            transformPoint(inst.toWorld, p[k], tri + 3 * k);
                            for (int a = 0; a < 3; ++a) tri[3 * k + a] -= o[a];
                        }
                        for (int a = 0; a < 3; ++a) {
                            lo[a] = std::min({tri[a], tri[3 + a], tri[6 + a]});
                            hi[a] = std::max({tri[a], tri[3 + a], tri[6 + a]});
                        }
                        // The object-space box may be larger than the real one, so the triangle's
                        // bounds are checked again. This uses box, not abs, because tri is already
                        // relative to the origin.
                        if (!boxesOverlap(lo, hi, box)) continue;
                        if (deliver(tri)) return true;
                    }
                }
            }
        }
    }

    // The virtual floor: two triangles a metre wider than the box on every side.
    if (std::isfinite(ctx.virtualFloorZ) && ctx.virtualFloorZ >= abs[2] && ctx.virtualFloorZ <= abs[5]) {
        const float h = ctx.virtualFloorZ - o[2];
        const float x0 = box[0] - 1, x1 = box[3] + 1, y0 = box[1] - 1, y1 = box[4] + 1;
        const float first[9] = {x0, y0, h, x1, y0, h, x1, y1, h};
        if (deliver(first)) return true;
        const float second[9] = {x0, y0, h, x1, y1, h, x0, y1, h};
        return deliver(second);
    }
    return false;
}

}  // namespace walk
