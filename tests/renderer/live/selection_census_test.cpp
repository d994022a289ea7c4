// Selection runs clipped to the scene, the texture census over hidden meshes, and a host
// deformation during motion blur (shutter mode) that keeps the accumulation.
#include "renderer/renderer.h"

#include <gtest/gtest.h>

#include "renderer/scene_build_test_support.h"
#include "support/tiny_scene.h"

namespace {

using namespace scene_build_test;
using tiny_scene::translation;

// Eight instances: mesh 0 (layers 1 and 2) placed twice, mesh 1 (layer 2) once, mesh 2
// (layer 3) five times.
std::unique_ptr<Asset> censusScene() {
    tiny_scene::Builder s;
    s.quad(0.4f, 1);
    s.quad(0.4f, 2);
    s.quad(0.4f, 3);
    s.asset().faceRecords[4 * 1 + 3] = 2;
    s.place(0, translation(0, 0, -4));
    s.place(0, translation(1, 0, -4));
    s.place(1, translation(2, 0, -4));
    for (int k = 0; k < 5; ++k) s.place(2, translation(float(k), 2, -4));
    s.asset().materialRows.assign(4 * kMaterialRowWords, 0);
    s.asset().shadingNormals.assign(3 * 6, 0x7FFF7FFFu);  // deformation rewrites them
    return s.take();
}

}  // namespace

TEST(LiveSelection, RunsAreClippedAndCleared) {
    auto asset = censusScene();
    Renderer r(0, *asset, kRay, 16, 16);
    r.setInstanceObjects({10, 11, 12, 13, 14, 15});
    const std::uint64_t generation = r.frameState().selectionGeneration;
    r.selectInstances(5, 10);
    EXPECT_EQ(r.frameState().selection[0], 5u);
    EXPECT_EQ(r.frameState().selectionCount, 3u);
    EXPECT_EQ(r.selection().selectedObject, 15u);
    r.selectInstances(6, 1);
    EXPECT_EQ(r.selection().selectedObject, 0xFFFFFFFFu);  // past the object table
    r.selectInstanceRanges({{0xFFFFFFFFu, 2}, {9, 1}, {1, 0}, {2, 3}, {6, 9}, {0, 1}});
    EXPECT_EQ(r.frameState().selection[0], 2u);
    EXPECT_EQ(r.frameState().selectionCount, 3u);
    EXPECT_EQ(r.selection().extraRuns, (std::vector<InstanceRun>{{6, 2}, {0, 1}}));
    r.selectInstanceRanges({});
    EXPECT_EQ(r.frameState().selection[0], 0xFFFFFFFFu);
    EXPECT_EQ(r.frameState().selectionCount, 1u);
    EXPECT_TRUE(r.selection().extraRuns.empty());
    EXPECT_EQ(r.frameState().selectionGeneration, generation + 4);
    EXPECT_EQ(r.instanceTransform(2)[3], 2.0f);
}

TEST(LiveCensus, LayersOnlyOnHiddenMeshesAreUnused) {
    auto asset = censusScene();
    Renderer r(0, *asset, kRay, 16, 16);
    r.setInteractive(true);
    r.prepareLiveBaseline(*asset);
    LogCapture log;
    r.censusUnusedTextures();
    EXPECT_EQ(r.textureCensus().lastUnused, (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(log.count("TEXTURE UNUSED"), 0u);  // nothing changed from the start
    // Hiding mesh 1's only instance leaves layer 2 in use by mesh 0; hiding mesh 0 too frees
    // layers 1 and 2.
    r.setViewerVisibility({{2, 1}}, true);
    EXPECT_TRUE(r.textureCensusDue());
    r.censusUnusedTextures();
    EXPECT_FALSE(r.textureCensusDue());
    EXPECT_EQ(r.textureCensus().lastUnused, (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(log.last("TEXTURE UNUSED"),
              "TEXTURE UNUSED layers=0 of=4 visible_meshes=2 of_meshes=3 streamed=0 hidden_geometry_mb=0");
    r.setViewerVisibility({{0, 2}}, true);
    r.censusUnusedTextures();
    EXPECT_EQ(r.textureCensus().lastUnused, (std::vector<std::uint8_t>{0, 1, 1, 0}));
    EXPECT_EQ(log.last("TEXTURE UNUSED"),
              "TEXTURE UNUSED layers=2 of=4 visible_meshes=1 of_meshes=3 streamed=0 hidden_geometry_mb=0");
    const std::size_t lines = log.count("TEXTURE UNUSED");
    r.censusUnusedTextures();
    EXPECT_EQ(log.count("TEXTURE UNUSED"), lines);  // the same result is not reported again
}

TEST(LiveShutter, DeformationDuringMotionBlurKeepsTheAccumulation) {
    auto asset = censusScene();
    Renderer r(0, *asset, kRay, 16, 16);
    r.setShutterActive(true);
    EXPECT_TRUE(r.motionStep().shutterMode);
    r.beginMotionStep();
    EXPECT_FALSE(r.liveMotion().motionStepOpen);  // no step begins during motion blur
    r.liveMotion().accumulated = true;
    HostMeshDeform d;
    d.instance = 2;
    d.vertexCount = 4;
    d.runs = {{0, 4}};
    d.positions = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0.5f, 0.5f, 0, -0.5f, 0.5f, 0};
    r.applyHostDeformation({d}, false);
    EXPECT_TRUE(r.liveMotion().accumulated);
    r.setShutterActive(false);
    EXPECT_FALSE(r.motionStep().shutterMode);
    r.applyHostDeformation({d}, false);
    EXPECT_FALSE(r.liveMotion().accumulated);
}
