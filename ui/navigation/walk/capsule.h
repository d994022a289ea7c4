#pragma once
// Contact tests of the walker's vertical capsule (a column of equal spheres standing on its
// feet point) against the triangles the world gathers. Positions are relative to the origin
// of the query context in use; z is up, metres.

#include <vector>

#include "ui/navigation/walk/world.h"

namespace walk {

struct SweepHit {
    std::uint8_t hit = 0;
    float fraction = 1;           // share of the motion travelled before contact
    float normal[3] = {0, 0, 1};  // unit, from the surface towards the sphere centre
    float point[3] = {0, 0, 0};   // contact point on the sphere at the time of contact
};

// Sphere centres above the feet of a capsule of height `height` and radius `radius`.
void capsuleSphereHeights(float height, float radius, std::vector<float>& heights);
// Sweeps a sphere from `centre` by `motion` against one triangle (nine floats), keeping the earliest contact.
void sweepSphereTriangle(const float centre[3], float radius, const float motion[3], const float* triangle,
                         SweepHit& result);
SweepHit sweepCapsule(QueryContext& context, float radius, const float feet[3], const float motion[3], float height);
// Pushes the capsule out of penetration (at most 6 moves and 0.3 m); the distance moved.
float depenetrate(QueryContext& context, float radius, float feet[3], float height);
// The contact can be stood on: flat enough, or the edge of a step whose top lies just inside.
bool isWalkableContact(QueryContext& context, float cosMaxSlope, const SweepHit& contact);

}  // namespace walk
