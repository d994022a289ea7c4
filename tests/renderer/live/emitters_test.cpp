// Live edits of emitter instances: a deformed emissive mesh's emitter triangles take the new
// positions (the table's area follows), and a retired emitter leaves the emitter table.
#include "renderer/renderer.h"

#include <gtest/gtest.h>

#include "renderer/scene_build_test_support.h"
#include "support/tiny_scene.h"

using namespace scene_build_test;

// Layer 1 is the one with emission words set, so of the two quads the second placement, instance
// 1, supplies the table's two triangles. A quad of half size 0.5 has area 1, and moving its
// corners to plus and minus 1 makes it 2 by 2, area 4.
TEST(LiveEmitters, EmitterTrianglesFollowTheDeformedMesh) {
    tiny_scene::Builder s;
    s.place(s.quad(0.5f, 2), tiny_scene::translation(3, 0, -4));  // the scene's moving instance
    s.place(s.quad(0.5f, 1), tiny_scene::translation(0, 0, -4));
    Asset& a = s.asset();
    a.materialRows.assign(3 * kMaterialRowWords, 0);
    a.materialRows[kMaterialRowWords + 7] = 1;  // layer 1 emits
    a.shadingNormals.assign(12, 0x7FFF7FFFu);
    auto asset = s.take();
    Renderer r(0, *asset, kRay, 16, 16);
    r.enableEmitterSampling(*asset, false, false, true, false);
    ASSERT_EQ(r.emitters().triangleCount, 2u);
    EXPECT_DOUBLE_EQ(r.emitters().totalArea, 1.0);

    HostMeshDeform d;
    d.instance = 1;
    d.vertexCount = 4;
    d.runs = {{0, 4}};
    // The instance is shifted along z alone, so the x and y values checked below are the same in
    // mesh space and in world space.
    d.positions = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    LogCapture log;
    r.applyHostDeformation({d}, false);
    // Corner 0 gives x = -1, corner 2 gives y = 1 and corner 3 gives x = -1, so one component of
    // every vertex is checked.
    const EmissiveTriangle& t = r.emitters().sources.lists.at(0).at(1);  // face 1: corners 0, 2, 3
    EXPECT_EQ((std::vector<float>{t.vertex[0][0], t.vertex[1][1], t.vertex[2][0]}), (std::vector<float>{-1, 1, -1}));
    EXPECT_DOUBLE_EQ(r.emitters().totalArea, 4.0);
    EXPECT_EQ(log.last("LIVE DEPENDENTS").rfind("LIVE DEPENDENTS emitters=1 triangles=2 glass=0", 0), 0u);
}

TEST(LiveEmitters, RetiringAnEmitterTakesItOutOfTheEmitterTable) {
    tiny_scene::Builder s;
    s.place(s.quad(0.5f, 2), tiny_scene::translation(3, 0, -4));
    s.place(s.quad(0.5f, 1), tiny_scene::translation(0, 0, -4));
    s.asset().materialRows.assign(3 * kMaterialRowWords, 0);
    s.asset().materialRows[kMaterialRowWords + 7] = 1;
    auto asset = s.take();
    Renderer r(0, *asset, kRay, 16, 16);
    r.enableEmitterSampling(*asset, false, false, true, false);
    r.prepareLiveBaseline(*asset);
    ASSERT_EQ(r.emitters().triangleCount, 2u);
    LogCapture log;
    r.retireLiveInstances({{1, 1}});
    EXPECT_EQ(r.emitters().triangleCount, 0u);
    // Searching with rfind from position 0 tests for a prefix, so the rest of the log line may
    // vary. The line still says emitters=1 with no triangles left, so that figure is not a count
    // of remaining emitters.
    EXPECT_EQ(log.last("LIVE DEPENDENTS").rfind("LIVE DEPENDENTS emitters=1 triangles=0 glass=0", 0), 0u);
}
