// A new scene on a renderer that holds one: the previous scene's top and bottom levels are
// gone before anything of the new scene is made, the new scene answers rays alone, and a
// scene without meshes leaves the previous structures where they are.
#include "renderer/renderer.h"

#include <gtest/gtest.h>

#include "renderer/scene_build_test_support.h"
#include "support/scene_rays.h"
#include "support/tiny_scene.h"

namespace {

using namespace scene_build_test;
using tiny_scene::translation;

// `count` squares of half-size `half` (each its own mesh), two units apart along x, at depth z.
std::unique_ptr<Asset> row(std::uint32_t count, float half, float z) {
    tiny_scene::Builder s;
    for (std::uint32_t i = 0; i < count; ++i) s.place(s.quad(half), translation(float(2 * i), 0, z));
    return s.take();
}

scene_rays::Hit down(Renderer& r, float x) {
    const float origin[3] = {x, 0, 0}, direction[3] = {0, 0, -1};
    return scene_rays::closer(r.staticTlas(), r.dynamicTlas(), origin, direction);
}

std::vector<std::uint64_t> structureSerials(const Renderer& r) {
    std::vector<std::uint64_t> serials;
    for (const ResourceRef& b : r.blasList())
        if (b) serials.push_back(b->serial());
    if (r.staticTlas()) serials.push_back(r.staticTlas()->serial());
    return serials;
}

}  // namespace

// Runs in a child with HALCYTE_ASSET_TIMING=1 (read once per process): the first step line
// of the new build tells when its first pieces exist.
TEST(SceneBuildRetire, DISABLED_PreviousStructuresGoFirst) {
    Renderer r(0, *row(40, 0.25f, -4), kRay, 16, 16);
    ASSERT_FLOAT_EQ(down(r, 78).t, 4.0f);  // the last square of the first scene
    const std::vector<std::uint64_t> previous = structureSerials(r);
    ASSERT_EQ(previous.size(), 41u);

    LogCapture log;
    std::size_t liveAtFirstStep = previous.size() + 1;
    log.setHook([&](const std::string& line) {
        if (line.rfind("SCENE BUILD TIMING textures ", 0) != 0) return;
        liveAtFirstStep = 0;
        for (std::uint64_t serial : previous) liveAtFirstStep += r.device()->isLiveSerial(serial) ? 1 : 0;
    });
    r.resetCommandList();
    r.buildScene(*row(3, 0.5f, -2));
    log.setHook(nullptr);
    EXPECT_EQ(liveAtFirstStep, 0u);
    for (std::uint64_t serial : previous) EXPECT_FALSE(r.device()->isLiveSerial(serial));

    // The new scene alone answers: its three wider squares nearer, nothing past them.
    for (std::uint32_t i = 0; i < 3; ++i) {
        const scene_rays::Hit h = down(r, float(2 * i) + 0.4f);
        EXPECT_TRUE(h.hit);
        EXPECT_FLOAT_EQ(h.t, 2.0f);
        EXPECT_EQ(h.instance, i);
    }
    EXPECT_FALSE(down(r, 78).hit);

    // A scene without meshes starts a streamed scene: the structures go, once the GPU is done.
    const std::vector<std::uint64_t> current = structureSerials(r);
    r.resetCommandList();
    r.buildScene(*tiny_scene::Builder().take());
    for (std::uint64_t serial : current) EXPECT_FALSE(r.device()->isLiveSerial(serial));
    EXPECT_TRUE(r.blasList().empty());
    EXPECT_FALSE(down(r, 0.4f).hit);
}

TEST(SceneBuildRetire, PreviousStructuresGoFirst) {
    const auto child = runChildTest("SceneBuildRetire.DISABLED_PreviousStructuresGoFirst", {{"HALCYTE_ASSET_TIMING", "1"}});
    EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}
