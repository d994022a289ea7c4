// Studio material assignments: refusals before anything changes; a mapping rewrites faces
// from their host words with the target's setup bits; a host assignment under a studio
// mapping goes underneath it; removing the mapping gives the host words back exactly.
#include "renderer/renderer.h"

#include <gtest/gtest.h>

#include "renderer/scene_build_test_support.h"
#include "support/tiny_scene.h"

namespace {

using namespace scene_build_test;
using tiny_scene::translation;

// Mesh 0 on layer 1 with setup bits (two instances), mesh 1 on layer 2 (other setup bits),
// mesh 2 on layer 3 (emissive row), mesh 3 on layer 4 (not opaque); layer 5 has no faces.
std::unique_ptr<Asset> viewerAssignScene() {
    tiny_scene::Builder s;
    const std::uint32_t words[] = {1 | 0x00010000u, 2 | 0x00200000u, 3, 4 | 0x40000000u};
    for (std::uint32_t m = 0; m < 4; ++m) s.quad(0.4f, words[m]);
    s.place(0, translation(0, 0, -4));
    s.place(0, translation(1, 0, -4));
    for (std::uint32_t m = 1; m < 4; ++m) s.place(m, translation(float(m + 1), 0, -4));
    Asset& a = s.asset();
    a.materialRows.assign(6 * kMaterialRowWords, 0);
    a.materialRows[3 * kMaterialRowWords + 7] = 1;
    return s.take();
}

std::vector<std::uint32_t> recordWords(Renderer& r) {
    const auto records = r.readBufferRange(r.materialFaceRecords(), 0, 16 * 8, "x");
    std::vector<std::uint32_t> out;
    for (std::size_t f = 0; f < 8; ++f) out.push_back(records[4 * f + 3]);
    return out;
}

}  // namespace

TEST(ViewerAssign, RefusalsMappingHostUnderneathAndRemoval) {
    auto asset = viewerAssignScene();
    Renderer r(0, *asset, kRay, 16, 16);
    EXPECT_EQ(failure([&] { r.applyViewerAssignments({{{}, 1, 2}}); }),
              "Material assignment needs the live scene (not available in this session)");
    r.prepareLiveBaseline(*asset);
    const LiveSceneState& s = *r.liveScene();
    const auto host = recordWords(r);
    const auto runs = s.layerFaceRuns;
    const struct {
        LayerReassignment assignment;
        std::string message;
    } cases[] = {
        {{{}, 0, 2}, "Material assignment names an unknown material layer 0"},
        {{{}, 1, 6}, "Material assignment names an unknown material layer 6"},
        {{{}, 1, 3}, "Material layer 3 is emissive; reassigning it needs Update Scene"},
        {{{}, 3, 1}, "Material layer 3 is emissive; reassigning it needs Update Scene"},
        {{{}, 1, 5}, "Material layer 5 has no single face setup to copy; needs Update Scene"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure([&] { r.applyViewerAssignments({c.assignment}); }), c.message);
        EXPECT_EQ(recordWords(r), host) << c.message;
        EXPECT_EQ(s.layerFaceRuns, runs) << c.message;
    }

    // Every instance using layer 1 shows layer 2, with layer 2's setup bits.
    LogCapture log;
    const ViewerAssignmentReport report = r.applyViewerAssignments({{{}, 1, 2}});
    EXPECT_EQ(report.meshes, 1u);
    EXPECT_EQ(report.faces, 2u);
    EXPECT_EQ(report.blas, 0u);
    EXPECT_EQ(report.mapped, 1u);
    EXPECT_EQ(log.last("VIEWER ASSIGN").rfind("VIEWER ASSIGN meshes=1 faces=2 blas=0 mapped=1 ms=", 0), 0u);
    auto now = recordWords(r);
    EXPECT_EQ(now[0], 2 | 0x00200000u);
    EXPECT_EQ(now[1], 2 | 0x00200000u);
    EXPECT_TRUE(s.layerFaceRuns[1].empty());
    EXPECT_EQ(s.layerFaceRuns[2], (std::vector<FaceRun>{{0, 4}}));
    EXPECT_EQ(r.viewerBaseFaceWords().at(0), (std::vector<std::uint32_t>{host[0], host[1]}));

    // Host batches are judged by the host's layers; refused and check-only ones change nothing.
    const auto blas = r.blasList();
    EXPECT_EQ(failure([&] { r.applyLiveAssignments({{0, 2, 4}, {1, 2, 4}}, false); }),
              "Instance 0 does not use material layer 2");
    EXPECT_EQ(failure([&] { r.applyLiveAssignments({{0, 1, 4}}, false); }),
              "Instance 0 shares its geometry with 1 other object(s); assign them too or use Update Scene");
    r.applyLiveAssignments({{0, 1, 4}, {1, 1, 4}}, true);
    EXPECT_EQ(recordWords(r), now);
    EXPECT_EQ(r.blasList(), blas);

    // A host assignment on the mapped mesh goes underneath: the host moves layer 1 to layer 4,
    // and the mapping (1 -> 2) laid back over the new host words no longer applies.
    r.applyLiveAssignments({{0, 1, 4}, {1, 1, 4}}, false);
    now = recordWords(r);
    EXPECT_EQ(now[0], 4 | 0x40000000u);
    EXPECT_EQ(r.viewerMeshMapping().at(0).at(1), 2u);
    EXPECT_EQ(r.viewerBaseFaceWords().at(0), (std::vector<std::uint32_t>{4 | 0x40000000u, 4 | 0x40000000u}));
    EXPECT_EQ(s.layerFaceRuns[4], (std::vector<FaceRun>{{0, 2}, {6, 2}}));

    // Mapping 4 -> 2 on that mesh changes opacity: its BLAS is rebuilt; removing the mapping
    // gives back the host words exactly and forgets them.
    const ViewerAssignmentReport opaque = r.applyViewerMeshMapping({{0, {{4, 2}}}});
    EXPECT_EQ(opaque.blas, 1u);
    EXPECT_EQ(recordWords(r)[0], 2 | 0x00200000u);
    r.applyViewerMeshMapping({});
    now = recordWords(r);
    EXPECT_EQ(now[0], 4 | 0x40000000u);
    EXPECT_EQ(now[1], 4 | 0x40000000u);
    EXPECT_TRUE(r.viewerBaseFaceWords().empty());
    EXPECT_TRUE(r.viewerMeshMapping().empty());
    EXPECT_EQ(s.layerFaceRuns[2], (std::vector<FaceRun>{{2, 2}}));
    EXPECT_TRUE(r.textureCensusDue());
}

// Mesh 0 is placed twice: assigning one of its instances changes the other too, and the
// report counts it; assigning every instance of the layer leaves no copy outside.
TEST(ViewerAssign, ReportsInstancedCopiesSharingTheGeometry) {
    auto asset = viewerAssignScene();
    Renderer r(0, *asset, kRay, 16, 16);
    r.prepareLiveBaseline(*asset);
    EXPECT_EQ(r.applyViewerAssignments({{{{0, 1}}, 1, 2}}).sharedInstances, 1u);
    EXPECT_EQ(r.applyViewerAssignments({{{{0, 2}}, 1, 2}}).sharedInstances, 0u);
    EXPECT_EQ(r.applyViewerAssignments({{{}, 1, 2}}).sharedInstances, 0u);
}
