// The light pick of small trees (the table, each light by its own block's bounds) and of
// large ones (the walk down the tree): each light's probability is the share of u that
// picks it and what the MIS weights read back, no pick is lost where some light can light
// the point, no light that can light it is ever left out, and plain spots are left out
// where they give nothing.
#include "kernels/path/light_pick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "light_buffer_holder.h"

namespace {

using namespace path;

using light_test::Buffer;

// n lights of every bounded kind, a third of them plain spots, through a room of
// 20 x 12 x 4.
void makeLights(Buffer& out, std::uint32_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0, 1);
    std::vector<SceneLight> lights;
    for (std::uint32_t k = 0; k < n; ++k) {
        SceneLight l;
        l.position = {-10 + 20 * u(rng), -6 + 12 * u(rng), 0.5f + 3 * u(rng)};
        l.color = {1, 0.8f, 0.6f};
        l.radiance = 1 + 50 * u(rng);
        l.flags = 0x1u;
        const float s = 0.1f + 0.4f * u(rng);
        const std::uint32_t kind = k % 6;
        if (kind == 0) {
            l.type = light_layout::kSphere;
            l.radius = s;
            l.area = 4 * 3.14159265f * s * s;
        } else if (kind == 1 || kind == 2) {
            l.type = kind;  // rect, disc
            const float a = 6.2831853f * u(rng);
            l.axisU = {s * std::cos(a), s * std::sin(a), 0};
            l.axisV = {0, 0, 0.7f * s};
            l.normal = {std::sin(a), -std::cos(a), 0};
            l.area = 4 * s * 0.7f * s;
            if (k % 4 == 0) l.flags |= 0x2u;  // two-sided
        } else if (kind == 3) {
            l.type = light_layout::kCylinder;
            l.axisU = {0.5f + s, 0.3f, 0};
            l.radius = 0.5f * s;
            l.normal = {0, 0, 1};
            l.axisV = {0.3f, -0.5f - s, 0};
            l.area = 1;
        } else {
            // A spot along a random direction, a true point or with a radius.
            l.type = light_layout::kPoint;
            const V3 axis = shading::normalize(V3{u(rng) - 0.5f, u(rng) - 0.5f, u(rng) - 0.8f});
            l.normal = {axis.x, axis.y, axis.z};
            l.axisU = {1, 0, 0};
            const float outer = 0.3f + 0.6f * u(rng);
            l.axisV = {std::cos(outer), std::cos(0.5f * outer), 1};
            l.radius = kind == 4 ? 0.0f : 0.2f * s;
        }
        lights.push_back(l);
    }
    light_test::open(out, lights);
}

// A point in the room with a normal (zero for some: any direction).
struct Receiver {
    V3 p, n;
};
Receiver receiver(std::mt19937& rng, int k) {
    std::uniform_real_distribution<float> u(0, 1);
    const V3 p{-10 + 20 * u(rng), -6 + 12 * u(rng), 4 * u(rng)};
    const V3 n = k % 5 == 0 ? V3{} : shading::normalize(V3{u(rng) - 0.5f, u(rng) - 0.5f, u(rng) - 0.5f});
    return {p, n};
}

// A glossy lobe about a random mirror direction, from near mirror-sharp to fully rough,
// with random diffuse and glossy shares (the diffuse one at times zero).
PickLobe glossyLobe(std::mt19937& rng) {
    std::uniform_real_distribution<float> u(0, 1);
    PickLobe l;
    l.mirror = shading::normalize(V3{u(rng) - 0.5f, u(rng) - 0.5f, u(rng) - 0.5f});
    const float alpha = 0.002f + u(rng), a2 = alpha * alpha < 1 ? alpha * alpha : 1.0f;
    l.width = 2 * a2, l.narrow = 1 - a2;
    l.glossy = 0.05f + u(rng);
    l.diffuse = u(rng) < 0.3f ? 0.0f : u(rng);
    return l;
}

TEST(LightPickTable, EachLightsProbabilityIsItsShareOfUAndNoPickIsLost) {
    Buffer b;
    makeLights(b, 48, 9);
    LightPickTable table;
    table.build(b.lights);
    ASSERT_TRUE(table.on());
    std::mt19937 rng(4);
    constexpr std::uint32_t kSteps = 1u << 14;
    std::uint32_t walkLostSome = 0, darkPoints = 0;
    for (int point = 0; point < 24; ++point) {
        const Receiver r = receiver(rng, point);
        std::vector<std::uint32_t> count(48, 0);
        std::vector<float> probability(48, -1.0f);
        std::uint32_t none = 0, walkNone = 0;
        for (std::uint32_t k = 0; k < kSteps; ++k) {
            const float u = (k + 0.5f) / kSteps;
            float p = 0;
            const std::uint32_t light = table.pick(r.p, r.n, u, p);
            float q = 0;
            walkNone += pickFromTree(b.lights, r.p, r.n, u, q) == ~0u;
            if (light == ~0u) {
                ++none;
                continue;
            }
            ASSERT_LT(light, 48u);
            ASSERT_GT(p, 0.0f);
            if (probability[light] < 0) {
                probability[light] = p;
                // What a scattered ray's MIS weight reads is the pick's own probability.
                ASSERT_EQ(table.probability(r.p, r.n, light), p) << "light " << light << " point " << point;
            }
            ASSERT_EQ(p, probability[light]);
            ++count[light];
        }
        // Either some light can light the point and every u picks one, or none can.
        ASSERT_TRUE(none == 0 || none == kSteps) << "point " << point << " lost " << none;
        darkPoints += none == kSteps;
        walkLostSome += walkNone > 0 && walkNone < kSteps;
        double total = 0;
        for (std::uint32_t l = 0; l < 48; ++l) {
            if (!count[l]) {
                EXPECT_LT(table.probability(r.p, r.n, l), 1.0f / kSteps);  // no share, or one too thin to meet
                continue;
            }
            total += probability[l];
            EXPECT_NEAR(static_cast<double>(count[l]) / kSteps, probability[l], 6e-4) << "light " << l << " point " << point;
        }
        if (none == 0) {
            EXPECT_NEAR(total, 1.0, 1e-4);
        }
    }
    // A walk down the same tree loses none of its picks either.
    EXPECT_EQ(walkLostSome, 0u);
    EXPECT_LT(darkPoints, 4u);
}

// A light that can give the point anything keeps a share; plain spots keep none where they
// give nothing.
TEST(LightPickTable, LeavesOutOnlyLightsThatGiveNothing) {
    Buffer b;
    makeLights(b, 60, 5);
    LightPickTable table;
    table.build(b.lights);
    ASSERT_TRUE(table.on());
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> u(0, 1);
    std::uint32_t lit = 0, spotsDark = 0, spotsLit = 0;
    for (int point = 0; point < 3000; ++point) {
        const Receiver r = receiver(rng, point);
        const PickLobe lobe = glossyLobe(rng);
        for (std::uint32_t index = 0; index < 60; ++index) {
            const Light l = b.lights.light(index);
            bool gives = false;
            for (int k = 0; k < 16 && !gives; ++k) {
                const LightSample s = sampleLight(l, b.lights, r.p, (k % 4 + u(rng)) / 4, (k / 4 + u(rng)) / 4);
                const bool facing = (r.n.x == 0 && r.n.y == 0 && r.n.z == 0) || shading::dot(s.direction, r.n) > 0;
                gives = s.valid() && facing;
            }
            const float probability = table.probability(r.p, r.n, index);
            // A glossy lobe scales shares but never takes one away, nor gives a dark spot one.
            const float glossy = table.probability(r.p, r.n, index, lobe);
            if (gives) {
                ++lit;
                ASSERT_GT(probability, 0.0f) << "light " << index << " point " << point;
                ASSERT_GT(glossy, 0.0f) << "light " << index << " point " << point << " with a lobe";
            }
            EXPECT_EQ(glossy > 0, probability > 0) << "light " << index << " point " << point;
            // A true point spot well outside its outer cone has no share.
            if (l.isSpot() && !(l.radius() > 0)) {
                const V3 from = shading::normalize(r.p - l.position());
                const float angle = std::acos(std::fmin(1.0f, shading::dot(from, shading::normalize(l.normal()))));
                const float outer = std::acos(l.w[12]);
                if (angle > outer + 0.01f) {
                    ++spotsDark;
                    EXPECT_EQ(probability, 0.0f) << "spot " << index << " point " << point;
                } else if (angle < outer - 0.01f && gives) {
                    ++spotsLit;
                }
            }
        }
    }
    EXPECT_GT(lit, 20000u);
    EXPECT_GT(spotsDark, 5000u);
    EXPECT_GT(spotsLit, 500u);
}

float walkProbability(const LightBuffer& b, V3 p, V3 n, std::uint32_t index);

// Each light's leaf block, by light index, as the tree holds them.
std::vector<TreeChild> leafBlocks(const LightBuffer& b) {
    std::vector<TreeChild> leaves(b.boundedCount);
    for (std::uint32_t node = 1; node <= b.internalNodes; ++node)
        for (std::uint32_t which = 0; which < 2; ++which) {
            const TreeChild c = treeChild(b, b.lightCount + node, which);
            if (c.reference & light_layout::kLeafBit) leaves.at(c.reference & light_layout::kReferenceIndex) = c;
        }
    return leaves;
}

// Every light weighs what the bounds of its own block say it may give the point (the
// importance the walk gives a leaf), and its probability is its share of the sum.
TEST(LightPickTable, PicksEachLightByTheBoundsOfItsOwnBlock) {
    Buffer b;
    makeLights(b, 40, 17);
    LightPickTable table;
    table.build(b.lights);
    ASSERT_TRUE(table.on());
    const std::vector<TreeChild> leaves = leafBlocks(b.lights);
    std::mt19937 rng(23);
    for (int point = 0; point < 100; ++point) {
        const Receiver r = receiver(rng, point);
        std::vector<double> weight(40);
        double sum = 0;
        for (std::uint32_t l = 0; l < 40; ++l) sum += weight[l] = childImportance(leaves[l], r.p, r.n);
        double total = 0;
        for (std::uint32_t l = 0; l < 40; ++l) {
            const float q = table.probability(r.p, r.n, l);
            total += q;
            if (sum > 0) {
                EXPECT_NEAR(q, weight[l] / sum, 2e-3 * weight[l] / sum + 1e-7) << "light " << l << " point " << point;
            } else {
                EXPECT_EQ(q, 0.0f) << "light " << l << " point " << point;
            }
        }
        if (sum > 0) {
            EXPECT_NEAR(total, 1.0, 1e-4);
        }
    }
}

// A ceiling of 32 panels facing down over a floor, as a room lit by many small lights has
// them: the one-sample estimate of a floor point's unshadowed irradiance (a light picked,
// then a point on it) has a smaller second moment when each light is picked by its own
// bounds than by the walk down the tree's groups, whose bounds cover up to half the ceiling
// (about 5 % smaller here).
TEST(LightPickTable, PicksNearPanelsMoreOftenThanTheWalk) {
    std::vector<SceneLight> lights;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) {
            SceneLight l;
            l.type = light_layout::kRect;
            l.position = {1.25f + 1.1f * i, 1.0f + 2.0f * j, 2.98f};
            l.axisU = {0.15f, 0, 0};
            l.axisV = {0, -0.15f, 0};
            l.normal = {0, 0, -1};
            l.area = 0.09f;
            l.color = {1, 1, 1};
            l.radiance = 30;
            l.flags = 0x1u;
            lights.push_back(l);
        }
    Buffer b;
    light_test::open(b, lights);
    LightPickTable table;
    table.build(b.lights);
    ASSERT_TRUE(table.on());
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0, 1);
    double tableMoment = 0, walkMoment = 0;
    for (int point = 0; point < 64; ++point) {
        const V3 p{10 * u(rng), 8 * u(rng), 0.0f}, n{0, 0, 1};
        // Each light's irradiance at p, from a grid of points on it.
        std::vector<double> irradiance(32, 0.0);
        for (std::uint32_t l = 0; l < 32; ++l)
            for (int k = 0; k < 64; ++k) {
                const LightSample s = sampleLight(b.lights.light(l), b.lights, p, (k % 8 + 0.5f) / 8, (k / 8 + 0.5f) / 8);
                if (s.valid()) irradiance[l] += s.radiance.x * shading::dot(s.direction, n) / s.pdf / 64;
            }
        // E[(E_l / p_l)^2] = sum of E_l^2 / p_l, by the pick's probabilities and the walk's.
        for (std::uint32_t l = 0; l < 32; ++l) {
            const double e2 = irradiance[l] * irradiance[l];
            const float q = table.probability(p, n, l), w = walkProbability(b.lights, p, n, l);
            ASSERT_GT(q, 0.0f);
            ASSERT_GT(w, 0.0f);
            tableMoment += e2 / q;
            walkMoment += e2 / w;
        }
    }
    EXPECT_LT(tableMoment, 0.97 * walkMoment) << tableMoment << " against " << walkMoment;
}

TEST(LightPickTable, StandsAsideForLargeOrEmptyTreesAndPicksALoneLightWhole) {
    Buffer b;
    LightPickTable table;
    makeLights(b, 65, 3);
    table.build(b.lights);
    EXPECT_FALSE(table.on());
    makeLights(b, 0, 3);
    table.build(b.lights);
    EXPECT_FALSE(table.on());
    makeLights(b, 1, 3);
    table.build(b.lights);
    ASSERT_TRUE(table.on());
    float p = 0;
    EXPECT_EQ(table.pick({0, 0, 0}, {0, 0, 1}, 0.3f, p), 0u);
    EXPECT_EQ(p, 1.0f);
    EXPECT_EQ(table.probability({0, 0, 0}, {0, 0, 1}, 0), 1.0f);
    EXPECT_EQ(table.probability({0, 0, 0}, {0, 0, 1}, 7), 0.0f);
}

// Trees whose node count fills the share vectors partly, wholly and over several, at points
// without and with a glossy lobe: each pick returns the probability the MIS weights read
// back, bit for bit, and the lights' shares add up to one wherever some light reaches the
// point.
TEST(LightPickTable, PickedSharesMatchTheReadBackForEveryTreeSize) {
    for (const std::uint32_t lights : {2u, 17u, 33u, 64u}) {
        Buffer b;
        makeLights(b, lights, lights + 1);
        LightPickTable table;
        table.build(b.lights);
        ASSERT_TRUE(table.on());
        std::mt19937 rng(lights);
        std::uniform_real_distribution<float> uniform(0, 1);
        for (int point = 0; point < 80; ++point) {
            const Receiver r = receiver(rng, point / 2);
            const PickLobe lobe = point % 2 ? glossyLobe(rng) : PickLobe{};
            double total = 0;
            for (std::uint32_t l = 0; l < lights; ++l) total += table.probability(r.p, r.n, l, lobe);
            std::uint32_t picked = 0;
            for (int k = 0; k < 16; ++k) {
                float p = 0;
                const float u = k == 0 ? 0.0f : k == 1 ? 0.99999994f : uniform(rng);
                const std::uint32_t light = table.pick(r.p, r.n, u, p, nullptr, lobe);
                if (light == ~0u) continue;
                ++picked;
                ASSERT_LT(light, lights);
                ASSERT_EQ(table.probability(r.p, r.n, light, lobe), p) << lights << " lights, point " << point;
            }
            if (picked > 0) {
                EXPECT_NEAR(total, 1.0, 1e-4) << lights << " lights, point " << point;
            } else {
                EXPECT_EQ(total, 0.0) << lights << " lights, point " << point;
            }
        }
    }
}

// u just below one, where rounding may leave u's share of the total at or past the running
// sum of every weight: the pick is the last light that weighs anything, the one the top of a
// sweep of u picks unless a light thinner than the sweep's step follows it, and where u fell
// within its share lies at the share's top end.
TEST(LightPickTable, UJustBelowOnePicksTheLastLightThatWeighsAnything) {
    constexpr float kBelowOne = 0x1.fffffep-1f;
    constexpr std::uint32_t kSteps = 4096;
    for (const std::uint32_t lights : {7u, 33u, 64u}) {
        Buffer b;
        makeLights(b, lights, 2 * lights + 3);
        LightPickTable table;
        table.build(b.lights);
        ASSERT_TRUE(table.on());
        std::mt19937 rng(lights + 11);
        std::uint32_t checked = 0;
        for (int point = 0; point < 200; ++point) {
            const Receiver r = receiver(rng, point);
            float p = 0, top = 0;
            const std::uint32_t last = table.pick(r.p, r.n, (kSteps - 0.5f) / kSteps, p);
            // A share too thin to hold the sweep's top step leaves the last light unseen.
            if (last == ~0u || !(p > 4.0f / kSteps)) continue;
            const std::uint32_t light = table.pick(r.p, r.n, kBelowOne, top, &p);
            ASSERT_NE(light, ~0u);
            EXPECT_EQ(top, table.probability(r.p, r.n, light));
            // Past the sweep's top step only a light thinner than that step can follow.
            if (light != last) {
                EXPECT_LT(top, 1.0f / kSteps) << lights << " lights, point " << point;
                continue;
            }
            EXPECT_GT(p, 0.99f) << lights << " lights, point " << point;
            EXPECT_LT(p, 1.01f) << lights << " lights, point " << point;
            ++checked;
        }
        EXPECT_GT(checked, 100u) << lights << " lights";
    }
}

// The probability the walk's MIS side gives light `index` from p with normal n: its way
// down the tree as steps, then descentProbability, as a scattered ray that met the light
// would have it.
float walkProbability(const LightBuffer& b, V3 p, V3 n, std::uint32_t index) {
    std::vector<TreeStep> steps;
    struct Entry {
        TreeChild child;
        std::int32_t parent;
        std::uint32_t which;
    };
    std::vector<Entry> stack{{treeChild(b, b.lightCount, 0), -1, 0}};
    while (!stack.empty()) {
        const Entry e = stack.back();
        stack.pop_back();
        const std::uint32_t target = e.child.reference & light_layout::kReferenceIndex;
        if (e.child.reference & light_layout::kLeafBit) {
            if (target == index) return descentProbability(b, steps.data(), e.parent, e.which, p, n);
            continue;
        }
        steps.push_back({target, e.parent, e.which});
        const auto self = static_cast<std::int32_t>(steps.size() - 1);
        stack.push_back({treeChild(b, b.lightCount + target, 1), self, 1});
        stack.push_back({treeChild(b, b.lightCount + target, 0), self, 0});
    }
    return 0.0f;
}

// Trees of more than 64 lights, a third of them plain spots: wherever some light can light
// the point every u picks one, with the probability the MIS side reads back to the bit (by
// the light's way down, and by a ray from the point that meets the light's shape);
// each light's share of u is its probability; a light that gives the point anything keeps
// a share and a true point spot well outside its cone keeps none.
TEST(LightTreeWalk, LargeTreesLoseNoPickAndReadBackTheirProbability) {
    for (const std::uint32_t count : {65u, 200u, 1000u}) {
        Buffer b;
        makeLights(b, count, count + 7);
        ASSERT_EQ(b.lights.boundedCount, count);
        std::mt19937 rng(count);
        std::uniform_real_distribution<float> uniform(0, 1);
        constexpr std::uint32_t kSteps = 1u << 12;
        std::uint32_t darkPoints = 0, spotsDark = 0, lit = 0, shapesMet = 0;
        for (int point = 0; point < 12; ++point) {
            const Receiver r = receiver(rng, point);
            std::vector<std::uint32_t> hits(count, 0);
            std::vector<float> probability(count, -1.0f);
            std::uint32_t none = 0;
            for (std::uint32_t k = 0; k < kSteps; ++k) {
                float p = 0;
                const std::uint32_t light = pickFromTree(b.lights, r.p, r.n, (k + 0.5f) / kSteps, p);
                if (light == ~0u) {
                    ++none;
                    continue;
                }
                ASSERT_LT(light, count);
                ASSERT_GT(p, 0.0f);
                if (probability[light] < 0) {
                    probability[light] = p;
                    ASSERT_EQ(walkProbability(b.lights, r.p, r.n, light), p) << count << " lights, light " << light;
                    // A scattered ray from the point that meets the light's shape reads the same.
                    const LightSample toward = sampleLight(b.lights.light(light), b.lights, r.p, 0.5f, 0.5f);
                    if (toward.valid() && !toward.delta) {
                        const TreeShapeHit hit = intersectTree(b.lights, r.p, toward.direction, 1e30f, r.n,
                                                               [](const Light&) { return true; });
                        if (hit.light == light) {
                            ++shapesMet;
                            ASSERT_EQ(hit.probability, p) << count << " lights, light " << light;
                        }
                    }
                }
                ASSERT_EQ(p, probability[light]);
                ++hits[light];
            }
            ASSERT_TRUE(none == 0 || none == kSteps) << count << " lights, point " << point << " lost " << none;
            darkPoints += none == kSteps;
            double total = 0;
            for (std::uint32_t l = 0; l < count; ++l) {
                const float q = probability[l] >= 0 ? probability[l] : walkProbability(b.lights, r.p, r.n, l);
                total += q;
                if (hits[l]) {
                    // Each light takes one interval of u: the sweep counts it to a step.
                    EXPECT_NEAR(static_cast<double>(hits[l]) / kSteps, q, 2.0 / kSteps) << "light " << l;
                }
                // Whether the light gives the point anything, from a few of its samples.
                const Light light = b.lights.light(l);
                bool gives = false;
                for (int k = 0; k < 16 && !gives; ++k) {
                    const LightSample s = sampleLight(light, b.lights, r.p, (k % 4 + uniform(rng)) / 4, (k / 4 + uniform(rng)) / 4);
                    const bool facing = (r.n.x == 0 && r.n.y == 0 && r.n.z == 0) || shading::dot(s.direction, r.n) > 0;
                    gives = s.valid() && facing;
                }
                if (gives) {
                    ++lit;
                    EXPECT_GT(q, 0.0f) << count << " lights, light " << l << " point " << point;
                }
                if (light.isSpot() && !(light.radius() > 0)) {
                    const V3 from = shading::normalize(r.p - light.position());
                    const float angle = std::acos(std::fmin(1.0f, shading::dot(from, shading::normalize(light.normal()))));
                    if (angle > std::acos(light.w[12]) + 0.01f) {
                        ++spotsDark;
                        EXPECT_EQ(q, 0.0f) << "spot " << l << " point " << point;
                    }
                }
            }
            if (none == 0) {
                EXPECT_NEAR(total, 1.0, 1e-4) << count << " lights, point " << point;
            }
        }
        EXPECT_LT(darkPoints, 3u);
        EXPECT_GT(shapesMet, count / 4);
        EXPECT_GT(lit, count);
        EXPECT_GT(spotsDark, count / 4);
    }
}

}  // namespace
