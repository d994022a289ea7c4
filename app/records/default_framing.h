#pragma once
// Framing a scene that arrives without a camera: robust bounds that leave huge context
// objects and outlying clutter out, an orbit camera at eye height looking at them from a
// fixed three-quarter direction, and the box of an instance in world space. The world is
// Z-up, in metres.

#include <cstdint>
#include <vector>

struct Aabb {
    float min[3] = {3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
    float max[3] = {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};

    // min <= max on every axis (a NaN makes it invalid).
    bool valid() const;
    // Half the length of the diagonal; 0 for an invalid box.
    float halfDiagonal() const;
    void unite(const Aabb& other);
};

struct DefaultFraming {
    float azimuth = -0.7853982f, elevation = 0, distance = 10;
    float target[3] = {0, 0, 0};
    float eye[3] = {0, 0, 1.6f};
    bool framed = false;
    Aabb bounds;
};

// The union of the boxes without giants (half-diagonal above a quarter of the whole) and,
// with 20 boxes or more, without those whose centre lies outside the 10 % .. 90 % range in
// x or y; the floor under the kept boxes stays in.
Aabb robustSceneBounds(const std::vector<Aabb>& boxes, bool* giantsSkipped);

// An orbit camera at eye height (1.6 above the floor) that holds the bounds in view.
DefaultFraming computeDefaultFraming(const Aabb& bounds, float fieldOfViewDeg, float aspect);

// The box carried by a row-major 3 x 4 transform (centre transformed, extents by |M|).
Aabb transformAabb(const float transform[12], const Aabb& box);
