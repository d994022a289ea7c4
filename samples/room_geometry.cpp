/*
 * Turns room shapes given in y-up coordinates into the triangles, instances and owners of a scene.
 * Boxes are made of rects and rects of quads, and quads and prisms both end in triangle(), which
 * converts corners with standUp. Positions, indices and colours collect in the current mesh until
 * finishObject closes it, while face records and normals go straight to scene-wide arrays. Those
 * arrays therefore follow the order in which triangles are added, and an object must be finished
 * before the next one begins.
 */
#include "room_geometry.h"

#include "image/half_float.h"
#include "renderer/live/normal_packing.h"

#include <cmath>

namespace sample_room {

// Two half floats in one word, s in the low 16 bits and t in the high: (1, 0) packs to 0x00003C00.
std::uint32_t uvWord(float s, float t) {
    return static_cast<std::uint32_t>(floatToHalf(s)) | (static_cast<std::uint32_t>(floatToHalf(t)) << 16);
}

void RoomBuilder::finishObject(const std::string& name, const std::vector<Point>& offsets) {
    scene.meshes.push_back(mesh);
    // A fresh mesh makes the next object's vertex indices start at 0 again.
    mesh = scene_writer::Mesh{};
    const std::uint32_t meshIndex = static_cast<std::uint32_t>(scene.meshes.size() - 1);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        scene_writer::Instance instance;
        instance.mesh = meshIndex;
        const Point w = standUp(offsets[i].x, offsets[i].y, offsets[i].z);
        // Elements 3, 7 and 11 are the translation; it goes through standUp like the vertices, so
        // offsets follow the room's axes.
        instance.transform[3] = w.x;
        instance.transform[7] = w.y;
        instance.transform[11] = w.z;
        Owner owner;
        // A single instance keeps the plain name; several are numbered from 1, so three of "Chair"
        // become Chair001 to Chair003.
        owner.name = offsets.size() == 1 ? name : name + std::string(i < 9 ? "00" : "0") + std::to_string(i + 1);
        // Read before the push, so it is the index this instance is about to take.
        owner.first = static_cast<std::uint32_t>(scene.instances.size());
        scene.instances.push_back(instance);
        owners.push_back(owner);
    }
}

void RoomBuilder::triangle(const Point* corners, const std::uint32_t* uvs, std::uint32_t layer,
                           const std::uint32_t* normals) {
    std::uint32_t idx[3];
    for (int i = 0; i < 3; ++i) {
        const Point w = standUp(corners[i].x, corners[i].y, corners[i].z);
        mesh.positions.insert(mesh.positions.end(), {w.x, w.y, w.z});
        // Corners are not shared between triangles: the second triangle of a mesh gets indices 3,
        // 4 and 5.
        idx[i] = static_cast<std::uint32_t>(mesh.positions.size() / 3 - 1);
    }
    mesh.indices.insert(mesh.indices.end(), {idx[0], idx[1], idx[2]});
    mesh.colours.push_back(0xFFC0C0C0u);
    // Four words per triangle. faceFlags is read as it stands now, so callers set it before adding
    // a shape and clear it afterwards.
    scene.faceRecords.insert(scene.faceRecords.end(), {uvs[0], uvs[1], uvs[2], layer | faceFlags});
    // Without normals three zero words are still written, which keeps the array at three per
    // triangle.
    if (normals)
        scene.normals.insert(scene.normals.end(), {normals[0], normals[1], normals[2]});
    else
        scene.normals.insert(scene.normals.end(), {0u, 0u, 0u});
}

// Corners go round the edge and are split along a-c, so both triangles keep the same winding. u
// and v pick the coordinates (0 = x, 1 = y, 2 = z) used as texture axes.
void RoomBuilder::quad(const Point& a, const Point& b, const Point& c, const Point& d, std::uint32_t layer, int u,
                       int v, float scale) {
    const Point corners[4] = {a, b, c, d};
    std::uint32_t uv[4];
    for (int i = 0; i < 4; ++i) {
        const float p[3] = {corners[i].x, corners[i].y, corners[i].z};
        // Texture positions come from room coordinates, not from the quad's corner, so
        // neighbouring pieces with one layer and scale continue the pattern. On the floor, z = 5
        // at scale 0.6 gives s = 3.
        uv[i] = uvWord(p[u] * scale, p[v] * scale);
    }
    const Point t0[3] = {a, b, c}, t1[3] = {a, c, d};
    const std::uint32_t uv0[3] = {uv[0], uv[1], uv[2]}, uv1[3] = {uv[0], uv[2], uv[3]};
    triangle(t0, uv0, layer, nullptr);
    triangle(t1, uv1, layer, nullptr);
}

void RoomBuilder::rect(Point p, Point q, int axis, bool flip, std::uint32_t layer, float scale) {
    // Corners in the plane axis = p[axis], spanning the two other axes in a right-handed
    // order, so the quad faces +axis.
    float lo[3] = {p.x, p.y, p.z}, hi[3] = {q.x, q.y, q.z};
    // For axis 1 this gives u = z and v = x, and z cross x is +y. q[axis] is ignored, and p must
    // not exceed q on the other two axes or the facing can reverse.
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    auto at = [&](float a, float b) {
        float c[3];
        c[axis] = lo[axis];
        c[u] = a;
        c[v] = b;
        return Point{c[0], c[1], c[2]};
    };
    const Point a = at(lo[u], lo[v]), b = at(hi[u], lo[v]), c = at(hi[u], hi[v]), d = at(lo[u], hi[v]);
    // Texture u runs along the first in-plane axis that is not up, so walls read upright.
    const int su = u == 1 ? v : u, sv = u == 1 ? u : v;
    // Walking the corners backwards turns the face toward -axis.
    if (flip)
        quad(a, d, c, b, layer, su, sv, scale);
    else
        quad(a, b, c, d, layer, su, sv, scale);
}

// Faces on the low side are flipped and those on the high side are not, so all six point outward.
// That holds only while lo is below hi on every axis.
void RoomBuilder::box(Point lo, Point hi, std::uint32_t layer, float scale) {
    rect({lo.x, lo.y, lo.z}, {lo.x, hi.y, hi.z}, 0, true, layer, scale);
    rect({hi.x, lo.y, lo.z}, {hi.x, hi.y, hi.z}, 0, false, layer, scale);
    rect({lo.x, lo.y, lo.z}, {hi.x, lo.y, hi.z}, 1, true, layer, scale);
    rect({lo.x, hi.y, lo.z}, {hi.x, hi.y, hi.z}, 1, false, layer, scale);
    rect({lo.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, 2, true, layer, scale);
    rect({lo.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, 2, false, layer, scale);
}

void RoomBuilder::prism(float cx, float cz, float y0, float y1, float r0, float r1, int sides, std::uint32_t layer,
                        bool smooth, bool caps) {
    const float pi = 3.14159265f;
    auto ring = [&](int i, float y, float r) {
        const float a = 2 * pi * static_cast<float>(i) / static_cast<float>(sides);
        // Minus sine makes the ring run counterclockwise seen from above, which turns the side
        // faces outward.
        return Point{cx + r * std::cos(a), y, cz - r * std::sin(a)};
    };
    auto normalAt = [&](int i) {
        const float a = 2 * pi * static_cast<float>(i) / static_cast<float>(sides);
        // The side's outward normal, leaning by the taper, in the world frame.
        const float lean = (r0 - r1) / std::max(1e-4f, y1 - y0);
        const float len = std::sqrt(1 + lean * lean);
        const Point w = standUp(std::cos(a) / len, lean / len, -std::sin(a) / len);
        return packNormalOctahedral(w.x, w.y, w.z);
    };
    for (int i = 0; i < sides; ++i) {
        // Not wrapped to 0 on the last side, so the texture ends at s = 1 instead of running back
        // across that side.
        const int j = i + 1;
        const Point a = ring(i, y0, r0), b = ring(j, y0, r0), c = ring(j, y1, r1), d = ring(i, y1, r1);
        const float s0 = static_cast<float>(i) / static_cast<float>(sides), s1 = static_cast<float>(j) / static_cast<float>(sides);
        const std::uint32_t ua = uvWord(s0, 0), ub = uvWord(s1, 0), uc = uvWord(s1, 1), ud = uvWord(s0, 1);
        const Point t0[3] = {a, b, c}, t1[3] = {a, c, d};
        const std::uint32_t uv0[3] = {ua, ub, uc}, uv1[3] = {ua, uc, ud};
        const std::uint32_t ni = normalAt(i), nj = normalAt(j);
        // Ordered like the corners of t0 and t1; both ends of a vertical edge share one normal,
        // which smooths the shading round the side.
        const std::uint32_t n0[3] = {ni, nj, nj}, n1[3] = {ni, nj, ni};
        triangle(t0, uv0, layer, smooth ? n0 : nullptr);
        triangle(t1, uv1, layer, smooth ? n1 : nullptr);
        if (!caps) continue;
        // The bottom fan runs b to a and the top d to c, so they face down and up. Caps stay flat
        // even when the side is smooth.
        const Point bottom[3] = {Point{cx, y0, cz}, b, a}, top[3] = {Point{cx, y1, cz}, d, c};
        const std::uint32_t centre[3] = {uvWord(0.5f, 0.5f), ub, ua};
        triangle(bottom, centre, layer, nullptr);
        triangle(top, centre, layer, nullptr);
    }
}

}  // namespace sample_room
