// Override effects on a live scene: the metal bit and UV placements in the device's face
// records, a layer hidden by its opacity seen by host ray queries, and all of it reverted
// when the overrides go.
#include "renderer/renderer.h"

#include <gtest/gtest.h>

#include <bit>

#include "image/half_float.h"
#include "renderer/live/mesh_lookup.h"
#include "renderer/live/uv_placement.h"
#include "renderer/scene_build_test_support.h"
#include "support/scene_rays.h"
#include "support/tiny_scene.h"

namespace {

using namespace scene_build_test;
using tiny_scene::translation;

// One quad at z = -4: face 0 (lower right, x > y) on layer 1, face 1 on layer 2.
std::unique_ptr<Asset> scene() {
    tiny_scene::Builder s;
    s.place(s.quad(0.5f, 1), translation(0, 0, -4));
    s.place(s.quad(0.5f, 1), translation(2, 0, -4));
    Asset& asset = s.asset();
    asset.faceRecords[4 * 1 + 3] = 2;
    asset.faceRecords[0] = floatToHalf(0.0f) | std::uint32_t(floatToHalf(1.0f)) << 16;
    asset.materialRows.resize(3 * kMaterialRowWords, 0);
    return s.take();
}

scene_rays::Hit down(Renderer& r, float x, float y) {
    const float o[3] = {x, y, 0}, d[3] = {0, 0, -1};
    return scene_rays::closer(r.staticTlas(), r.dynamicTlas(), o, d);
}

}  // namespace

TEST(RendererLiveOverrides, MetalOpacityAndUvApplyAndRevert) {
    auto asset = scene();
    const std::vector<std::uint32_t> host = asset->faceRecords;
    Renderer r(0, *asset, kRay, 16, 16);
    r.prepareLiveBaseline(*asset);
    frame(r);
    LiveSceneState& s = *r.liveScene();
    EXPECT_EQ(meshesOfFaceRuns(s, s.layerFaceRuns[2]), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(meshesOfFaceRuns(s, std::vector<FaceRun>{{1, 2}}), (std::vector<std::uint32_t>{0, 1}));

    MaterialOverride metal, hide;
    metal.layer = 1;
    metal.metalness = 1.0f;
    metal.uvTilingU = 2.0f;
    hide.layer = 2;
    hide.opacity = 0.0f;
    r.applyLiveOverrideEffects(std::vector{metal, hide});
    frame(r);  // the top level takes the rebuilt BLAS
    const std::vector<std::uint32_t> now = r.readFaceRecordRuns(std::vector<FaceRun>{{0, 4}}, "test");
    for (std::uint32_t f : {0u, 2u, 3u}) EXPECT_EQ(now[f * 4 + 3], host[f * 4 + 3] | 1u << 29) << f;
    EXPECT_EQ(now[1 * 4 + 3], host[1 * 4 + 3]);
    std::uint32_t placed[3];
    transformFaceUvs({2, 1, 0, 0, 0}, &host[0], placed);
    EXPECT_EQ(now[0], placed[0]);
    EXPECT_TRUE(r.uvPlacementChanged());
    EXPECT_TRUE((s.layerFaceWord[1] >> 29) & 1u);
    EXPECT_EQ(s.hiddenLayers, (std::set<std::uint32_t>{2}));
    EXPECT_TRUE(down(r, 0.2f, -0.2f).hit);
    EXPECT_FALSE(down(r, -0.2f, 0.2f).hit);  // layer 2's face left the BLAS

    r.applyLiveOverrideEffects({});
    frame(r);
    EXPECT_EQ(r.readFaceRecordRuns(std::vector<FaceRun>{{0, 4}}, "test"), host);
    EXPECT_TRUE(s.hiddenLayers.empty());
    EXPECT_TRUE(s.metalOverrides.empty() && s.cutoutOverrides.empty() && s.layerUvTransforms.empty());
    EXPECT_TRUE(down(r, -0.2f, 0.2f).hit);
}

TEST(RendererLiveOverrides, APartialOpacityFlagsTheLayersFacesCutOutInAPrivateStructure) {
    // Opacity 0.4 on layer 2: its face stays in the structure and takes the cut-out flag, so
    // that the device offers its crossings to the kernels; the mesh gets a BLAS of its own
    // (geometry that is not opaque). Without the override the face and the scene BLAS return.
    auto asset = scene();
    const std::vector<std::uint32_t> host = asset->faceRecords;
    Renderer r(0, *asset, kRay, 16, 16);
    r.prepareLiveBaseline(*asset);
    frame(r);
    LiveSceneState& s = *r.liveScene();
    MaterialOverride partly;
    partly.layer = 2;
    partly.opacity = 0.4f;
    r.applyLiveOverrideEffects(std::vector{partly});
    frame(r);
    const std::vector<std::uint32_t> now = r.readFaceRecordRuns(std::vector<FaceRun>{{0, 4}}, "test");
    EXPECT_EQ(now[1 * 4 + 3], host[1 * 4 + 3] | 1u << 30);
    for (std::uint32_t f : {0u, 2u, 3u}) EXPECT_EQ(now[f * 4 + 3], host[f * 4 + 3]) << f;
    EXPECT_TRUE(s.hiddenLayers.empty());
    EXPECT_EQ(s.partlyOpaqueLayers, (std::set<std::uint32_t>{2}));
    EXPECT_TRUE((s.layerFaceWord[2] >> 30) & 1u);
    EXPECT_EQ(s.filteredMeshes.count(0), 1u);
    EXPECT_TRUE(down(r, -0.2f, 0.2f).hit);  // still in the structure

    r.applyLiveOverrideEffects({});
    frame(r);
    EXPECT_EQ(r.readFaceRecordRuns(std::vector<FaceRun>{{0, 4}}, "test"), host);
    EXPECT_TRUE(s.partlyOpaqueLayers.empty() && s.cutoutOverrides.empty());
    EXPECT_FALSE((s.layerFaceWord[2] >> 30) & 1u);
    EXPECT_EQ(s.filteredMeshes.count(0), 0u);
}

TEST(RendererLiveOverrides, ClayWordKeepsItsBits) {
    auto asset = scene();
    Renderer r(0, *asset, kRay, 16, 16);
    r.setClayFlags(0xFFFFFFFFu);
    EXPECT_EQ(r.clayFlags(), 0xFE7E0000u);
    r.setClayFlags(0xFFFDFFFFu);
    EXPECT_EQ(r.clayFlags(), 0u);
}

TEST(RendererLiveOverrides, SurfaceQueryReadsTheLiveTables) {
    auto asset = scene();
    // Layer 2: a constant colour and an IOR; layer 1 takes its colour from its texture.
    std::uint32_t* row2 = asset->materialRows.data() + 2 * kMaterialRowWords;
    row2[0] = std::bit_cast<std::uint32_t>(1.45f);
    row2[24] = 0x80 | 1;
    row2[25] = std::bit_cast<std::uint32_t>(0.25f);
    Renderer r(0, *asset, kRay, 16, 16);
    const MaterialSurfaceInfo before = r.materialSurfaceInfo(2);
    EXPECT_FALSE(before.known);  // no live state yet
    r.prepareLiveBaseline(*asset);

    const MaterialSurfaceInfo zero = r.materialSurfaceInfo(0);
    EXPECT_FALSE(zero.known);
    EXPECT_EQ(zero.baseColour, (std::array<float, 3>{0.5f, 0.5f, 0.5f}));
    const MaterialSurfaceInfo two = r.materialSurfaceInfo(2);
    EXPECT_TRUE(two.known && two.hasBaseColour && two.sourceReflection);
    EXPECT_EQ(two.baseColour[0], 0.25f);
    EXPECT_EQ(two.ior, 1.45f);
    EXPECT_EQ(two.meshes, 1u);
    EXPECT_EQ(two.instances, 1u);
    const MaterialSurfaceInfo one = r.materialSurfaceInfo(1);
    EXPECT_TRUE(one.metalEditable && one.opacityEditable && !one.metal && !one.cutout);
    EXPECT_EQ(one.meshes, 2u);
    EXPECT_EQ(one.instances, 2u);
    MaterialOverride metal;
    metal.layer = 1;
    metal.metalness = 1.0f;  // below 1 the faces stay unflagged: the rows carry the share
    MaterialOverride hidden;
    hidden.layer = 2;
    hidden.opacity = 0.0f;
    r.applyLiveOverrideEffects(std::vector{metal, hidden});
    // The states shown, not the ones saved from before the overrides.
    EXPECT_TRUE(r.materialSurfaceInfo(1).metal);
    EXPECT_TRUE(r.materialSurfaceInfo(2).cutout);
    EXPECT_FALSE(r.materialSurfaceInfo(99).known);  // a layer the tables do not hold
}
