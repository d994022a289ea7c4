// Ray casts against Embree on the same instanced scenes, gathering and sweeps against brute
// force, floor cells, hiding, and hierarchies deeper than a fixed traversal stack.

#include <gtest/gtest.h>

#include <embree3/rtcore.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "ui/navigation/walk/capsule.h"
#include "ui/navigation/walk/world.h"
#include "scenes.h"

using namespace walk_scenes;

namespace {

// A row-major 3x4 transform: rotation about an axis, per-axis scale (negative mirrors), offset.
std::array<float, 12> randomTransform(std::mt19937& rng) {
    // One generator draws the axis, the angle and the offset. Scale has its own range, 0.3 to 2.5,
    // which stays clear of zero, so no instance is flattened and each transform can be inverted.
    std::uniform_real_distribution<float> u(-1, 1), s(0.3f, 2.5f);
    float axis[3] = {u(rng), u(rng), u(rng)};
    // The small addend keeps the division below finite even if all three draws come out near zero.
    const float l = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]) + 1e-6f;
    for (float& a : axis) a /= l;
    const float angle = 3.14159f * u(rng), c = std::cos(angle), sn = std::sin(angle), t = 1 - c;
    // Axis-angle rotation written out row by row, with t = 1 - cos. It relies on the axis having
    // been normalised just above.
    const float r[9] = {t * axis[0] * axis[0] + c, t * axis[0] * axis[1] - sn * axis[2], t * axis[0] * axis[2] + sn * axis[1],
                        t * axis[0] * axis[1] + sn * axis[2], t * axis[1] * axis[1] + c, t * axis[1] * axis[2] - sn * axis[0],
                        t * axis[0] * axis[2] - sn * axis[1], t * axis[1] * axis[2] + sn * axis[0], t * axis[2] * axis[2] + c};
    float scale[3] = {s(rng), s(rng), s(rng)};
    // About half the transforms mirror x. That turns the determinant negative and reverses the
    // winding of the triangles, so code that takes a normal's side from the winding alone would be
    // caught.
    if (u(rng) < 0) scale[0] = -scale[0];
    std::array<float, 12> m{};
    for (int row = 0; row < 3; ++row) {
        // Each column is multiplied by its own scale, so scaling acts in object space before the
        // rotation. Scaling the rows instead would shear the rotated mesh.
        for (int col = 0; col < 3; ++col) m[4 * row + col] = r[3 * row + col] * scale[col];
        m[4 * row + 3] = 8 * u(rng);
    }
    return m;
}

// Makes loose triangles that share no vertices. Each has a centre within 1.5 of the origin on
// every axis and corners within 0.4 of that centre, so triangles cross one another freely and many
// lie close together.
scene_writer::Mesh randomSoup(std::mt19937& rng, int triangles) {
    std::uniform_real_distribution<float> u(-1.5f, 1.5f), d(-0.4f, 0.4f);
    scene_writer::Mesh m;
    for (int i = 0; i < triangles; ++i) {
        const float c[3] = {u(rng), u(rng), u(rng)};
        // A braced list is evaluated left to right, so the draws come in a fixed order and a seed
        // gives the same mesh on each run.
        for (int k = 0; k < 3; ++k) m.positions.insert(m.positions.end(), {c[0] + d(rng), c[1] + d(rng), c[2] + d(rng)});
        m.indices.insert(m.indices.end(), {3u * i, 3u * i + 1, 3u * i + 2});
    }
    return m;
}

// Builds four soups of 60, 100, 140 and 180 triangles plus a box, then 40 instances that cycle
// through the five meshes, so each mesh is placed eight times under different transforms. The seed
// alone decides the scene.
FlatScene randomScene(std::uint32_t seed) {
    std::mt19937 rng(seed);
    scene_writer::Scene s;
    for (int m = 0; m < 4; ++m) s.meshes.push_back(randomSoup(rng, 60 + 40 * m));
    s.meshes.push_back(boxMesh(-1, -1, -1, 1, 1, 1));
    for (int i = 0; i < 40; ++i) s.instances.push_back({std::uint32_t(i % 5), randomTransform(rng)});
    return flatten(s);
}

// Applies a row-major 3x4 matrix to a point. The output must not be the same array as the input,
// because out[0] is written before p[0] is read for the next row.
void transform(const float* m, const float* p, float* out) {
    for (int r = 0; r < 3; ++r) out[r] = m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3];
}

// The same scene in Embree: one scene per mesh, instanced under the instance's source index.
struct EmbreeScene {
    // Members are initialised in the order they are declared, so the device has to stay above the
    // scene that is created from it.
    RTCDevice device = rtcNewDevice(nullptr);
    RTCScene top = rtcNewScene(device);
    std::vector<RTCScene> meshes;

    // Mesh scenes are filled and committed first, because the instances in the second loop refer
    // to them by mesh number. The top scene is committed last, once every instance is attached.
    explicit EmbreeScene(const FlatScene& f) {
        for (const auto& row : f.meshes) {
            RTCScene scene = rtcNewScene(device);
            RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
            auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                                  12, row.vertexCount));
            // The vertex buffer starts at the mesh's own first vertex. Indices count from that
            // vertex too, so they can be copied below without an offset.
            std::copy_n(&f.positions[3 * std::size_t(row.firstVertex)], 3 * row.vertexCount, v);
            auto* i = static_cast<std::uint32_t*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                                          12, row.triangleCount));
            std::copy_n(&f.indices[3 * std::size_t(row.firstTriangle)], 3 * row.triangleCount, i);
            rtcCommitGeometry(g);
            rtcAttachGeometry(scene, g);
            // Attaching gave the scene its own reference, so this drops only the local one and the
            // geometry lives as long as the scene.
            rtcReleaseGeometry(g);
            rtcCommitScene(scene);
            meshes.push_back(scene);
        }
        for (std::uint32_t k = 0; k < f.instances.size(); ++k) {
            RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
            rtcSetGeometryInstancedScene(g, meshes[f.instances[k].mesh]);
            rtcSetGeometryTransform(g, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, f.instances[k].transform);
            rtcCommitGeometry(g);
            // The geometry ID is set to the instance's index by hand, so that instID[0] in a hit
            // can be compared directly with the instance number the world reports.
            rtcAttachGeometryByID(top, g, k);
            rtcReleaseGeometry(g);
        }
        rtcCommitScene(top);
    }
    // Scenes are released before the device they were made from.
    ~EmbreeScene() {
        rtcReleaseScene(top);
        for (RTCScene s : meshes) rtcReleaseScene(s);
        rtcReleaseDevice(device);
    }
    // Casts one ray for its nearest hit. The direction is passed on without normalising, so both
    // far and the returned tfar count in lengths of d, the same unit as the distance from rayCast.
    RTCRayHit cast(const float o[3], const float d[3], float far) const {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        RTCRayHit rh{};
        rh.ray.org_x = o[0], rh.ray.org_y = o[1], rh.ray.org_z = o[2];
        rh.ray.dir_x = d[0], rh.ray.dir_y = d[1], rh.ray.dir_z = d[2];
        rh.ray.tnear = 1e-6f, rh.ray.tfar = far, rh.ray.mask = 0xFFFFFFFFu;
        // Embree writes the hit fields only when something is hit, so an ID that is still invalid
        // afterwards is how the caller recognises a miss.
        rh.hit.geomID = rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(top, &context, &rh);
        return rh;
    }
};

}  // namespace

// Casts the same 3000 rays per seed through both implementations and compares hit or miss,
// distance, instance and normal. The normal is recomputed from the triangle Embree names, so it
// does not depend on the world's own data.
TEST(WalkWorldRays, NearestHitsMatchEmbreeThroughInstancedScaledAndMirroredScenes) {
    int hits = 0, compared = 0, disagreements = 0;
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        const FlatScene flat = randomScene(seed);
        const auto world = flat.build();
        const EmbreeScene embree(flat);
        std::mt19937 rng(seed * 77);
        std::uniform_real_distribution<float> u(-1, 1);
        for (int r = 0; r < 3000; ++r) {
            const float o[3] = {10 * u(rng), 10 * u(rng), 10 * u(rng)};
            // Direction lengths vary: distances are in units of the direction's length.
            const float len = 0.5f + 1.5f * (u(rng) + 1);
            // The random vector is divided by its own length and multiplied by len, which lies
            // between 0.5 and 3.5. The limit of 50 therefore reaches between 25 and 175 units into
            // the scene.
            float d[3] = {u(rng), u(rng), u(rng)};
            const float dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            for (float& x : d) x *= len / dl;
            const walk::RayHit ours = world->rayCast(o, d, 50);
            const RTCRayHit theirs = embree.cast(o, d, 50);
            const bool theyHit = theirs.hit.geomID != RTC_INVALID_GEOMETRY_ID;
            ++compared;
            // Rounding can put a ray on either side of a triangle's edge, so a differing answer is
            // counted here and limited at the end instead of failing at once.
            if (bool(ours.hit) != theyHit) {
                ++disagreements;  // a ray grazing an edge
                continue;
            }
            if (!theyHit) continue;
            ++hits;
            EXPECT_NEAR(ours.distance, theirs.ray.tfar, 1e-4f * std::max(1.0f, theirs.ray.tfar));
            // Instances overlap, so two surfaces can lie at almost the same depth and either may
            // win by rounding. The instance is compared only where the distances agree far more
            // closely than the check above demands.
            if (std::fabs(ours.distance - theirs.ray.tfar) < 1e-5f * theirs.ray.tfar) {
                EXPECT_EQ(ours.instance, std::int32_t(theirs.hit.instID[0]));
            }
            // The normal is the hit triangle's world normal, unit length, facing the ray.
            const auto& inst = flat.instances[theirs.hit.instID[0]];
            const auto& row = flat.meshes[inst.mesh];
            float p[3][3];
            for (int k = 0; k < 3; ++k)
                transform(inst.transform,
                          &flat.positions[3 * std::size_t(row.firstVertex +
                                                          flat.indices[3 * std::size_t(row.firstTriangle + theirs.hit.primID) + k])],
                          p[k]);
            // Edges are taken between corners already in world space. Their cross product is then
            // right under uneven scale and mirroring, where an object-space normal could not
            // simply be rotated.
            const float e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
            const float e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
            float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
            const float nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            const float* ho = ours.normal;
            EXPECT_NEAR(ho[0] * ho[0] + ho[1] * ho[1] + ho[2] * ho[2], 1.0f, 1e-4f);
            EXPECT_LE(ho[0] * d[0] + ho[1] * d[1] + ho[2] * d[2], 0.0f);
            // The absolute value is needed because the reported normal is turned towards the ray
            // while n follows the winding, so the two may point opposite ways. Dividing by nl
            // makes up for n not being unit length.
            EXPECT_NEAR(std::fabs(ho[0] * n[0] + ho[1] * n[1] + ho[2] * n[2]) / nl, 1.0f, 1e-3f);
        }
    }
    // Keeps the test from passing on rays that mostly miss.
    EXPECT_GT(hits, 2000);
    // With 9000 rays compared, at most 9 may disagree.
    EXPECT_LE(disagreements, compared / 1000);
}

TEST(WalkWorldRays, FloorCellsSurfacesAndHiddenInstances) {
    scene_writer::Scene s;
    // A slab 10 by 10 whose top lies at z = 0, and a cube of edge 0.2. Only the cube's sixteen
    // placements are expected to yield floor cells, one each; the slab yields none.
    s.meshes.push_back(boxMesh(-5, -5, -0.1f, 5, 5, 0));
    s.meshes.push_back(boxMesh(0, 0, 0, 0.2f, 0.2f, 0.2f));
    s.instances.push_back({0, translation(0, 0, 0)});
    // Cube i covers x from 20.1 + i to 20.3 + i and z from 0.3 to 0.5. These are instances 1 to
    // 16, since the slab is instance 0.
    for (int i = 0; i < 16; ++i) s.instances.push_back({1, translation(20.1f + i, 0.1f, 0.3f)});
    auto world = flatten(s).build();
    ASSERT_EQ(world->floorCells.size(), 16u);
    const float down[3] = {0, 0, -1}, up[3] = {0, 0, 1}, side[3] = {1, 0, 0};
    // The first two points stand over and under the first cube at x = 20.25, y = 0.25. The third
    // lies at z = 0.5, exactly the height of the cubes' tops, so its ray runs along the whole row
    // in that plane.
    const float above[3] = {20.25f, 0.25f, 3}, below[3] = {20.25f, 0.25f, -3}, level[3] = {19, 0.25f, 0.5f};
    walk::RayHit h = world->rayCast(above, down, 100);
    EXPECT_TRUE(h.hit);
    // From z = 3 down to the cube's top at 0.3 + 0.2 = 0.5.
    EXPECT_FLOAT_EQ(h.distance, 2.5f);
    EXPECT_EQ(h.instance, 1);
    EXPECT_EQ(h.normal[2], 1.0f);
    h = world->rayCast(below, up, 100);
    EXPECT_EQ(h.instance, 1);
    // The same place seen from below reports a downward normal, because normals face the ray.
    EXPECT_EQ(h.normal[2], -1.0f);
    EXPECT_FALSE(world->rayCast(level, side, 100).hit) << "a horizontal ray never meets a cell";

    // A ray starting on the floor does not hit it; from below it sees the floor's back face.
    const float onFloor[3] = {1, 1, 0}, underFloor[3] = {1, 1, -0.05f};
    EXPECT_FLOAT_EQ(world->rayCast(onFloor, down, 100).distance, 0.1f) << "the slab's bottom, not its top";
    h = world->rayCast(underFloor, up, 100);
    EXPECT_FLOAT_EQ(h.distance, 0.05f);
    EXPECT_EQ(h.normal[2], -1.0f);

    // Hiding removes triangles and cells; the range is cut at the last instance.
    world->setInstancesEnabled(0, 2, false);
    // Instances 0 and 1, the slab and the first cube, are now hidden, so each of these two rays
    // has lost the one thing it met before.
    EXPECT_FALSE(world->rayCast(above, down, 100).hit);
    EXPECT_FALSE(world->rayCast(underFloor, up, 100).hit);
    world->setInstancesEnabled(0, 2, true);
    EXPECT_TRUE(world->rayCast(above, down, 100).hit);
    world->setInstancesEnabled(16, 10, false);
    // There are 17 instances, so the range of 10 starting at index 16 covers just the last one,
    // and exactly one flag is zero.
    EXPECT_EQ(std::count(world->enabled.begin(), world->enabled.end(), 0), 1);
    EXPECT_EQ(world->enabled[16], 0);
}

namespace {

// Collects what the world delivers for a box, as nine floats per triangle relative to the
// context's origin. The callback returns false each time and the gathering carries on. The result
// is sorted because callers look triangles up with binary_search.
std::vector<std::array<float, 9>> gather(const walk::CollisionWorld& world, walk::QueryContext& ctx, const float box[6]) {
    std::vector<std::array<float, 9>> out;
    world.gatherTriangles(ctx, box, [&](const float* t) {
        std::array<float, 9> a;
        std::copy(t, t + 9, a.begin());
        out.push_back(a);
        return false;
    });
    std::sort(out.begin(), out.end());
    return out;
}

// The brute-force counterpart of gather: every triangle of every enabled instance, without any
// box, sorted in the same way.
std::vector<std::array<float, 9>> allTriangles(const FlatScene& flat, const walk::CollisionWorld& world, const float o[3]) {
    std::vector<std::array<float, 9>> out;
    for (std::uint32_t k = 0; k < flat.instances.size(); ++k) {
        if (!world.enabled[k]) continue;
        const auto& inst = flat.instances[k];
        const auto& row = flat.meshes[inst.mesh];
        for (std::uint32_t t = 0; t < row.triangleCount; ++t) {
            std::array<float, 9> tri;
            for (int c = 0; c < 3; ++c) {
                transform(inst.transform,
                          &flat.positions[3 * std::size_t(row.firstVertex + flat.indices[3 * std::size_t(row.firstTriangle + t) + c])],
                          &tri[3 * c]);
                // The origin is subtracted after the transform. The lists are matched by exact
                // equality, not within a tolerance, so the floats here must come out identical to
                // those the world delivers; changing the order of the arithmetic could change the
                // last bits.
                for (int a = 0; a < 3; ++a) tri[3 * c + a] -= o[a];
            }
            out.push_back(tri);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The box is closed: a point lying on a face counts as inside.
bool inside(const float* p, const float box[6]) {
    for (int a = 0; a < 3; ++a)
        if (p[a] < box[a] || p[a] > box[a + 3]) return false;
    return true;
}

// Compares the triangle's bounding box with the box, so it may accept a slanted triangle that
// passes a corner without touching. It never rejects one that does touch, which makes it a
// condition each delivered triangle must meet.
bool overlaps(const std::array<float, 9>& t, const float box[6]) {
    for (int a = 0; a < 3; ++a)
        if (std::max({t[a], t[3 + a], t[6 + a]}) < box[a] || std::min({t[a], t[3 + a], t[6 + a]}) > box[a + 3]) return false;
    return true;
}

}  // namespace

TEST(WalkWorldGathering, DeliversExactlyTheTrianglesNearTheBoxAndSweepsFindTheEarliestContact) {
    const FlatScene flat = randomScene(9);
    auto world = flat.build();
    // Instances 3 to 6 are hidden, so both the gathering and the reference list have to leave them
    // out.
    world->setInstancesEnabled(3, 4, false);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1, 1);
    std::size_t delivered = 0, nearCount = 0;
    int contacts = 0;
    for (int q = 0; q < 300; ++q) {
        // A fresh context for each query starts the triangle count anew, which the comparison with
        // got.size() below depends on.
        walk::QueryContext ctx;
        ctx.world = world.get();
        const float o[3] = {8 * u(rng), 8 * u(rng), 8 * u(rng)};
        std::copy(o, o + 3, ctx.origin);
        // The half-size runs from 0.2 to 3.2. Centre and box are relative to the origin set above,
        // like the triangles.
        const float c[3] = {u(rng), u(rng), u(rng)}, e = 0.2f + 1.5f * (u(rng) + 1);
        const float box[6] = {c[0] - e, c[1] - e, c[2] - e, c[0] + e, c[1] + e, c[2] + e};
        const auto got = gather(*world, ctx, box);
        // Every triangle with a corner inside the box is delivered; every delivered one is near it.
        const auto all = allTriangles(flat, *world, o);
        for (const auto& t : all) {
            const bool near = overlaps(t, box);
            // A triangle whose first two corners coincide has no area, and the world need not
            // deliver it.
            const bool degenerate = t[0] == t[3] && t[1] == t[4] && t[2] == t[5];
            // This flag hides the running total of the same name until the loop ends; the total is
            // added to after the loop.
            const bool delivered = std::binary_search(got.begin(), got.end(), t);
            if (delivered) {
                EXPECT_TRUE(near);
            }
            if (!degenerate && (inside(&t[0], box) || inside(&t[3], box) || inside(&t[6], box))) {
                EXPECT_TRUE(delivered);
            }
            if (near) ++nearCount;
        }
        for (const auto& t : got) EXPECT_TRUE(std::binary_search(all.begin(), all.end(), t)) << "only the scene's triangles";
        // Read before the sweep below, which uses the same context.
        EXPECT_EQ(ctx.triangleTests, got.size());
        delivered += got.size();

        // A capsule sweep equals the earliest contact over every triangle of the scene.
        const float feet[3] = {u(rng), u(rng), u(rng)}, motion[3] = {2 * u(rng), 2 * u(rng), 2 * u(rng)};
        // Feet and motion are relative to the context's origin, so the sweep can be checked
        // against the triangles in all, which are too.
        const walk::SweepHit swept = walk::sweepCapsule(ctx, 0.25f, feet, motion, 1.77f);
        // One result is passed through every call and must end up holding the earliest contact
        // over all triangles and all sphere heights. The heights come from the context, so both
        // sides sweep the same spheres.
        walk::SweepHit brute;
        for (const auto& t : all)
            for (float h : ctx.sphereHeights) {
                const float centre[3] = {feet[0], feet[1], feet[2] + h};
                walk::sweepSphereTriangle(centre, 0.25f, motion, t.data(), brute);
            }
        ASSERT_EQ(swept.hit, brute.hit);
        // Also compared on a miss, where brute still has its initial fraction and the sweep must
        // report the same value.
        EXPECT_FLOAT_EQ(swept.fraction, brute.fraction);
        contacts += swept.hit;
    }
    EXPECT_GT(delivered, 1000u);
    // Being near is judged by bounding boxes in world space, which is loose for rotated triangles,
    // so a share of up to a fifth may be pruned.
    EXPECT_GT(delivered, nearCount * 8 / 10) << "the object-space boxes prune little of what is near";
    EXPECT_GT(contacts, 50);

    // The virtual floor adds two triangles a metre wider than the box.
    walk::QueryContext ctx;
    ctx.world = world.get();
    // At x = 500 the query is far from every instance, whose offsets stay within 8, so anything
    // delivered must come from the virtual floor.
    ctx.origin[0] = 500, ctx.virtualFloorZ = 0.5f;
    const float box[6] = {-1, -2, 0, 1, 2, 1};
    const auto got = gather(*world, ctx, box);
    ASSERT_EQ(got.size(), 2u);
    // The box starts at x = -1 and the floor reaches one further, to -2. The value is relative to
    // the origin, not 498.
    EXPECT_EQ(got[0][0], -2.0f);
    EXPECT_EQ(got[0][2], 0.5f);
}

TEST(WalkWorldRays, DeepHierarchiesAreWalkedCompletely) {
    // Big triangles far out on -x, each four times smaller and nearer than the last: every
    // split peels the farthest one off, so the hierarchy is a chain hundreds of levels deep and
    // the small triangles near the origin lie at its bottom.
    scene_writer::Mesh chain;
    // Positions grow as 1.2 to the power i, so the last triangle lies near x = -4e31. Float
    // overflows past roughly 486 steps, which limits how far n can be raised.
    const int n = 400;
    float x = -1, size = 0.05f;
    std::vector<float> xs;
    for (int i = 0; i < n; ++i) {
        xs.push_back(x);
        // Neighbours do not overlap in x, and each triangle lies 0.001 lower than the one before,
        // so the distance of a vertical hit tells which triangle was met.
        chain.positions.insert(chain.positions.end(), {x - size, -size, -float(i) * 0.001f, x + size, -size,
                                                        -float(i) * 0.001f, x, size, -float(i) * 0.001f});
        chain.indices.insert(chain.indices.end(), {3u * i, 3u * i + 1, 3u * i + 2});
        x *= 1.2f, size *= 1.2f;
    }
    const auto world = placedOnce({chain}).build();
    ASSERT_GT(world->meshes[0].depth, 130u) << "the fixture must be deeper than a 127-entry stack";
    const float down[3] = {0, 0, -1};
    // These are among the triangles closest to the origin, so the walk must get to the far end of
    // the chain to find them. Triangle 5 lies at z = -0.005 and is met at distance 1.005 from z =
    // 1.
    for (int i : {0, 1, 5}) {
        const float o[3] = {xs[i], 0, 1};
        const walk::RayHit h = world->rayCast(o, down, 10);
        ASSERT_TRUE(h.hit) << i;
        EXPECT_NEAR(h.distance, 1 + float(i) * 0.001f, 1e-5f);
        walk::QueryContext ctx;
        ctx.world = world.get();
        const float box[6] = {xs[i] - 0.01f, -0.01f, -1, xs[i] + 0.01f, 0.01f, 1};
        // Gathering has to get down the same hierarchy as the ray. The box is only 0.02 wide
        // around the point the ray met, and an empty result would mean a branch was dropped on the
        // way.
        EXPECT_FALSE(gather(*world, ctx, box).empty()) << i;
    }
}
