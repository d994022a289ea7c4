#pragma once
// The walker of walk mode: a vertical capsule with gravity that walks on the floors of the
// collision world, is stopped by walls, climbs steps and ramps, jumps, crouches and falls.
// Metres and seconds; z is up.

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "ui/navigation/walk/world.h"

namespace walk {

struct Walker {
    float eyeHeight = 1.65f;
    float crouchEyeHeight = 1.0f;
    float headClearance = 0.12f;
    float radius = 0.25f;
    float stepHeight = 0.35f;  // also the ground-snap distance
    float maxSlopeDegrees = 50;
    float gravity = 9.81f;
    float jumpSpeed = 4.2f;
    float groundResponse = 10;
    float airResponse = 1.5f;
    float maxFallSpeed = 60;
    float spawnSearchDistance = 500;
    float feet[3] = {0, 0, 0};
    float velocity[3] = {0, 0, 0};
    std::uint8_t grounded = 0;
    std::uint8_t crouched = 0;
    float viewHeight = 1.65f;
    std::uint8_t atRest = 0;
    float safeFeet[3] = {0, 0, 0};
    std::uint8_t hasSafeFeet = 0;
    float virtualFloorZ = std::numeric_limits<float>::quiet_NaN();
};

struct WalkInput {
    float moveX = 0, moveY = 0;  // wish direction; its length, capped at 1, scales the speed
    float speed = 0;             // m/s
    std::uint8_t jump = 0;
    std::uint8_t crouch = 0;
};

struct StepStats {
    double elapsedMs = 0;
    std::uint64_t triangleTests = 0;
    std::uint64_t sweeps = 0;
    std::int64_t substeps = 0;
    std::uint8_t steppedUp = 0;
    std::uint8_t landed = 0;
    std::uint8_t respawned = 0;
    float depenetration = 0;
};

// Places the walker on the floor below `camera` (a virtual floor at eye height below it when
// there is none); false when the world has nothing to walk on.
bool spawnWalker(Walker& walker, const CollisionWorld& world, const float camera[3]);
// Moves the walker by `dt` seconds (at most 0.25) of input.
void stepWalker(Walker& walker, const CollisionWorld& world, const WalkInput& input, float dt, StepStats* stats);
// Moves a capsule of height `height` from `position` by `motion`, sliding along what it touches.
void slideMove(const Walker& walker, QueryContext& context, float position[3], const float motion[3], float height,
               bool steepAsWalls, std::vector<std::array<float, 3>>* contacts);

}  // namespace walk
