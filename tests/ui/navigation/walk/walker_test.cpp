// The capsule contact tests and the walker on small scenes of boxes, steps and ramps.

#include <gtest/gtest.h>

#include <cmath>

#include "ui/navigation/walk/capsule.h"
#include "ui/navigation/walk/walker.h"
#include "scenes.h"

using namespace walk_scenes;

namespace {

const float kFloorTri[9] = {-10, -10, 0, 10, -10, 0, 0, 10, 0};

// A 40 m floor at z = 0 plus the given meshes.
std::shared_ptr<walk::CollisionWorld> floorWith(std::vector<scene_writer::Mesh> meshes) {
    meshes.push_back(boxMesh(-20, -20, -0.2f, 20, 20, 0));
    return placedOnce(meshes).build();
}

walk::Walker spawned(const walk::CollisionWorld& world, float x, float y, float cameraZ) {
    walk::Walker w;
    const float camera[3] = {x, y, cameraZ};
    EXPECT_TRUE(walk::spawnWalker(w, world, camera));
    return w;
}

// Walks for `seconds` in 10 ms ticks; returns the highest feet height seen.
float walkFor(walk::Walker& w, const walk::CollisionWorld& world, walk::WalkInput in, float seconds) {
    float top = w.feet[2];
    for (int i = 0; i < int(seconds * 100 + 0.5f); ++i) {
        walk::stepWalker(w, world, in, 0.01f, nullptr);
        top = std::max(top, w.feet[2]);
    }
    return top;
}

walk::WalkInput towardsX(float speed = 1.4f) {
    walk::WalkInput in;
    in.moveX = 1;
    in.speed = speed;
    return in;
}

}  // namespace

TEST(WalkCapsule, SpheresSweepsAndPushOut) {
    std::vector<float> heights;
    walk::capsuleSphereHeights(0.5f, 0.25f, heights);
    EXPECT_EQ(heights, (std::vector<float>{0.25f, 0.25f}));
    walk::capsuleSphereHeights(1.77f, 0.25f, heights);
    EXPECT_EQ(heights.size(), 7u);
    walk::capsuleSphereHeights(1.12f, 0.25f, heights);
    EXPECT_EQ(heights.size(), 4u);

    struct Case {
        const char* what;
        float centre[3], motion[3];
        bool hit;
        float fraction, normal[3];
    };
    const Case cases[] = {
        {"resting, sideways", {0, 0, 0.25f}, {1, 0, 0}, false, 1, {0, 0, 1}},
        {"resting, down", {0, 0, 0.25f}, {0, 0, -1}, true, 0, {0, 0, 1}},
        {"cutting, away", {0, 0, 0.1f}, {0, 0, 1}, false, 1, {0, 0, 1}},
        {"cutting, into", {0, 0, 0.1f}, {0, 0, -1}, true, 0, {0, 0, 1}},
        {"approaching the face", {0, 0, 1.25f}, {0, 0, -2}, true, 0.5f, {0, 0, 1}},
        {"sideways onto the edge", {0, -10.5f, 0}, {0, 1, 0}, true, 0.25f, {0, -1, 0}},
        {"onto a corner", {-10.5f, -10.5f, 0}, {1, 1, 0}, true, 0.3232233f, {-0.7071068f, -0.7071068f, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        walk::SweepHit h;
        walk::sweepSphereTriangle(c.centre, 0.25f, c.motion, kFloorTri, h);
        EXPECT_EQ(bool(h.hit), c.hit);
        EXPECT_NEAR(h.fraction, c.fraction, 1e-5f);
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(h.normal[a], c.normal[a], 1e-5f);
    }
    // Two triangles at the same fraction: the first keeps the contact.
    walk::SweepHit h;
    const float centre[3] = {0, 0, 1}, down[3] = {0, 0, -2};
    const float other[9] = {-10, -10, 0, 0, 10, 0, 10, -10, 0};
    walk::sweepSphereTriangle(centre, 0.25f, down, kFloorTri, h);
    h.normal[0] = 0.5f;  // marks the first contact
    walk::sweepSphereTriangle(centre, 0.25f, down, other, h);
    EXPECT_EQ(h.normal[0], 0.5f);

    // Inside a wall: pushed out by depth + 0.002 per move until the penetration is gone.
    const auto world = floorWith({boxMesh(1, -5, 0, 2, 5, 3)});
    walk::QueryContext ctx;
    ctx.world = world.get();
    float feet[3] = {0.9f, 0, 0.5f};
    const float moved = walk::depenetrate(ctx, 0.25f, feet, 1.77f);
    EXPECT_NEAR(feet[0], 0.748f, 1e-4f);
    EXPECT_NEAR(moved, 0.152f, 1e-4f);
}

TEST(WalkCapsule, AStepEdgeIsWalkableWhenItsTopLiesJustInside) {
    const auto world = floorWith({boxMesh(1, -5, 0, 3, 5, 0.3f)});
    walk::QueryContext ctx;
    ctx.world = world.get();
    walk::SweepHit edge;
    edge.hit = 1;
    const float angle = 70 * 3.14159265f / 180;
    edge.normal[0] = -std::sin(angle), edge.normal[2] = std::cos(angle);
    edge.point[0] = 1, edge.point[2] = 0.3f;
    EXPECT_TRUE(walk::isWalkableContact(ctx, std::cos(50 * 3.14159265f / 180), edge));
    edge.point[2] = 0.1f;  // top more than 10 cm below the probe start
    EXPECT_FALSE(walk::isWalkableContact(ctx, std::cos(50 * 3.14159265f / 180), edge));
}

TEST(Walker, StepsRampsAndLedges) {
    struct Case {
        const char* what;
        scene_writer::Mesh obstacle;
        float seconds, minX, maxX, minZ, maxZ;
        bool grounded;  // checked when true: against a steep ramp the walker may slip off its foot
    };
    const Case cases[] = {
        {"0.3 m step climbed", boxMesh(1, -5, 0, 4, 5, 0.3f), 2, 1.5f, 10, 0.29f, 0.31f, true},
        {"0.4 m step blocks", boxMesh(1, -5, 0, 4, 5, 0.4f), 2, 0.7f, 0.76f, -0.01f, 0.01f, true},
        {"45 degree ramp walked", rampMesh(1, 0, 6, 45, -5, 5), 3, 2.0f, 6, 0.9f, 5, true},
        {"55 degree ramp is a wall", rampMesh(1, 0, 6, 55, -5, 5), 2, 0.5f, 1.2f, -0.01f, 0.5f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto world = floorWith({c.obstacle});
        walk::Walker w = spawned(*world, 0, 0, 1.65f);
        EXPECT_NEAR(w.feet[2], 0.002f, 1e-3f);
        walkFor(w, *world, towardsX(), c.seconds);
        EXPECT_GE(w.feet[0], c.minX);
        EXPECT_LE(w.feet[0], c.maxX);
        EXPECT_GE(w.feet[2], c.minZ);
        EXPECT_LE(w.feet[2], c.maxZ);
        if (c.grounded) {
            EXPECT_TRUE(w.grounded);
        }
    }
    // A climbed step: the camera keeps its height at first, then rises to the eye height.
    const auto world = floorWith({boxMesh(1, -5, 0, 4, 5, 0.3f)});
    walk::Walker w = spawned(*world, 0, 0, 1.65f);
    bool sawLowView = false;
    for (int i = 0; i < 200; ++i) {
        walk::stepWalker(w, *world, towardsX(), 0.01f, nullptr);
        sawLowView |= w.feet[2] > 0.1f && w.viewHeight < 1.55f;
    }
    EXPECT_TRUE(sawLowView);
    EXPECT_FLOAT_EQ(w.viewHeight, 1.65f);

    // Off a 0.3 m ledge the walker stays grounded; off a 1 m ledge it falls.
    for (float ledge : {0.3f, 1.0f}) {
        const auto high = placedOnce({boxMesh(-5, -5, 0, 1, 5, ledge), boxMesh(-20, -20, -0.2f, 20, 20, 0)}).build();
        walk::Walker v = spawned(*high, 0, 0, ledge + 1.65f);
        bool everAirborne = false;
        for (int i = 0; i < 150; ++i) {
            walk::stepWalker(v, *high, towardsX(), 0.01f, nullptr);
            everAirborne |= !v.grounded;
        }
        EXPECT_EQ(everAirborne, ledge > 0.5f) << ledge;
        EXPECT_NEAR(v.feet[2], 0, 0.01f) << ledge;
    }
}

TEST(Walker, JumpCrouchRespawnAndVirtualFloor) {
    // Jump from rest: apex about 0.9 m; a second jump while airborne does nothing.
    auto world = floorWith({});
    walk::Walker w = spawned(*world, 0, 0, 1.65f);
    walk::WalkInput jump;
    jump.jump = 1;
    walk::stepWalker(w, *world, jump, 0.01f, nullptr);
    EXPECT_NEAR(w.velocity[2], 4.2f - 9.81f * 0.01f, 1e-3f);
    const float apex = walkFor(w, *world, jump, 0.3f);
    walk::WalkInput idle;
    const float apex2 = std::max(apex, walkFor(w, *world, idle, 1.5f));
    EXPECT_NEAR(apex2, 0.9f, 0.05f);
    EXPECT_TRUE(w.grounded);

    // Crouch under a 1.5 m ceiling: released, it stays crouched; out from under it, it stands.
    world = floorWith({boxMesh(-2, -5, 1.5f, 2, 5, 1.7f)});
    w = spawned(*world, -4, 0, 1.65f);
    walk::WalkInput crouch = towardsX(2);
    crouch.crouch = 1;
    walkFor(w, *world, crouch, 3);
    EXPECT_GT(w.feet[0], -1.5f);
    walk::WalkInput stay;
    walkFor(w, *world, stay, 1);
    EXPECT_TRUE(w.crouched) << "the ceiling is too low to stand";
    EXPECT_LT(w.feet[0], 2.0f);
    walkFor(w, *world, towardsX(3), 3);
    EXPECT_FALSE(w.crouched);
    EXPECT_GT(w.feet[0], 2.0f);

    // A hole in a closed floor: falling through it puts the walker back where it stood.
    world = placedOnce({boxMesh(-5, -5, -0.2f, 1, 5, 0), boxMesh(1.8f, -5, -0.2f, 8, 5, 0)}).build();
    w = spawned(*world, 0, 0, 1.65f);
    walk::StepStats stats;
    bool respawned = false;
    for (int i = 0; i < 300 && !respawned; ++i) {
        walk::stepWalker(w, *world, towardsX(), 0.01f, &stats);
        respawned = stats.respawned;
    }
    EXPECT_TRUE(respawned);
    EXPECT_LT(w.feet[0], 1.3f);
    EXPECT_GT(w.feet[2], -0.25f) << "its last grounded place, at worst on the hole's rim";
    EXPECT_TRUE(w.grounded);

    // 600 m above the only floor: a virtual floor at the camera's feet.
    world = floorWith({});
    w = spawned(*world, 0, 0, 600);
    EXPECT_FLOAT_EQ(w.virtualFloorZ, 600 - 1.65f);
    walkFor(w, *world, towardsX(), 1);
    EXPECT_NEAR(w.feet[2], 600 - 1.65f, 0.01f) << "walks on the virtual floor";
    EXPECT_TRUE(w.grounded);

    // Substeps: one for a slow walk over 10 ms, fifteen for a 60 m/s fall over 0.4 s (treated as 0.25).
    w = spawned(*world, 0, 0, 1.65f);
    walk::stepWalker(w, *world, towardsX(), 0.01f, &stats);
    EXPECT_EQ(stats.substeps, 1);
    w.grounded = 0, w.velocity[0] = w.velocity[1] = 0, w.velocity[2] = -60, w.feet[2] = 300;
    walk::stepWalker(w, *world, idle, 0.4f, &stats);
    EXPECT_EQ(stats.substeps, 15);
}
