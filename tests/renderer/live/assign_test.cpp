// Host material assignments: every refusal as a table with face records, runs and BLAS
// unchanged afterwards; then faces rewritten with the target's setup bits, the face runs
// following them, and a BLAS rebuilt only when the opacity changes.
#include "renderer/renderer.h"

#include <gtest/gtest.h>

#include "renderer/scene_build_test_support.h"
#include "support/tiny_scene.h"

namespace {

using namespace scene_build_test;
using tiny_scene::translation;

// Meshes: 0 (layer 1, two instances), 1 (layer 2), 2 (layer 3, not opaque), 3 (layer 4,
// emissive row), 4 (layer 5, glass), 5 (layer 6, two setups); one instance each otherwise.
std::unique_ptr<Asset> assignScene() {
    tiny_scene::Builder s;
    const std::uint32_t words[] = {1, 2 | 0x00200000u, 3 | 0x40000000u, 4, 5 | 0x10000000u, 6};
    for (std::uint32_t m = 0; m < 6; ++m) s.quad(0.4f, words[m]);
    s.place(0, translation(0, 0, -4));
    s.place(0, translation(1, 0, -4));
    for (std::uint32_t m = 1; m < 6; ++m) s.place(m, translation(float(m + 1), 0, -4));
    Asset& a = s.asset();
    a.faceRecords[4 * 11 + 3] |= 0x00010000u;  // the second face of layer 6 has other bits
    a.materialRows.assign(8 * kMaterialRowWords, 0);
    a.materialRows[4 * kMaterialRowWords + 7] = 1;  // layer 4 emits
    return s.take();
}

}  // namespace

TEST(LiveAssign, RefusalsThenFacesRunsAndBlas) {
    auto asset = assignScene();
    Renderer r(0, *asset, kRay, 16, 16);
    EXPECT_EQ(failure([&] { r.applyLiveAssignments({}, false); }), "");
    EXPECT_EQ(failure([&] { r.applyLiveAssignments({{0, 1, 2}}, false); }),
              "Live material assignment is not available for this scene");
    r.prepareLiveBaseline(*asset);
    const LiveSceneState& s = *r.liveScene();
    const auto runs = s.layerFaceRuns;
    const auto faces = r.readBufferRange(r.materialFaceRecords(), 0, 16 * 12, "x");
    const auto blas = r.blasList();
    const struct {
        std::vector<LiveAssignment> batch;
        std::string message;
    } cases[] = {
        {{{7, 1, 2}}, "Assignment names an unknown instance 7"},
        {{{0, 0, 2}, {1, 0, 2}}, "Assignment names an unknown material layer 0"},
        {{{0, 1, 65535}, {1, 1, 65535}}, "Assignment names an unknown material layer 65535"},
        {{{0, 1, 8}, {1, 1, 8}}, "Material layer 8 has no single face setup to copy; needs Update Scene"},
        {{{3, 4, 2}}, "Material layer 4 is emissive; reassigning it needs Update Scene"},
        {{{0, 1, 5}, {1, 1, 5}}, "Material layer 5 is glass; reassigning it needs Update Scene"},
        {{{0, 1, 6}, {1, 1, 6}}, "Material layer 6 has no single face setup to copy; needs Update Scene"},
        {{{0, 1, 7}, {1, 1, 7}}, "Material layer 7 has no single face setup to copy; needs Update Scene"},
        {{{2, 1, 2}}, "Instance 2 does not use material layer 1"},
        {{{1, 1, 2}}, "Instance 1 shares its geometry with 1 other object(s); assign them too or use Update Scene"},
        {{{0, 1, 2}, {1, 1, 3}}, "Instances of one mesh need the same material assignment"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure([&] { r.applyLiveAssignments(c.batch, false); }), c.message);
        EXPECT_EQ(s.layerFaceRuns, runs) << c.message;
        EXPECT_EQ(r.readBufferRange(r.materialFaceRecords(), 0, 16 * 12, "x"), faces) << c.message;
    }
    // Mixed source layers may be reassigned from; check only changes nothing.
    r.applyLiveAssignments({{6, 6, 2}}, true);
    EXPECT_EQ(s.layerFaceRuns, runs);

    LogCapture log;
    r.applyLiveAssignments({{1, 1, 2}, {0, 1, 2}}, false);
    const auto after = r.readBufferRange(r.materialFaceRecords(), 0, 16 * 12, "x");
    EXPECT_EQ(after[3], 2 | 0x00200000u);
    EXPECT_EQ(after[7], 2 | 0x00200000u);
    EXPECT_EQ(after[11], faces[11]);
    EXPECT_TRUE(s.layerFaceRuns[1].empty());
    EXPECT_EQ(s.layerFaceRuns[2], (std::vector<FaceRun>{{0, 4}}));
    EXPECT_EQ(r.blasList()[0].get(), blas[0].get());  // same opacity: the BLAS stays
    EXPECT_EQ(log.last("LIVE ASSIGN").rfind("LIVE ASSIGN instances=2 meshes=1 faces=2 blas=0 ms=", 0), 0u);
    // Onto a layer that is not opaque: the mesh's BLAS is rebuilt.
    r.applyLiveAssignments({{2, 2, 3}}, false);
    EXPECT_EQ(r.readBufferRange(r.materialFaceRecords(), 16 * 2, 16, "x")[3], 3 | 0x40000000u);
    EXPECT_EQ(s.layerFaceRuns[2], (std::vector<FaceRun>{{0, 2}}));
    EXPECT_EQ(s.layerFaceRuns[3], (std::vector<FaceRun>{{2, 4}}));
    EXPECT_EQ(s.filteredMeshes.count(1), 1u);
    EXPECT_EQ(log.last("LIVE ASSIGN").rfind("LIVE ASSIGN instances=1 meshes=1 faces=2 blas=1 ms=", 0), 0u);
    // Per mesh, the layers its faces use now.
    const auto lists = r.meshLayerLists();
    EXPECT_EQ(lists[0], (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(lists[1], (std::vector<std::uint32_t>{3}));
    EXPECT_EQ(lists[5], (std::vector<std::uint32_t>{6}));
}
