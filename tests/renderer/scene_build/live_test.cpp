// Live instance transforms: every refusal in one table (with nothing changed after it),
// free repeats, the moving instance's offset, both bind lines, the emitter dependents, and
// a moved object hit where a scene built with that transform is hit.
#include "renderer/renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "renderer/scene_build/instance_transform_checks.h"
#include "renderer/scene_build_test_support.h"
#include "support/scene_rays.h"
#include "support/tiny_scene.h"

namespace {

using namespace scene_build_test;
using tiny_scene::translation;

// The twelve floats are three rows of four, with the translation in elements 3, 7 and 11.
InstanceTransform entry(std::uint32_t instance, std::array<float, 12> m) { return {instance, m}; }
// The result is a whole transform without rotation or scale, so x, y and z are a position and not
// a step from the current one.
InstanceTransform moveTo(std::uint32_t instance, float x, float y, float z) {
    return entry(instance, {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z});
}

// `count` instances of a square in a row at z = -4; instance 0 moves.
std::unique_ptr<Asset> row(std::uint32_t count) {
    tiny_scene::Builder s;
    const std::uint32_t quad = s.quad(0.25f);
    for (std::uint32_t i = 0; i < count; ++i) s.place(quad, translation(float(i), 0, -4));
    return s.take();
}

// The size test comes first so that memcmp reads equal spans. 64 is the byte size of one
// descriptor.
bool sameBytes(const std::vector<RaytracingInstanceDesc>& a, const std::vector<RaytracingInstanceDesc>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 64) == 0;
}

}  // namespace

TEST(SceneBuildLive, RefusedBatchesChangeNothing) {
    // With 4200 instances, both 4096 limits can be passed using valid IDs, so the ID check cannot
    // be what refuses those batches.
    Renderer r(0, *row(4200), kRay, 16, 16);
    // This leaves instances 0 and 3 in the dynamic set, the state each refusal below must
    // preserve.
    r.bindInstanceTransforms({moveTo(3, 3, 1, -4)});
    const auto ids = r.topLevel().dynamicIds;
    const auto descs = r.topLevel().dynamicDescs;
    const auto statics = r.staticDescriptors();
    const std::uint64_t fence = r.fenceValue();
    // The next float above 1e8 is the smallest value that must fail; 1e8 itself passes further
    // down.
    const float big = std::nextafter(1e8f, std::numeric_limits<float>::infinity());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<InstanceTransform> tooMany, tooWide;
    for (std::uint32_t i = 0; i < 4097; ++i) tooMany.push_back(moveTo(i, 0, 0, 0));
    for (std::uint32_t i = 100; i < 100 + 4095; ++i) tooWide.push_back(moveTo(i, 0, 0, 0));  // 4097 with 0 and 3
    // Two batches put a good entry before a bad one (the NaN and ID 4200), so a bind that applied
    // entries while still checking would show up as a changed table.
    const struct {
        std::vector<InstanceTransform> batch;
        std::string message;
    } cases[] = {
        {tooMany, "Transform batch exceeds 4096 instances"},
        {{moveTo(1, 0, 0, 0), entry(2, {1, 0, 0, nan, 0, 1, 0, 0, 0, 0, 1, 0})},
         "Transform exceeds finite scene coordinate budget"},
        {{moveTo(1, big, 0, 0)}, "Transform exceeds finite scene coordinate budget"},
        {{entry(1, {1e-9f, 0, 0, 0, 0, 1e-9f, 0, 0, 0, 0, 1e-9f, 0})}, "Singular or undersized instance transform"},
        {{entry(1, {1e6f, 0, 0, 0, 0, 1e6f, 0, 0, 0, 0, 0, 0})}, "Singular or ill-conditioned instance transform"},
        {{moveTo(1, 0, 0, 0), moveTo(4200, 0, 0, 0)}, "Transform instance ID outside scene"},
        {{moveTo(5, 0, 0, 0), moveTo(5, 1, 0, 0)}, "Duplicate instance in transform batch"},
        {tooWide, "Dynamic instance set exceeds 4096 instances"},
    };
    for (const auto& c : cases) {
        const std::string message = failure([&] { r.bindInstanceTransforms(c.batch); });
        EXPECT_EQ(message, c.message);
        // The batch is bound a second time because the message alone does not tell the exception's
        // type.
        try {
            r.bindInstanceTransforms(c.batch);
        } catch (const InstanceTransformError&) {
        } catch (...) {
            ADD_FAILURE() << "not an InstanceTransformError: " << c.message;
        }
        EXPECT_EQ(r.topLevel().dynamicIds, ids) << c.message;
        EXPECT_TRUE(sameBytes(r.topLevel().dynamicDescs, descs)) << c.message;
        EXPECT_TRUE(sameBytes(r.staticDescriptors(), statics)) << c.message;
        // An unchanged fence value shows that the refusal submitted no GPU work either.
        EXPECT_EQ(r.fenceValue(), fence) << c.message;
    }
    // The edges that pass: a translation of exactly 1e8, a mirror, a batch of 4096.
    EXPECT_NO_THROW(checkInstanceTransform(moveTo(1, 1e8f, 0, 0), 2));
    EXPECT_NO_THROW(checkInstanceTransform(entry(1, {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}), 2));
    tooMany.pop_back();
    // The IDs become 4-4099, which leaves out 0 and 3. The batch of 4096 is allowed by itself, but
    // the union would hold 4098.
    for (auto& t : tooMany) t.instance += 4;
    EXPECT_EQ(failure([&] { r.bindInstanceTransforms(tooMany); }), "Dynamic instance set exceeds 4096 instances");
    // 4094 new IDs plus instances 0 and 3 fill the dynamic set to exactly 4096.
    tooMany.resize(4094);
    EXPECT_NO_THROW(r.bindInstanceTransforms(tooMany));
    EXPECT_EQ(r.topLevel().dynamicIds.size(), 4096u);
}

TEST(SceneBuildLive, RepeatsAreFreeAndTheMovingOffsetStays) {
    LogCapture log;
    Renderer r(0, *row(3), kRay, 16, 16);
    r.bindInstanceTransforms({moveTo(2, 2, 1, -4)});
    // Searching with rfind at position 0 is a prefix test, which leaves the varying time
    // unchecked. The two dynamic instances are 0, the moving one, and 2.
    EXPECT_EQ(log.last("LIVE INSTANCE BIND").rfind("LIVE INSTANCE BIND dynamic=2 static=1 ms=", 0), 0u)
        << log.last("LIVE INSTANCE BIND");
    frame(r);
    // A repeat submits nothing and logs no live line (background kernel builds may log meanwhile).
    const std::uint64_t fence = r.fenceValue();
    const std::size_t lines = log.count("LIVE ");
    r.bindInstanceTransforms({moveTo(2, 2, 1, -4)});  // repeated: nothing to do
    EXPECT_FALSE(r.topLevel().dynamicDirty);
    EXPECT_EQ(r.fenceValue(), fence);
    EXPECT_EQ(log.count("LIVE "), lines);

    const float offset[3] = {0.5f, 0, 0};
    r.setMovingOffset(offset);
    r.bindInstanceTransforms({moveTo(0, 0, 2, -4)});
    // Binding the moving instance replaces its base and keeps the offset. The descriptor holds the
    // sum: x is 0 + 0.5 and y is 2 + 0.
    EXPECT_EQ(r.topLevel().movingBase[1], 2.0f);
    EXPECT_EQ(r.instanceDescFor(0).transform[0][3], 0.5f);
    EXPECT_EQ(r.instanceDescFor(0).transform[1][3], 2.0f);
    EXPECT_EQ(r.topLevel().movingSlot, 0u);
    EXPECT_FALSE(r.liveMotion().accumulated);
    EXPECT_TRUE(r.liveMotion().nrdHistoryReset);
}

TEST(SceneBuildLive, AMovedObjectIsHitWhereASceneBuiltWithItsTransformIsHit) {
    // A rotation about z (0.8 and 0.6 are its cosine and sine) with the translation (1.5, 0.25,
    // -3).
    const std::array<float, 12> turned = {0.8f, -0.6f, 0, 1.5f, 0.6f, 0.8f, 0, 0.25f, 0, 0, 1, -3};
    std::unique_ptr<Asset> moved = row(3);
    // The live renderer is built from the untouched row. The asset is edited only after that, so
    // the two renderers reach the same placement by different routes.
    Renderer live(0, *moved, kRay, 16, 16);
    live.bindInstanceTransforms({entry(1, turned)});
    frame(live);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) moved->instances[1].transform[r][c] = turned[4 * r + c];
    Renderer exported(0, *moved, kRay, 16, 16);
    int hits = 0;
    for (int y = -10; y <= 10; ++y)
        for (int x = -10; x <= 30; ++x) {
            const float origin[3] = {x * 0.1f, y * 0.1f, 0}, direction[3] = {0, 0, -1};
            // Both acceleration structures are searched because the bind makes instance 1 dynamic
            // in the live renderer, while the other one has had no bind. The hits must agree all
            // the same.
            const auto a = scene_rays::closer(live.staticTlas(), live.dynamicTlas(), origin, direction);
            const auto b = scene_rays::closer(exported.staticTlas(), exported.dynamicTlas(), origin, direction);
            ASSERT_EQ(a.hit, b.hit) << x << "," << y;
            if (!a.hit) continue;
            ++hits;
            EXPECT_EQ(a.instance, b.instance);
            EXPECT_EQ(a.primitive, b.primitive);
            EXPECT_NEAR(a.t, b.t, 1e-5f);
        }
    // Guards against a pass in which nearly every ray misses both scenes.
    EXPECT_GT(hits, 20);
}

TEST(SceneBuildLive, EmitterMovesRefreshTheTableOrAreRefusedWhole) {
    LogCapture log;
    tiny_scene::Builder s;
    const std::uint32_t plain = s.quad(0.25f, 0), lamp = s.quad(0.25f, 1);
    s.place(plain, translation(0, 0, -4));
    s.place(lamp, translation(1, 0, -4));
    // Word 7 of row 1 has to be set before the renderer is built, since the emitter table comes
    // from this asset.
    s.asset().materialRows[28 + 7] |= 1u;  // row 1 emits
    Renderer r(0, s.asset(), kRay, 16, 16);
    r.enableEmitterSampling(s.asset(), false, false, false, false);
    // There is one entry per instance: the plain quad has no dependents and the lamp is flagged.
    ASSERT_EQ(r.emitters().dependencyFlags, (std::vector<std::uint8_t>{0, 2}));
    // Unlike the bind used in the tests above, this call also refreshes what depends on the moved
    // instance: here one emitter with the quad's two triangles.
    r.applyInstanceTransforms({moveTo(1, 2, 0, -4)});
    EXPECT_EQ(log.last("LIVE DEPENDENTS").rfind("LIVE DEPENDENTS emitters=1 triangles=2 glass=0 ms=", 0), 0u)
        << log.last("LIVE DEPENDENTS");
    EXPECT_FALSE(r.liveMotion().accumulated);

    const auto before = r.topLevel().dynamicDescs;
    // checkInstanceTransform accepts a mirror, as tested above, so this refusal comes from the
    // instance being emissive. It must come before the descriptors change.
    EXPECT_EQ(failure([&] { r.applyInstanceTransforms({entry(1, {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -4})}); }),
              "Mirrored (negative scale) emissive objects need Update Scene");
    EXPECT_TRUE(sameBytes(r.topLevel().dynamicDescs, before));
    // A plain instance moves without the dependents.
    log.clear();
    // The log was cleared first, so the lamp's earlier line cannot be counted here.
    r.applyInstanceTransforms({moveTo(0, 0, 1, -4)});
    EXPECT_EQ(log.count("LIVE DEPENDENTS"), 0u);
}

TEST(SceneBuildLive, AMotionStepKeepsEachInstancesStartAndDefersTheRestart) {
    Renderer r(0, *row(3), kRay, 16, 16);
    // The flags are set by hand to put the renderer inside an open motion step with an accumulated
    // image.
    r.liveMotion().motionStepOpen = true;
    r.liveMotion().startTransformsRecorded = true;
    r.liveMotion().accumulated = true;
    r.bindInstanceTransforms({moveTo(1, 1, 2, -4)});
    // Instance 1 moves for the second time and instance 2 for the first, so only instance 2 may
    // add a start.
    r.bindInstanceTransforms({moveTo(1, 1, 3, -4), moveTo(2, 2, 3, -4)});
    ASSERT_EQ(r.liveMotion().stepStart.size(), 2u);
    EXPECT_EQ(r.liveMotion().stepStart.at(1)[3], 1.0f);  // where instance 1 was before its first move
    // The height is 0 from the original row; a start overwritten by the second bind would read 2.
    EXPECT_EQ(r.liveMotion().stepStart.at(1)[7], 0.0f);
    EXPECT_EQ(r.liveMotion().stepStart.at(2)[3], 2.0f);
    EXPECT_TRUE(r.liveMotion().moved);        // the next frame restarts
    // Outside a step a bind clears this flag at once, as the moving-offset test shows.
    EXPECT_TRUE(r.liveMotion().accumulated);  // not now
}
