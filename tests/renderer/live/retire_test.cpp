// Retirement and the studio's own hiding: runs clipped at the scene's end, the moving
// instance kept, retired dynamic instances dropped from the dynamic set, the log lines, and
// what host ray queries see afterwards.
#include "renderer/renderer.h"

#include <gtest/gtest.h>

#include "renderer/scene_build_test_support.h"
#include "support/scene_rays.h"
#include "support/tiny_scene.h"

namespace {

using namespace scene_build_test;
using tiny_scene::translation;

// Five quads in a row at z = -4; instance 0 is the scene's moving instance.
std::unique_ptr<Asset> row() {
    tiny_scene::Builder s;
    const std::uint32_t q = s.quad(0.4f);
    for (int i = 0; i < 5; ++i) s.place(q, translation(float(i), 0, -4));
    return s.take();
}

bool hit(Renderer& r, float x) {
    const float o[3] = {x, 0, 0}, d[3] = {0, 0, -1};
    return scene_rays::closer(r.staticTlas(), r.dynamicTlas(), o, d).hit;
}

}  // namespace

TEST(LiveRetire, RetirementAndViewerHiding) {
    auto asset = row();
    Renderer r(0, *asset, kRay, 16, 16);
    EXPECT_EQ(r.retireLiveInstances({{1, 1}}), 0u);  // no live state: nothing
    EXPECT_EQ(failure([&] { r.setViewerVisibility({{1, 1}}, true); }),
              "Object visibility needs a live session (the viewer was started with --offline)");
    r.bindInstanceTransforms({{3, {1, 0, 0, 3, 0, 1, 0, 0, 0, 0, 1, -4}}});
    r.prepareLiveBaseline(*asset);
    ASSERT_EQ(r.topLevel().dynamicIds, (std::vector<std::uint32_t>{0, 3}));
    LogCapture log;
    // The moving instance stays; 3 leaves the dynamic set; the run past the end is clipped.
    EXPECT_EQ(r.retireLiveInstances({{0, 1}, {3, 9}}), 1u);
    frame(r);
    EXPECT_EQ(r.topLevel().dynamicIds, (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(r.topLevel().movingSlot, 0u);
    EXPECT_EQ(log.last("LIVE RETIRE").rfind("LIVE RETIRE instances=2 dynamic_removed=1 dynamic=1 ms=", 0), 0u);
    EXPECT_TRUE(hit(r, 0));
    EXPECT_FALSE(hit(r, 3));
    EXPECT_FALSE(hit(r, 4));
    EXPECT_TRUE(hit(r, 2));
    // Shown by the host again, a retired instance stays hidden.
    r.applyLiveVisibility({{3, true}}, false);
    frame(r);
    EXPECT_FALSE(hit(r, 3));

    // The user's hiding: a second identical call changes nothing and writes no line.
    EXPECT_EQ(r.setViewerVisibility({{1, 2}}, true), 0u);
    EXPECT_EQ(r.setViewerVisibility({{1, 2}}, true), 0u);
    EXPECT_EQ(log.all("VIEWER VISIBILITY").size(), 1u);
    EXPECT_EQ(log.last("VIEWER VISIBILITY").rfind("VIEWER VISIBILITY hidden=1 instances=2 refused=0 glass_shadow=0 emitters=0 ms=", 0), 0u);
    frame(r);
    EXPECT_FALSE(hit(r, 1));
    EXPECT_FALSE(hit(r, 2));
    r.setViewerVisibility({{2, 1}}, false);
    frame(r);
    EXPECT_TRUE(hit(r, 2));
    EXPECT_FALSE(hit(r, 1));
}
