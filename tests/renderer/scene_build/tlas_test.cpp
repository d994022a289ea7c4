// Top-level structures: rebuilds with excluded instances, refits of the dynamic structure,
// the live static mode (its line, patches of dirty ids against full rewrites, the dynamic
// buffers' growth, hidden instances), and ray queries of tiny scenes against analytic hits.
#include "renderer/renderer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "renderer/scene_build_test_support.h"
#include "support/scene_rays.h"
#include "support/tiny_scene.h"

namespace {

using namespace scene_build_test;
using tiny_scene::translation;

// `count` instances of one small square, each one unit further along x, at z = -4.
std::unique_ptr<Asset> row(std::uint32_t count) {
    tiny_scene::Builder s;
    const std::uint32_t quad = s.quad(0.25f);
    for (std::uint32_t i = 0; i < count; ++i) s.place(quad, translation(float(i), 0, -4));
    return s.take();
}

InstanceTransform moveTo(std::uint32_t instance, float x, float y, float z) {
    return {instance, {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z}};
}

scene_rays::Hit down(Renderer& r, float x, float y) {
    const float origin[3] = {x, y, 0}, direction[3] = {0, 0, -1};
    return scene_rays::closer(r.staticTlas(), r.dynamicTlas(), origin, direction);
}

}  // namespace

TEST(SceneBuildTlas, TinySceneHitsMatchAnalyticDistancesIdsPrimitivesAndMasks) {
    tiny_scene::Builder s;
    const std::uint32_t quad = s.quad(1), small = s.quad(0.5f);
    s.place(quad, translation(0, 0, -5));   // 0: the moving instance
    s.place(small, translation(3, 0, -2));  // 1
    s.place(quad, translation(3, 0, -7));   // 2, behind 1
    s.asset().instances[2].idAndMask = 0x01000000u | 0u;  // mask 1: seen only by rays that ask for it
    Renderer r(0, s.asset(), kRay, 16, 16);
    struct Case {
        float x, y;
        std::uint32_t mask;
        bool hit;
        float t;
        std::uint32_t instance, primitive;
    } cases[] = {
        {0.5f, -0.5f, 0xFF, true, 5, 0, 0},   // lower right triangle of the square (0, 1, 2)
        {-0.5f, 0.5f, 0xFF, true, 5, 0, 1},   // upper left (0, 2, 3)
        {3.1f, 0.3f, 0xFF, true, 2, 1, 1},    // the small square in front, its upper left
        {3.8f, 0.1f, 0xFF, true, 7, 2, 0},    // beside it, the square behind
        {3.8f, -0.1f, 0xFE, false, 0, 0, 0},  // its mask shares no bit with the ray's
        {10, 10, 0xFF, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const float origin[3] = {c.x, c.y, 0}, direction[3] = {0, 0, -1};
        const scene_rays::Hit h = scene_rays::closer(r.staticTlas(), r.dynamicTlas(), origin, direction, c.mask);
        EXPECT_EQ(h.hit, c.hit) << c.x << "," << c.y;
        if (!c.hit) continue;
        EXPECT_NEAR(h.t, c.t, 1e-5f);
        EXPECT_EQ(h.instance, c.instance);
        EXPECT_EQ(h.primitive, c.primitive);
    }
}

TEST(SceneBuildTlas, RebuildsLeaveExcludedInstancesOutAndRefitsFollowTheDescriptors) {
    Renderer r(0, *row(3), kRay, 16, 16);
    std::uint32_t count = 0;
    std::vector<RaytracingInstanceDesc> all = r.staticDescriptors();
    r.rebuildTopLevel({0, 1, 2}, all, &count);
    EXPECT_EQ(count, 1u);  // the masked placeholder
    EXPECT_EQ(r.staticTlas()->name(), "static TLAS (rebuilt)");
    EXPECT_EQ(r.dynamicTlas()->name(), "dynamic TLAS (rebuilt)");
    for (float x : {0.f, 1.f, 2.f}) EXPECT_FALSE(scene_rays::trace(r.staticTlas(), std::array<float, 3>{x, 0, 0}.data(),
                                                                   std::array<float, 3>{0, 0, -1}.data())
                                                     .hit);
    r.rebuildTopLevel({0}, {r.staticDescriptors()[0]}, &count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(down(r, 1, 0).instance, 1u);

    // The same dynamic set moved again: rewritten in place and refitted by the next frame.
    r.bindInstanceTransforms({moveTo(0, 0, 5, -4)});
    EXPECT_TRUE(r.topLevel().dynamicDirty);
    EXPECT_EQ(down(r, 0, 0).instance, 0u);  // not before the frame
    frame(r);
    EXPECT_FALSE(r.topLevel().dynamicDirty);
    EXPECT_FALSE(down(r, 0, 0).hit);
    EXPECT_EQ(down(r, 0, 5).instance, 0u);
}

TEST(SceneBuildTlas, LiveStaticModePatchesDirtyIdsUntilThereAreTooMany) {
    LogCapture log;
    Renderer r(0, *row(65540), kRay, 16, 16);
    r.makeStaticUpdatable();
    const std::string line = log.last("LIVE STATIC TLAS");
    EXPECT_EQ(line.rfind("LIVE STATIC TLAS updatable instances=65540 bytes=", 0), 0u) << line;
    EXPECT_NE(line.find(" descriptors_in_system_memory=4194560 ms="), std::string::npos) << line;
    EXPECT_EQ(r.staticTlas()->name(), "static TLAS (updatable)");
    EXPECT_GE(r.topLevel().staticUpdateScratch->getDesc().width, 256u);
    EXPECT_EQ(r.topLevel().dynamicCapacity, 4096u);

    for (std::uint32_t i = 0; i < 65536; ++i) r.markStaticInstanceDirty(i + 1);
    r.markStaticInstanceDirty(70000);  // past the static count: dropped
    frame(r);
    EXPECT_FALSE(r.topLevel().lastPatchWasFull);
    EXPECT_EQ(r.topLevel().lastPatchCount, 65536u);
    for (std::uint32_t i = 0; i < 65537; ++i) r.markStaticInstanceDirty(i);
    frame(r);
    EXPECT_TRUE(r.topLevel().lastPatchWasFull);
    EXPECT_EQ(r.topLevel().lastPatchCount, 65540u);
    EXPECT_EQ(r.topLevel().hiddenRebuilds, 0u);  // refits only

    // Promoted instances mask their static copy; the count of static descriptors stays.
    std::vector<InstanceTransform> batch;
    for (std::uint32_t i = 1; i <= 4096; ++i) batch.push_back(moveTo(i, float(i), 0, -4));
    r.bindInstanceTransforms(batch);
    EXPECT_EQ(log.last("LIVE INSTANCE BIND").rfind("LIVE INSTANCE BIND dynamic=4097 promoted=4096 refit=1 ms=", 0), 0u)
        << log.last("LIVE INSTANCE BIND");
    EXPECT_EQ(r.topLevel().dynamicCapacity, 8192u);  // 4097 after 4096
    EXPECT_EQ(r.topLevel().staticCount, 65540u);
    frame(r);
    EXPECT_EQ(r.patchedStaticDesc(7).instanceMask(), 0u);
    EXPECT_FALSE(scene_rays::trace(r.staticTlas(), std::array<float, 3>{7, 0, 0}.data(),
                                   std::array<float, 3>{0, 0, -1}.data())
                     .hit);
    EXPECT_EQ(down(r, 7, 0).instance, 7u);
    EXPECT_EQ(down(r, 5000, 0).instance, 5000u);
}

TEST(SceneBuildTlas, HiddenDynamicInstancesDropTheirStructureAndAskForResidency) {
    Renderer r(0, *row(3), kRay, 16, 16);
    r.setInteractive(true);
    r.makeStaticUpdatable();
    r.bindInstanceTransforms({moveTo(1, 1, 1, -4)});
    frame(r);
    const std::uint64_t hash = r.topLevel().hiddenDynamicHash;
    r.setInstanceHidden(1, true);
    EXPECT_NE(r.topLevel().hiddenDynamicHash, hash);
    EXPECT_TRUE(r.topLevel().residencyRefresh);
    EXPECT_TRUE(r.topLevel().hiddenSetChanged);
    frame(r);
    EXPECT_EQ(r.topLevel().hiddenRebuilds, 1u);
    EXPECT_FALSE(down(r, 1, 1).hit);
    r.setInstanceHidden(1, false);
    frame(r);
    EXPECT_EQ(down(r, 1, 1).instance, 1u);
}
