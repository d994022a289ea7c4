/*
 * Builds light records with fixed, plausible values, so that a test states only what it cares
 * about and edits the rest of the returned copy. The point light is the base of the spot, IES and
 * rect-spot lights, and the rect is the base of the disc. The random mix draws on all of these
 * builders and then dims, blackens, switches off or takes out of the tree a few of the results.
 */
#pragma once
// Light records of every kind for the light tests, and seeded random mixes of them.

#include <cmath>
#include <random>
#include <vector>

#include "kernels/lights/light_layout.h"
#include "scene/scene_light.h"

namespace light_fixtures {

using namespace light_layout;

inline SceneLight sphereLight(Vec3f at, float radius = 0.5f) {
    SceneLight l;
    l.type = kSphere;
    l.position = at;
    l.color = {1, 1, 1};
    l.radiance = 4;
    l.radius = radius;
    l.area = 12.566371f * radius * radius;
    l.normal = {0, 0, 1};
    l.flags = kCastsShadows;
    return l;
}

inline SceneLight rectLight(Vec3f at, Vec3f normal, bool twoSided = false) {
    SceneLight l;
    l.type = kRect;
    l.position = at;
    l.color = {1, 0.9f, 0.8f};
    l.radiance = 6;
    l.normal = normal;
    // Half-axes across the normal.
    const Vec3f helper = std::fabs(normal.z) < 0.9f ? Vec3f{0, 0, 1} : Vec3f{1, 0, 0};
    // The helper switches to x when the normal is near z, where a cross product with z would
    // shrink to nothing. For the normal {0, 0, 1} this gives axisU {0, -0.4, 0} and axisV {0.25,
    // 0, 0}, so the full sides are 0.8 and 0.5 and the area 0.4.
    l.axisU = vec3::normalize(vec3::cross(helper, normal)) * 0.4f;
    l.axisV = vec3::normalize(vec3::cross(normal, l.axisU)) * 0.25f;
    l.area = 4 * 0.4f * 0.25f;
    l.flags = kCastsShadows | (twoSided ? kTwoSided : 0u);
    return l;
}

// The rect's second half-axis is stretched from 0.25 to 0.4 so that both equal the disc's radius.
inline SceneLight discLight(Vec3f at, Vec3f normal) {
    SceneLight l = rectLight(at, normal);
    l.type = kDisc;
    l.axisV = vec3::normalize(l.axisV) * 0.4f;
    l.area = 3.14159265f * 0.4f * 0.4f;
    return l;
}

inline SceneLight pointLight(Vec3f at) {
    SceneLight l;
    l.type = kPoint;
    l.position = at;
    l.color = {1, 1, 1};
    l.radiance = 2;
    l.radius = 0.05f;
    l.axisU = {1, 0, 0};
    l.axisV = {-2, -2, 0};
    l.area = 2;
    l.normal = {0, 0, -1};
    return l;
}

// axisV holds the outer cosine, then an inner one 0.1 higher but capped at 1: an outer cosine of
// 0.95 gives an inner one of 1, not 1.05.
inline SceneLight spotLight(Vec3f at, float outerCos, Vec3f axis = {0, 0, -1}) {
    SceneLight l = pointLight(at);
    l.normal = axis;
    l.axisV = {outerCos, std::min(1.0f, outerCos + 0.1f), 1};
    return l;
}

// `offset` counts 32-bit words into the light data tables, 24 to a record, and is stored as a
// float in `padding`.
inline SceneLight iesLight(Vec3f at, float offset) {
    SceneLight l = pointLight(at);
    l.flags |= kIesProfile;
    l.padding = offset;
    return l;
}

inline SceneLight rectSpotLight(Vec3f at, float offset) {
    SceneLight l = pointLight(at);
    l.flags |= kLightExtras;
    l.axisV = {1, 2, 4};
    l.padding = offset;
    return l;
}

inline SceneLight cylinderLight(Vec3f at) {
    SceneLight l;
    l.type = kCylinder;
    l.position = at;
    l.color = {0.2f, 1, 0.4f};
    l.radiance = 3;
    l.axisU = {0, 0, 1.5f};
    l.radius = 0.1f;
    l.axisV = {1, 0, 0};
    l.normal = {0, 1, 0};
    l.area = 2 * 1.5f * 0.1f * 12.566371f;
    return l;
}

// `radius` carries the angle here and `normal` the direction, which is stored as given, without
// normalising.
inline SceneLight directionalLight(Vec3f direction, float angle = 0.01f) {
    SceneLight l;
    l.type = kDirectional;
    l.color = {1, 0.95f, 0.9f};
    l.radiance = 5;
    l.radius = angle;
    l.area = 1;
    l.normal = direction;
    return l;
}

// A seeded mix of every kind, mostly one-sided rects, with some lights off, dark or out
// of the tree.
inline std::vector<SceneLight> randomLights(std::uint32_t seed, std::size_t count) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> position(-50.0f, 50.0f), unit(-1.0f, 1.0f), cosine(-1.0f, 0.99f);
    auto direction = [&] {
        for (;;) {
            // Very short vectors are drawn again, since normalising them would divide by almost
            // zero.
            const Vec3f v{unit(rng), unit(rng), unit(rng)};
            if (vec3::length(v) > 0.1f) return vec3::normalize(v);
        }
    };
    std::vector<SceneLight> lights;
    for (std::size_t i = 0; i < count; ++i) {
        const Vec3f at{position(rng), position(rng), position(rng) * 0.2f};
        SceneLight l;
        // Nine kinds take one value each and 9 to 11 fall to the default, so one-sided rects get 3
        // draws in 12.
        switch (rng() % 12) {
        case 0: l = sphereLight(at, 0.1f + std::fabs(unit(rng))); break;
        case 1: l = rectLight(at, direction(), true); break;
        case 2: l = discLight(at, direction()); break;
        case 3: l = pointLight(at); break;
        case 4: l = spotLight(at, cosine(rng), direction()); break;
        case 5: l = iesLight(at, 0); break;
        case 6: l = rectSpotLight(at, 0); break;
        case 7: l = cylinderLight(at); break;
        case 8: l = directionalLight(direction(), 0.02f); break;
        default: l = rectLight(at, direction()); break;
        }
        l.radiance *= 0.1f + std::fabs(unit(rng)) * 10.0f;
        // Each fate strikes about one light in 40; the last applies to rects and discs only.
        const std::uint32_t fate = rng() % 40;
        if (fate == 0) l.flags |= kOff;
        if (fate == 1) l.radiance = 0;
        if (fate == 2) l.color = {0, 0, 0};
        if (fate == 3 && (l.type == kRect || l.type == kDisc)) l.flags |= kOutOfTree;
        lights.push_back(l);
    }
    return lights;
}

}  // namespace light_fixtures
