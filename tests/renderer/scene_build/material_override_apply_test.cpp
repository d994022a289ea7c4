// Material overrides and viewer materials on a running renderer: a refused list leaves every
// table as it was, an emission and roughness change renders exactly like the scene written
// with that change, viewer layers follow the scene's with their colours as overrides, and a
// coat or rough glass given by an override renders like the same lobe in the scene's own record,
// and a viewer metal added after the build is compensated like the same metal prepared before it.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>

#include "renderer/frame_test_support.h"
#include "renderer/override_pictures.h"
#include "renderer/scene_build/viewer_material_rows.h"
#include "renderer/scene_build_test_support.h"

namespace {

using namespace frame_test;
using override_pictures::renderOwnGivenPlain;
using override_pictures::rmsDifference;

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
    if (roughness != 0.3f) a.surfaceTable[8] |= 4 | 0x8000;  // the roughness an override sets (bits 2 and 15)
    return s.take();
}

std::vector<frame_contract::LinearPixel> render(Renderer& r, int frames) {
    const LightingSettings settings = greyBackground(40, r.width(), r.height());
    const CameraState camera = explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0});
    for (int k = 0; k < frames; ++k) r.draw(camera, Vec3f{0, 0, 0}, settings);
    return r.readLinearImage();
}

// A sphere on a grey diffuse layer 2 filling the middle of the view, lit by an emissive square
// (layer 1) behind the camera; no row asks for the GGX energy table.
std::unique_ptr<Asset> viewerMetalScene() {
    tiny_scene::Builder s;
    s.place(s.quad(3, 1), {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0.5f});  // facing -z
    place(s, addSphere(s, 1.0f, 16, 32), {0, 0, -3.5f});
    Asset& a = s.asset();
    for (std::size_t f = 2; f < a.faceRecords.size() / 4; ++f) a.faceRecords[4 * f + 3] = 2;
    a.textureTexels = {0xFFFFFFFFu, 0xFFBCBCBCu};
    a.materialRows.assign(3 * kMaterialRowWords, 0);
    std::uint32_t* emitter = &a.materialRows[kMaterialRowWords];
    for (int c = 0; c < 3; ++c) emitter[4 + c] = bits(1.0f);
    emitter[7] = 1;
    a.surfaceTable.assign(3 * 4, 0);
    a.surfaceTable[0] = 1;
    a.surfaceTable[8 + 1] = 0xFFFFFF;
    a.surfaceTable[8 + 2] = bits(1.0f);
    a.surfaceTable[8 + 3] = bits(0.3f);
    return s.take();
}

// The mean of each colour channel over the middle half of the image (all on the sphere).
std::array<double, 3> middleChannelMeans(const std::vector<frame_contract::LinearPixel>& pixels, int side) {
    std::array<double, 3> sum{};
    int n = 0;
    for (int y = side / 4; y < 3 * side / 4; ++y)
        for (int x = side / 4; x < 3 * side / 4; ++x, ++n)
            for (int c = 0; c < 3; ++c) sum[c] += pixels[std::size_t(y) * side + x].rgba[c];
    for (double& v : sum) v /= n;
    return sum;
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
    plain->surfaceTable[8] &= ~(4u | 0x8000u);
    for (Asset* a : {flagged.get(), plain.get(), smooth.get()}) a->materialRows[2 * kMaterialRowWords + 24] |= 1;  // a layer over the base
    // The three pictures come from one sample stream, whenever the background kernels arrive.
    const frame_test::LegacySamplerPin legacySampler;
    Renderer a(0, *flagged, scene_build_test::kRay, 16, 16), b(0, *plain, scene_build_test::kRay, 16, 16),
        c(0, *smooth, scene_build_test::kRay, 16, 16);
    const auto withFlag = render(a, 4), withoutFlag = render(b, 4), other = render(c, 4);
    EXPECT_EQ(0, std::memcmp(withFlag.data(), withoutFlag.data(), withFlag.size() * sizeof withFlag[0]));
    EXPECT_NE(0, std::memcmp(withFlag.data(), other.data(), withFlag.size() * sizeof withFlag[0]));
}

namespace {

// A dark sphere (layer 2) lit by a wide panel (layer 1) behind the camera that faces the
// scene, so that a coat's reflection of the panel is much of what the sphere shows. With
// `ownCoat` the sphere's layer has a record of its own with a coat (flag 0x4: weight 1,
// white, roughness 0.3, index 1.6).
std::unique_ptr<Asset> coatScene(bool ownCoat) {
    tiny_scene::Builder s;
    s.place(s.rectangle(2, 1.0f, 4, -4, -4, 4, 1));
    place(s, addSphere(s, 1.0f, 16, 32), {0, 0, -4});
    Asset& a = s.asset();
    for (std::size_t f = 2; f < a.faceRecords.size() / 4; ++f) a.faceRecords[4 * f + 3] = 2;
    a.textureTexels = {0xFFBCBCBCu, 0xFF303030u};
    a.materialRows.assign(3 * kMaterialRowWords, 0);
    std::uint32_t* panel = &a.materialRows[kMaterialRowWords];
    for (int c = 0; c < 3; ++c) panel[4 + c] = bits(2.0f);
    panel[7] = 1;
    a.surfaceTable.assign(3 * 4, 0);
    a.surfaceTable[0] = 1;
    for (std::uint32_t layer = 1; layer < 3; ++layer) {
        a.surfaceTable[4 * layer + 1] = 0xFFFFFF;
        a.surfaceTable[4 * layer + 2] = bits(1.0f);
        a.surfaceTable[4 * layer + 3] = bits(0.3f);
    }
    if (ownCoat) {
        const std::uint32_t index = static_cast<std::uint32_t>(a.materialRows.size() / 4);
        a.materialExtension.assign(52, 0);
        a.materialExtension[0] = 0x4;
        a.materialExtension[12] = bits(1.0f);
        for (int c = 0; c < 3; ++c) a.materialExtension[13 + c] = bits(1.0f);
        a.materialExtension[16] = bits(0.3f);
        a.materialExtension[17] = bits(1.6f);
        a.bsdfRecordWords = 52;
        a.materialRows[2 * kMaterialRowWords + 24] = index << 10;
    }
    return s.take();
}

}  // namespace

// A coat an override gives a layer (its albedo from the coat fit) renders the same picture,
// within the noise, as the same coat written in the scene's own record; the coat shows.
TEST(MaterialOverrideApply, ACoatOverrideRendersLikeTheScenesOwnCoat) {
    const frame_test::LegacySamplerPin legacySampler;
    const frame_test::RestDepthPin steadyDepth;
    auto plainScene = coatScene(false), coated = coatScene(true);
    Renderer own(0, *coated, scene_build_test::kRay, 16, 16), live(0, *plainScene, scene_build_test::kRay, 16, 16),
        plain(0, *plainScene, scene_build_test::kRay, 16, 16);
    MaterialOverride coat;
    coat.layer = 2;
    coat.coatAmount = 1.0f;
    coat.coatGlossiness = 0.7f;
    live.applyMaterialOverrides({coat}, true);
    const auto p = renderOwnGivenPlain(own, live, plain);
    ASSERT_GT(p.noise, 0.0);
    EXPECT_LT(rmsDifference(p.own, p.given), p.noise);
    EXPECT_GT(rmsDifference(p.own, p.plain), 3 * p.noise);
    double a = 0, b = 0;
    for (std::size_t i = 0; i < p.own.size(); ++i) a += p.own[i].rgba[1], b += p.given[i].rgba[1];
    EXPECT_NEAR(b, a, 0.01 * a);
}

namespace {

// A glass sphere (layer 2, index 1.5, clear) in front of a small bright panel (layer 1), so
// that the sphere shows the panel sharp through smooth glass and spread through rough glass.
// With `roughness` above 0 the glass layer has a record of its own that makes it rough
// (flag 0x10, word 15).
std::unique_ptr<Asset> glassScene(float roughness) {
    tiny_scene::Builder s;
    s.place(s.rectangle(2, -8.0f, -0.5f, 0.5f, -0.5f, 0.5f, 1));
    place(s, addSphere(s, 1.2f, 16, 32), {0, 0, -4});
    Asset& a = s.asset();
    for (std::size_t f = 2; f < a.faceRecords.size() / 4; ++f) a.faceRecords[4 * f + 3] = 2 | (1u << 28);
    a.textureTexels = {0xFFBCBCBCu, 0xFFBCBCBCu};
    a.materialRows.assign(3 * kMaterialRowWords, 0);
    std::uint32_t* panel = &a.materialRows[kMaterialRowWords];
    for (int c = 0; c < 3; ++c) panel[4 + c] = bits(8.0f);
    panel[7] = 1;
    std::uint32_t* glass = &a.materialRows[2 * kMaterialRowWords];
    glass[0] = bits(1.5f);
    for (int c = 0; c < 3; ++c) glass[1 + c] = glass[20 + c] = bits(1.0f);
    a.surfaceTable.assign(3 * 4, 0);
    a.surfaceTable[0] = 1;
    for (std::uint32_t layer = 1; layer < 3; ++layer) {
        a.surfaceTable[4 * layer + 1] = 0xFFFFFF;
        a.surfaceTable[4 * layer + 2] = bits(1.0f);
        a.surfaceTable[4 * layer + 3] = bits(0.3f);
    }
    if (roughness > 0) {
        const std::uint32_t index = static_cast<std::uint32_t>(a.materialRows.size() / 4);
        a.materialExtension.assign(52, 0);
        a.materialExtension[0] = 0x10;
        a.materialExtension[15] = bits(roughness);
        a.bsdfRecordWords = 52;
        a.materialRows[2 * kMaterialRowWords + 24] = index << 10;
    }
    return s.take();
}

}  // namespace

// Rough glass given by an override (refraction glossiness 0.6) renders the same picture,
// within the noise, as the same roughness in the scene's own record; the roughness shows.
TEST(MaterialOverrideApply, ARoughGlassOverrideRendersLikeTheScenesOwnRoughGlass) {
    const frame_test::LegacySamplerPin legacySampler;
    const frame_test::RestDepthPin steadyDepth;
    auto smooth = glassScene(0), rough = glassScene(0.4f);
    Renderer own(0, *rough, scene_build_test::kRay, 16, 16), live(0, *smooth, scene_build_test::kRay, 16, 16),
        plain(0, *smooth, scene_build_test::kRay, 16, 16);
    MaterialOverride glossiness;
    glossiness.layer = 2;
    glossiness.refractionGlossiness = 0.6f;
    live.applyMaterialOverrides({glossiness}, true);
    const auto p = renderOwnGivenPlain(own, live, plain);
    ASSERT_GT(p.noise, 0.0);
    EXPECT_LT(rmsDifference(p.own, p.given), p.noise);
    EXPECT_GT(rmsDifference(p.own, p.plain), 3 * p.noise);
}

// A coat on a viewer material based on a scene layer coats the viewer layer's own copy of the
// record; the scene layer keeps its record as it was.
TEST(MaterialOverrideApply, ACoatOnAViewerMaterialLeavesItsBaseLayerAsItWas) {
    auto coated = coatScene(true);
    coated->materialExtension[0] = 0x10;  // a record without coat words of its own: rough glass only
    Renderer r(0, *coated, scene_build_test::kRay, 16, 16);
    ViewerMaterialLayer copy;
    copy.baseLayer = 2;
    r.setViewerMaterials({copy});
    const std::uint32_t layer = r.viewerLayerBase();
    const auto before = r.sceneBuild().materialWords[0];
    const std::uint32_t shared = before[std::size_t(layer) * kMaterialRowWords + 24] >> 10;
    ASSERT_EQ(shared, before[2 * kMaterialRowWords + 24] >> 10);
    MaterialOverride coat;
    coat.layer = layer;
    coat.coatAmount = 0.5f;
    r.applyMaterialOverrides({coat}, true);
    const auto& after = r.sceneBuild().materialWords[0];
    EXPECT_EQ(after[2 * kMaterialRowWords + 24], before[2 * kMaterialRowWords + 24]);
    EXPECT_TRUE(std::equal(before.begin() + 4 * std::ptrdiff_t(shared), before.begin() + 4 * std::ptrdiff_t(shared) + 52,
                           after.begin() + 4 * std::ptrdiff_t(shared)));
    const std::uint32_t own = after[std::size_t(layer) * kMaterialRowWords + 24] >> 10;
    ASSERT_NE(own, shared);
    EXPECT_EQ(after[4 * std::size_t(own)], 0x10u | 1u << 6);
    EXPECT_EQ(after[4 * std::size_t(own) + 2], bits(0.5f));
}

// A rough gold metal from the material lister, added while the studio runs and assigned to the
// sphere, renders like the same metal prepared in the scene before the build (a batch render
// of the project): the first row that asks for energy compensation after the build binds the
// GGX energy table in place of the built-in one.
TEST(MaterialOverrideApply, AViewerMetalAddedAfterTheBuildIsCompensatedLikeAPreparedOne) {
    ViewerMaterialLayer gold;
    gold.kind = 1;
    gold.colour[0] = 1.0f, gold.colour[1] = 0.77f, gold.colour[2] = 0.34f;
    gold.roughness = 0.8f;
    constexpr int kSide = 32;

    auto prepared = viewerMetalScene();
    constexpr std::uint32_t kFirst = 3;  // the first layer after the scene's three rows
    prepareViewerMaterialsBatch(*prepared, std::vector{gold}, std::vector<LayerReassignment>{{{}, 2, kFirst}});
    Renderer batch(0, *prepared, scene_build_test::kRay, kSide, kSide);
    batch.setViewerMaterialLayers({gold}, kFirst);

    auto asset = viewerMetalScene();
    Renderer studio(0, *asset, scene_build_test::kRay, kSide, kSide);
    studio.prepareLiveBaseline(*asset);
    render(studio, 1);  // a frame with the built-in table bound
    studio.setViewerMaterials({gold});
    studio.applyViewerAssignments({{{}, 2, studio.viewerLayerBase()}});
    studio.resetAccumulation(true);

    const auto a = middleChannelMeans(render(batch, 16), kSide), b = middleChannelMeans(render(studio, 16), kSide);
    ASSERT_GT(a[0], 0.05);
    // Equal frames trace the same samples; the margin is for a loaded machine's frame bands.
    // The built-in table left the added metal about half as bright in red.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(b[c], a[c], 0.05 * a[c]) << "channel " << c;
}
