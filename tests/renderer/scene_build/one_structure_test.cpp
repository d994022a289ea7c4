// The one top-level structure of frames that keep the moving instance where it is: the
// picture it draws is the pair's to the byte, and whatever changes the top levels afterwards
// (a moving offset, a live transform, the live static mode, a rebuilt pair) puts the pair
// back so that the change is seen.
#include "renderer/renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "renderer/frame_test_support.h"
#include "renderer/light_fixtures.h"
#include "renderer/scene_build_test_support.h"
#include "support/scene_rays.h"

namespace {

using namespace scene_build_test;
using frame_test::explicitCamera;

// The moving instance 0 (a sphere) in front of a wall, a small square beside it, and a
// sphere light above them.
std::unique_ptr<Asset> sphereBeforeWall() {
    tiny_scene::Builder s;
    frame_test::addSphere(s, 0.6f);
    frame_test::addSquare(s, 6);
    frame_test::addSquare(s, 0.4f);
    frame_test::place(s, 0, {0, 0, -4});
    frame_test::place(s, 1, {0, 0, -6});
    frame_test::place(s, 2, {1.3f, 0.6f, -3.5f});
    s.asset().lights = {light_fixtures::sphereLight({-0.5f, 1.6f, -2.5f}, 0.3f)};
    return s.take();
}

std::vector<float> drawFrames(Renderer& r, Vec3f offset, int frames) {
    const LightingSettings settings = frame_test::verticalFov(60, r.width(), r.height());
    const CameraState camera = explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0});
    for (int k = 0; k < frames; ++k) r.draw(camera, offset, settings);
    return r.readLinearPixels();
}

bool samePicture(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Closest hits over a grid of rays down -z, through both slots, as the kernels take them.
std::vector<scene_rays::Hit> hitGrid(Renderer& r) {
    std::vector<scene_rays::Hit> hits;
    for (int y = -12; y <= 12; ++y)
        for (int x = -24; x <= 24; ++x) {
            const float origin[3] = {x * 0.1f, y * 0.1f, 0}, down[3] = {0, 0, -1};
            hits.push_back(scene_rays::closer(r.staticTlas(), r.dynamicTlas(), origin, down));
        }
    return hits;
}

void expectSameHits(Renderer& a, Renderer& b, const char* what) {
    const auto x = hitGrid(a), y = hitGrid(b);
    ASSERT_EQ(x.size(), y.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        ASSERT_EQ(x[i].hit, y[i].hit) << what << " ray " << i;
        if (!x[i].hit) continue;
        EXPECT_EQ(x[i].instance, y[i].instance) << what << " ray " << i;
        EXPECT_EQ(x[i].primitive, y[i].primitive) << what << " ray " << i;
        EXPECT_EQ(x[i].t, y[i].t) << what << " ray " << i;
    }
}

InstanceTransform translatedTo(std::uint32_t instance, float x, float y, float z) {
    return {instance, {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z}};
}

}  // namespace

TEST(OneStructure, AStillDrawsThePairsPictureAndAMoveAfterItsFirstFrameIsSeen) {
    frame_test::LegacySamplerPin sampler;
    const std::unique_ptr<Asset> scene = sphereBeforeWall();
    Renderer pair(0, *scene, kRay, 48, 32);
    Renderer one(0, *scene, kRay, 48, 32);
    sgpu::Resource* const pairStatic = one.staticTlas();
    ASSERT_TRUE(one.joinMovingInstance());
    ASSERT_TRUE(one.topLevel().oneStructure);
    EXPECT_TRUE(one.joinMovingInstance());  // joined already: nothing more to do
    EXPECT_EQ(one.topLevel().pairStatic.get(), pairStatic);
    EXPECT_EQ(scene_rays::structureOf(one.staticTlas())->primitiveCount(), 3u);
    EXPECT_EQ(scene_rays::structureOf(pair.staticTlas())->primitiveCount(), 2u);
    expectSameHits(one, pair, "joined");

    const std::vector<float> still = drawFrames(pair, {0, 0, 0}, 3);
    EXPECT_TRUE(samePicture(drawFrames(one, {0, 0, 0}, 3), still));
    EXPECT_TRUE(one.topLevel().oneStructure);
    float brightest = 0;
    for (std::size_t i = 0; i < still.size(); i += 4) brightest = std::max(brightest, still[i]);
    EXPECT_GT(brightest, 0.0f);  // a lit picture, not two black ones

    // The moving instance moves after the first frames: the pair comes back in place.
    const std::vector<float> moved = drawFrames(pair, {1.5f, 0, 0}, 2);
    EXPECT_TRUE(samePicture(drawFrames(one, {1.5f, 0, 0}, 2), moved));
    EXPECT_FALSE(one.topLevel().oneStructure);
    EXPECT_EQ(one.staticTlas(), pairStatic);
    EXPECT_FALSE(one.topLevel().pairStatic);
    EXPECT_FALSE(samePicture(moved, drawFrames(pair, {0, 0, 0}, 2)));  // and the move shows
    drawFrames(one, {0, 0, 0}, 2);
    expectSameHits(one, pair, "moved back");
}

TEST(OneStructure, EveryOtherChangeToTheTopLevelsEndsItAndOnlyTheFirstPairJoins) {
    const std::unique_ptr<Asset> scene = sphereBeforeWall();
    struct Case {
        const char* what;
        std::function<void(Renderer&)> change;
        bool joinsAgain;  // the moving instance alone in the dynamic structure again
    };
    const Case cases[] = {
        {"live transform of the moving instance", [](Renderer& r) { r.bindInstanceTransforms({translatedTo(0, -1, 0.5f, -4)}); }, true},
        {"live transform of another instance", [](Renderer& r) { r.bindInstanceTransforms({translatedTo(2, -1.5f, 0, -3)}); }, false},
        {"the live static mode", [](Renderer& r) { r.makeStaticUpdatable(); }, false},
        {"a rebuilt pair", [](Renderer& r) { r.rebuildTopLevel({0}, {r.staticDescriptors()[0]}); }, true},
    };
    for (const Case& c : cases) {
        Renderer pair(0, *scene, kRay, 16, 16);
        Renderer one(0, *scene, kRay, 16, 16);
        ASSERT_TRUE(one.joinMovingInstance()) << c.what;
        c.change(pair);
        c.change(one);
        frame(pair);
        frame(one);
        EXPECT_FALSE(one.topLevel().oneStructure) << c.what;
        EXPECT_FALSE(one.topLevel().pairStatic) << c.what;
        expectSameHits(one, pair, c.what);
        // Joining again takes the moving instance as it is now; more dynamic instances or the
        // live static mode keep the pair.
        EXPECT_EQ(one.joinMovingInstance(), c.joinsAgain) << c.what;
        if (c.joinsAgain) expectSameHits(one, pair, c.what);
    }
    // Nor does a change still waiting for its frame join.
    Renderer waiting(0, *scene, kRay, 16, 16);
    waiting.bindInstanceTransforms({translatedTo(0, -1, 0.5f, -4)});
    EXPECT_FALSE(waiting.joinMovingInstance());
    EXPECT_FALSE(waiting.topLevel().oneStructure);
}
