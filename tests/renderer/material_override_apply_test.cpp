// Material overrides and viewer materials on a running renderer: a refused list leaves every
// table as it was, an emission and roughness change renders exactly like the scene written
// with that change, and viewer layers follow the scene's with their colours as overrides.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "frame_test_support.h"
#include "scene_build_test_support.h"

namespace {

using namespace frame_test;

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// An emissive quad (layer 1) beside a glossy sphere (layer 2) under a grey background.
std::unique_ptr<Asset> scene(float emission[3], float roughness) {
    tiny_scene::Builder s;
    place(s, s.quad(0.6f, 1), {-0.8f, 0, -4});
    place(s, addSphere(s, 0.6f, 12, 24), {0.8f, 0, -4});
    Asset& a = s.asset();
    for (std::size_t f = 2; f < a.faceRecords.size() / 4; ++f) a.faceRecords[4 * f + 3] = 2;
    a.textureTexels = {0xFFBCBCBCu, 0xFFBCBCBCu};  // one 1x1 slice per layer after 0
    a.materialRows.assign(3 * kMaterialRowWords, 0);
    std::uint32_t* emitter = &a.materialRows[kMaterialRowWords];
    for (int c = 0; c < 3; ++c) emitter[4 + c] = bits(emission[c]);
    emitter[7] = 1;
    std::uint32_t* glossy = &a.materialRows[2 * kMaterialRowWords];
    glossy[24] = 0x10;
    for (int c = 0; c < 3; ++c) glossy[20 + c] = bits(0.6f);
    a.surfaceTable.assign(3 * 4, 0);
    a.surfaceTable[0] = 1;  // texture side
    a.surfaceTable[8 + 1] = 0xFFFFFF;
    a.surfaceTable[8 + 2] = bits(1.0f);
    a.surfaceTable[8 + 3] = bits(roughness);
    if (roughness != 0.3f) a.surfaceTable[8] |= 4;  // the roughness an override sets
    return s.take();
}

std::vector<frame_contract::LinearPixel> render(Renderer& r, int frames) {
    const LightingSettings settings = greyBackground(40, r.width(), r.height());
    const CameraState camera = explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0});
    for (int k = 0; k < frames; ++k) r.draw(camera, Vec3f{0, 0, 0}, settings);
    return r.readLinearImage();
}

}  // namespace

TEST(MaterialOverrideApply, ARefusedListLeavesEveryTableAsItWas) {
    float white[3] = {1, 1, 1};
    auto asset = scene(white, 0.3f);
    Renderer r(0, *asset, scene_build_test::kRay, 16, 16);
    MaterialOverride first;
    first.layer = 2;
    first.overrideRoughness = true;
    first.roughness = 0.5f;
    r.applyMaterialOverrides({first}, true);
    EXPECT_TRUE(r.materialTables().userMaterialEditPending);

    const auto words = r.sceneBuild().materialWords[0];
    const auto params = r.sceneBuild().layerHeaders[0];
    MaterialOverride bad = first, duplicate = first;
    bad.layer = 1;
    bad.ior = 0.5f;  // below 1
    MaterialOverride zero;
    zero.layer = 0;
    MaterialOverride outside;
    outside.layer = 3;
    for (const auto& list : {std::vector{bad}, std::vector{first, duplicate}, std::vector{zero}, std::vector{outside}}) {
        EXPECT_EQ(scene_build_test::failure([&] { r.applyMaterialOverrides(list, true); }), "Invalid material override");
        EXPECT_EQ(r.sceneBuild().materialWords[0], words);
        EXPECT_EQ(r.sceneBuild().layerHeaders[0], params);
        EXPECT_EQ(r.materialTables().currentOverrides, std::vector{first});
    }
}

TEST(MaterialOverrideApply, EmissionAndRoughnessRenderLikeTheWrittenScene) {
    float white[3] = {1, 1, 1}, changed[3] = {1.5f, 0.75f, 0.375f};
    auto original = scene(white, 0.3f);
    auto written = scene(changed, 0.7f);

    Renderer live(0, *original, scene_build_test::kRay, 16, 16);
    render(live, 1);
    MaterialOverride emission, rough;
    emission.layer = 1;
    emission.emission = Vec3f{1.0f, 0.5f, 0.25f};
    emission.emissionIntensity = 1.5f;
    rough.layer = 2;
    rough.overrideRoughness = true;
    rough.roughness = 0.7f;
    live.applyMaterialOverrides({rough, emission}, true);
    // The uploaded tables equal the written scene's before any pixel is compared.
    Renderer reference(0, *written, scene_build_test::kRay, 16, 16);
    EXPECT_EQ(live.sceneBuild().materialWords[0], reference.sceneBuild().materialWords[0]);
    EXPECT_EQ(live.sceneBuild().layerHeaders[0], reference.sceneBuild().layerHeaders[0]);

    live.resetAccumulation(true);
    const auto a = render(live, 4);
    const auto b = render(reference, 4);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]));
    EXPECT_FALSE(live.materialTables().materialWordsDirty || live.materialTables().layerParamsDirty);
    Renderer plain(0, *original, scene_build_test::kRay, 16, 16);
    const auto before = render(plain, 4);
    EXPECT_NE(0, std::memcmp(a.data(), before.data(), a.size() * sizeof a[0]));  // the change shows

    // Taking the overrides off brings the scene's own tables back.
    live.applyMaterialOverrides({}, true);
    EXPECT_EQ(live.sceneBuild().materialWords[0], plain.sceneBuild().materialWords[0]);
    EXPECT_EQ(live.sceneBuild().layerHeaders[0], plain.sceneBuild().layerHeaders[0]);
}

TEST(MaterialOverrideApply, ViewerMaterialsAppendLayersAndCarryTheirColours) {
    float white[3] = {1, 1, 1};
    auto asset = scene(white, 0.3f);
    Renderer r(0, *asset, scene_build_test::kRay, 16, 16);
    scene_build_test::LogCapture log;
    ViewerMaterialLayer red, glass;
    red.colour[0] = 0.9f, red.colour[1] = 0.1f, red.colour[2] = 0.1f;
    glass.kind = 2;
    r.setViewerMaterials({red, glass});
    r.setViewerMaterials({red, glass});  // the same list: nothing happens
    ASSERT_EQ(log.all("VIEWER MATERIALS ").size(), 1u);
    EXPECT_EQ(log.last("VIEWER MATERIALS ").rfind("VIEWER MATERIALS layers=2 base=3 optics_floats=", 0), 0u);
    EXPECT_EQ(r.viewerLayerBase(), 3u);
    // The red layer's colour reaches the overrides as a base colour; glass contributes none.
    const auto& params = r.sceneBuild().layerHeaders[0];
    ASSERT_GT(params.size(), 5u * 4);
    EXPECT_TRUE(params[3 * 4] & (1u << 9));
    EXPECT_FALSE(params[4 * 4] & (1u << 9));

    // Past 65,535 layers the list is refused and every table stays as it was.
    const auto words = r.sceneBuild().materialWords[0];
    EXPECT_EQ(scene_build_test::failure([&] { r.setViewerMaterials(std::vector<ViewerMaterialLayer>(65533)); }),
              "Too many materials (the renderer takes 65,535 layers)");
    EXPECT_EQ(r.sceneBuild().materialWords[0], words);
    EXPECT_EQ(r.sceneBuild().layerHeaders[0], params);
    EXPECT_EQ(r.materialTables().viewerMaterials.size(), 2u);
}

// The flag an override sets with its roughness reads no surface map: a scene without surface
// maps renders a layer flagged that way exactly like the same roughness unflagged (a flat
// map's alpha of 1 used to make every overridden layer fully rough).
TEST(MaterialOverrideApply, ARoughnessOverrideRendersItsOwnRoughness) {
    float white[3] = {1, 1, 1};
    auto flagged = scene(white, 0.7f), plain = scene(white, 0.7f), smooth = scene(white, 0.3f);
    plain->surfaceTable[8] &= ~4u;
    for (Asset* a : {flagged.get(), plain.get(), smooth.get()}) a->materialRows[2 * kMaterialRowWords + 24] |= 1;  // a layer over the base
    // The three pictures come from one sample stream, whenever the background kernels arrive.
    const frame_test::LegacySamplerPin legacySampler;
    Renderer a(0, *flagged, scene_build_test::kRay, 16, 16), b(0, *plain, scene_build_test::kRay, 16, 16),
        c(0, *smooth, scene_build_test::kRay, 16, 16);
    const auto withFlag = render(a, 4), withoutFlag = render(b, 4), other = render(c, 4);
    EXPECT_EQ(0, std::memcmp(withFlag.data(), withoutFlag.data(), withFlag.size() * sizeof withFlag[0]));
    EXPECT_NE(0, std::memcmp(withFlag.data(), other.data(), withFlag.size() * sizeof withFlag[0]));
}
