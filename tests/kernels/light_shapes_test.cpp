// The flat table of light shapes finds what the light tree's walk finds: the same light,
// the same distance and the same picking probability, for camera and scattered rays, and
// it stands aside for trees too large for it.
#include "kernels/path/light_shapes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "light_buffer_holder.h"

namespace {

using namespace path;

using light_test::Buffer;

// n lights of every kind with a shape (and spots without one) scattered through a room of
// 20 x 12 x 4, some seen by scattered rays, some hidden from the camera.
void makeLights(Buffer& out, std::uint32_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0, 1);
    std::vector<SceneLight> lights;
    for (std::uint32_t k = 0; k < n; ++k) {
        SceneLight l;
        l.position = {-10 + 20 * u(rng), -6 + 12 * u(rng), 0.5f + 3 * u(rng)};
        l.color = {1, 0.8f, 0.6f};
        l.radiance = 1 + 50 * u(rng);
        l.type = k % 6 == 4 ? 5u : k % 6 == 5 ? 3u : k % 6;  // no directional lights: they are not in the tree
        l.flags = 0x1u | (k % 3 != 1 ? 0x10u : 0u) | (k % 7 == 3 ? 0x4u : 0u);
        const float s = 0.1f + 0.4f * u(rng);
        switch (l.type) {
            case 0:
                l.radius = s;
                l.area = 4 * 3.14159265f * s * s;
                break;
            case 1:
            case 2: {
                const float a = 6.2831853f * u(rng);
                l.axisU = {s * std::cos(a), s * std::sin(a), 0};
                l.axisV = {0, 0, 0.7f * s};
                l.normal = {std::sin(a), -std::cos(a), 0};
                l.area = 4 * s * 0.7f * s;
                if (k % 4 == 0) l.flags |= 0x2u;  // two-sided
                break;
            }
            case 3:
                l.radius = k % 12 == 5 ? 0.0f : 0.5f * s;  // every other one a true point
                l.axisV = {-2, 0, 0};                     // not a spot
                break;
            case 5:
                l.axisU = {0.5f + s, 0.3f, 0};
                l.radius = 0.5f * s;
                l.normal = {0, 0, 1};
                l.axisV = {0.3f, -0.5f - s, 0};
                l.area = 1;
                break;
        }
        lights.push_back(l);
    }
    light_test::open(out, lights);
}

bool visibleTo(const Light& l, bool scattered) {
    return scattered ? (l.flags() & light_layout::kAffectsReflections) != 0 : !(l.flags() & light_layout::kCameraInvisible);
}

TEST(LightShapeTable, FindsTheLightTheTreeWalkFindsWithItsProbability) {
    Buffer b;
    makeLights(b, 48, 7);
    ASSERT_EQ(b.lights.boundedCount, 48u);
    LightShapeTable table;
    table.build(b.lights, visibleTo);
    ASSERT_TRUE(table.on());

    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0, 1);
    std::uint32_t hits[2] = {};
    for (int ray = 0; ray < 40000; ++ray) {
        const V3 o{-10 + 20 * u(rng), -6 + 12 * u(rng), 4 * u(rng)};
        V3 d{2 * u(rng) - 1, 2 * u(rng) - 1, 2 * u(rng) - 1};
        if (ray % 2 == 0) {  // at a light, give or take its size
            const SceneLight& l = b.contents.uploadedLights[static_cast<std::size_t>(u(rng) * 47.99f)];
            d = V3{l.position.x, l.position.y, l.position.z} + d * 0.4f - o;
        }
        if (ray % 50 == 0) d.x = 0;  // rays in a box's plane
        if (ray % 70 == 0) d.y = d.z = 0;
        d = shading::normalize(d);
        if (!(shading::dot(d, d) > 0)) continue;
        const float tMax = ray % 3 == 0 ? 1e30f : 0.5f + 10 * u(rng);
        const V3 n = ray % 4 == 0 ? V3{} : shading::normalize(V3{u(rng) - 0.5f, u(rng) - 0.5f, u(rng)});
        for (bool scattered : {false, true}) {
            const TreeShapeHit walk =
                intersectTree(b.lights, o, d, tMax, n, [&](const Light& l) { return visibleTo(l, scattered); });
            const TreeShapeHit flat = table.intersect(b.lights, scattered, o, d, tMax, n);
            ASSERT_EQ(flat.light, walk.light) << "ray " << ray << " scattered " << scattered;
            if (walk.light == ~0u) continue;
            ++hits[scattered];
            EXPECT_EQ(flat.hit.t, walk.hit.t);
            EXPECT_EQ(flat.hit.pdf, walk.hit.pdf);
            EXPECT_EQ(flat.hit.radiance.x, walk.hit.radiance.x);
            EXPECT_EQ(flat.probability, walk.probability) << "ray " << ray;
        }
    }
    // Enough of the rays met lights for the comparison to mean something.
    EXPECT_GT(hits[0], 2000u);
    EXPECT_GT(hits[1], 1500u);
}

TEST(LightShapeTable, LeavesLargeTreesToTheWalk) {
    Buffer b;
    makeLights(b, 120, 3);  // 80 shapes for scattered rays: more than one list holds
    LightShapeTable table;
    table.build(b.lights, visibleTo);
    EXPECT_FALSE(table.on());
    makeLights(b, 0, 3);
    table.build(b.lights, visibleTo);
    EXPECT_FALSE(table.on());
}

// The descent's probability of a light is the share of u that picks it, from points in
// the room and beside the lights, with and without a receiving normal.
TEST(LightTreePick, EachLightsProbabilityIsTheShareOfUThatPicksIt) {
    Buffer b;
    makeLights(b, 48, 9);
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(0, 1);
    constexpr std::uint32_t kSteps = 1u << 16;
    for (int point = 0; point < 12; ++point) {
        const V3 o{-10 + 20 * u(rng), -6 + 12 * u(rng), 4 * u(rng)};
        const V3 n = point % 3 == 0 ? V3{} : shading::normalize(V3{u(rng) - 0.5f, u(rng) - 0.5f, u(rng)});
        std::vector<std::uint32_t> count(48, 0);
        std::vector<float> probability(48, -1.0f);
        std::uint32_t none = 0;  // no light of the tree can reach the point
        for (std::uint32_t k = 0; k < kSteps; ++k) {
            float p = 0;
            const std::uint32_t light = pickFromTree(b.lights, o, n, (k + 0.5f) / kSteps, p);
            if (light == ~0u) {
                ++none;
                continue;
            }
            ASSERT_LT(light, 48u);
            ASSERT_GT(p, 0.0f);
            if (probability[light] >= 0) {
                ASSERT_EQ(p, probability[light]);  // one probability per light
            }
            probability[light] = p;
            ++count[light];
        }
        double total = 0;
        for (std::uint32_t l = 0; l < 48; ++l) {
            if (!count[l]) continue;
            total += probability[l];
            EXPECT_NEAR(static_cast<double>(count[l]) / kSteps, probability[l], 2e-4) << "light " << l << " point " << point;
        }
        EXPECT_NEAR(total + static_cast<double>(none) / kSteps, 1.0, 1e-4);
        EXPECT_TRUE(none == 0 || none == kSteps) << "point " << point << " lost " << none;
    }
}

// Both children's importances at once, and four blocks' in any lanes, are the single
// importances, bit for bit, for boxes around the point, far off, flat, with and without
// emission cones, normals and plain spots.
TEST(LightTreePick, PairedImportancesEqualSingleOnes) {
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> u(0, 1);
    auto child = [&](int k) {
        TreeChild c{};
        const float x = 8 * u(rng) - 4, y = 8 * u(rng) - 4, z = 8 * u(rng) - 4, s = k % 5 == 0 ? 0.0f : 2 * u(rng);
        c.boxMin[0] = x - s, c.boxMin[1] = y - s, c.boxMin[2] = z - (k % 7 == 0 ? 0.0f : s);
        c.boxMax[0] = x + s, c.boxMax[1] = y + s, c.boxMax[2] = z + (k % 7 == 0 ? 0.0f : s);
        c.energy = k % 11 == 0 ? 0.0f : 10 * u(rng);
        c.tanHalf = k % 3 == 0 ? 1e18f : 3 * u(rng);
        const V3 a = shading::normalize(V3{u(rng) - 0.5f, u(rng) - 0.5f, u(rng) - 0.5f});
        c.axis[0] = a.x, c.axis[1] = a.y, c.axis[2] = a.z;
        if (k % 2) c.reference = light_layout::kPlainSpotsBit;
        return c;
    };
    int zeros = 0;
    for (int k = 0; k < 20000; ++k) {
        const TreeChild a = child(k), b = child(k + 1);
        const V3 p{8 * u(rng) - 4, 8 * u(rng) - 4, 8 * u(rng) - 4};
        const V3 n = k % 4 == 0 ? V3{} : shading::normalize(V3{u(rng) - 0.5f, u(rng) - 0.5f, u(rng) - 0.5f});
        float ia = -1, ib = -1;
        childImportances(a, b, p, n, ia, ib);
        const float sa = childImportance(a, p, n), sb = childImportance(b, p, n);
        ASSERT_EQ(shading::bitsOf(ia), shading::bitsOf(sa)) << k;
        ASSERT_EQ(shading::bitsOf(ib), shading::bitsOf(sb)) << k;
        // Four at once, in any lane, give the same bits (the tree's witnesses rely on it).
        float four[4];
        blockImportances(b, a, b, a, p, n, four);
        for (int lane = 0; lane < 4; ++lane) ASSERT_EQ(shading::bitsOf(four[lane]), shading::bitsOf(lane % 2 ? sa : sb)) << k;
        zeros += sa == 0;
    }
    EXPECT_GT(zeros, 2000);  // the cut-offs were met
    EXPECT_LT(zeros, 18000);
}

}  // namespace
