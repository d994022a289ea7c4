// Live material edits on a running renderer: a batch applied live gives the tables and the
// picture of the scene written with the same change; a refused batch changes nothing; new
// emission records come from the live pool; opacity hides and shows a layer's faces; and the
// material overrides stay on top of the host's new values.
#include "live/material_apply.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "renderer/frame_test_support.h"
#include "renderer/live/texture_slice.h"
#include "renderer/override_pictures.h"
#include "renderer/scene_build_test_support.h"

namespace {

using namespace frame_test;
using scene_build_test::failure;

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }
float real(std::uint32_t w) { return std::bit_cast<float>(w); }

// What the written scene carries of the edits below.
struct Written {
    float emission[3] = {1, 1, 1};
    float roughness = 0.3f;
    bool roughnessOverride = false;
    float ior = 1.5f;
    float reflection[3] = {0.6f, 0.6f, 0.6f};
    float normalStrength = 1.0f;
    std::uint32_t layer3Texel = 0xFFBCBCBCu;
    bool layer3Metal = false;
    float layer4Colour[3] = {0.5f, 0.5f, 0.5f};
};

// An emissive quad (layer 1), a glossy sphere (layer 2), a diffuse quad coloured by its
// texture slice (layer 3) and a quad with a constant base colour (layer 4).
std::unique_ptr<Asset> scene(const Written& w) {
    tiny_scene::Builder s;
    place(s, s.quad(0.4f, 1), {-0.8f, 0.5f, -4});
    place(s, addSphere(s, 0.6f, 12, 24), {0.8f, 0, -4});
    const std::uint32_t layer3 = s.quad(0.5f, w.layer3Metal ? (3u | 1u << 29) : 3u);
    place(s, layer3, {-0.6f, -0.6f, -4});
    place(s, s.quad(0.3f, 4), {0.2f, -0.9f, -4});
    Asset& a = s.asset();
    const std::uint32_t sphere = 1;
    const AssetMesh& m = a.meshes[sphere];
    for (std::uint32_t f = m.firstTriangle; f < m.firstTriangle + m.triangleCount; ++f) a.faceRecords[4 * f + 3] = 2;
    a.textureTexels = {0xFFBCBCBCu, 0xFFBCBCBCu, w.layer3Texel, 0xFFBCBCBCu};  // one 1x1 slice per layer after 0
    a.materialRows.assign(5 * kMaterialRowWords, 0);
    std::uint32_t* emitter = &a.materialRows[kMaterialRowWords];
    for (int c = 0; c < 3; ++c) emitter[4 + c] = bits(w.emission[c]);
    emitter[7] = 1;
    std::uint32_t* glossy = &a.materialRows[2 * kMaterialRowWords];
    glossy[0] = bits(w.ior);
    glossy[24] = 0x11;  // a source-reflection layer
    for (int c = 0; c < 3; ++c) glossy[20 + c] = bits(w.reflection[c]);
    std::uint32_t* constant = &a.materialRows[4 * kMaterialRowWords];
    constant[24] = 0x80;
    for (int c = 0; c < 3; ++c) constant[25 + c] = bits(w.layer4Colour[c]);
    a.surfaceTable.assign(5 * 4, 0);
    a.surfaceTable[0] = 1;  // texture side
    for (int layer = 1; layer < 5; ++layer) {
        a.surfaceTable[4 * layer + 1] = 0xFFFFFF;
        a.surfaceTable[4 * layer + 2] = bits(1.0f);
        a.surfaceTable[4 * layer + 3] = bits(0.5f);
    }
    a.surfaceTable[8 + 2] = bits(w.normalStrength);
    a.surfaceTable[8 + 3] = bits(w.roughness);
    if (w.roughnessOverride) a.surfaceTable[8] |= 4 | 0x8000;  // what a live roughness edit sets
    return s.take();
}

std::unique_ptr<Renderer> liveRenderer(const Asset& asset) {
    auto r = std::make_unique<Renderer>(0, asset, scene_build_test::kRay, 16, 16);
    r->prepareLiveBaseline(asset);
    return r;
}

std::vector<frame_contract::LinearPixel> render(Renderer& r, int frames) {
    const LightingSettings settings = greyBackground(40, r.width(), r.height());
    const CameraState camera = explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0});
    for (int k = 0; k < frames; ++k) r.draw(camera, Vec3f{0, 0, 0}, settings);
    return r.readLinearImage();
}

LiveMaterialEdit edit(std::uint32_t layer) {
    LiveMaterialEdit e;
    e.layer = layer;
    return e;
}

// Every table a refused batch must leave as it was.
struct Tables {
    std::vector<std::uint32_t> rows, layerWords, faceWord, effective, params;
    std::set<std::uint32_t> hidden;
    friend bool operator==(const Tables&, const Tables&) = default;
};
Tables tablesOf(const Renderer& r) {
    const LiveSceneState& s = *r.liveScene();
    return {s.materialRows, s.layerWords, s.layerFaceWord, r.sceneBuild().materialWords[0], r.sceneBuild().layerHeaders[0],
            s.hiddenLayers};
}

}  // namespace

TEST(LiveMaterialApply, ABatchAppliedLiveRendersLikeTheWrittenScene) {
    const auto original = scene(Written{});
    Written w;
    w.emission[0] = 2, w.emission[1] = 1, w.emission[2] = 0.5f;
    w.roughness = 0.7f, w.roughnessOverride = true;
    w.ior = 1.8f;
    w.reflection[0] = 0.3f, w.reflection[1] = 0.5f, w.reflection[2] = 0.7f;
    w.normalStrength = 0.5f;
    w.layer3Texel = live_slice::solidSlicePixel(0.2f, 0.6f, 0.9f);
    w.layer3Metal = true;
    w.layer4Colour[0] = 0.1f, w.layer4Colour[1] = 0.2f, w.layer4Colour[2] = 0.3f;
    const auto written = scene(w);

    auto live = liveRenderer(*original);
    render(*live, 1);
    LiveMaterialEdit emitter = edit(1), glossy = edit(2), sliced = edit(3), constant = edit(4);
    emitter.emission = Vec3f{2, 1, 0.5f};
    glossy.roughness = 0.7f;
    glossy.ior = 1.8f;
    glossy.reflection = Vec3f{0.3f, 0.5f, 0.7f};
    glossy.normalScale = 0.5f;
    sliced.color = Vec3f{0.2f, 0.6f, 0.9f};
    sliced.metal = true;
    constant.color = Vec3f{0.1f, 0.2f, 0.3f};
    scene_build_test::LogCapture log;
    applyLiveMaterials(*live, std::vector{emitter, glossy, sliced, constant}, false);
    EXPECT_EQ(log.last("LIVE MATERIALS ").rfind("LIVE MATERIALS layers=4 textures=1 metal=1 optics=1 opacity_layers=0 "
                                                "opacity_meshes=0 ms=", 0), 0u);

    // The uploaded tables first: equal to the written scene's live tables, reserve included.
    // The reference's first frame hands its live tables to the GPU too, so both draw from
    // tables of one length.
    auto reference = liveRenderer(*written);
    reference->applyMaterialOverrides({}, false);
    EXPECT_EQ(live->sceneBuild().materialWords[0], reference->liveScene()->materialRows);
    EXPECT_EQ(live->sceneBuild().layerHeaders[0], reference->sceneBuild().layerHeaders[0]);
    EXPECT_EQ(live->liveScene()->layerFaceWord, reference->liveScene()->layerFaceWord);
    EXPECT_FALSE(live->materialTables().materialWordsDirty || live->materialTables().layerParamsDirty);

    live->resetAccumulation(true);
    const auto a = render(*live, 4);
    const auto b = render(*reference, 4);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]));
    auto plain = liveRenderer(*original);
    const auto before = render(*plain, 4);
    EXPECT_NE(0, std::memcmp(a.data(), before.data(), a.size() * sizeof a[0]));  // the change shows

    // A second normal scale is relative to the layer's own strength, not to the first edit.
    glossy = edit(2);
    glossy.normalScale = 0.5f;
    applyLiveMaterials(*live, std::vector{glossy}, false);
    EXPECT_EQ(real(live->sceneBuild().layerHeaders[0][4 * 2 + 2]), 0.5f);
}

TEST(LiveMaterialApply, ARefusedBatchChangesNothing) {
    const auto asset = scene(Written{});
    auto r = liveRenderer(*asset);
    const Tables before = tablesOf(*r);
    LiveMaterialEdit good = edit(2), duplicate = edit(2), opacity = edit(3), gradient = edit(1), unknown = edit(9000);
    good.roughness = 0.9f;
    opacity.opacity = 1.5f;
    gradient.color = Vec3f{1, 0, 0};
    const std::pair<std::vector<LiveMaterialEdit>, std::string> cases[] = {
        {{good, duplicate}, "Live material edit names an unknown or duplicate layer 2"},
        {{good, opacity}, "Material layer 3: opacity must be 0..1"},
        {{good, unknown}, "Live material edit names an unknown or duplicate layer 9000"},
    };
    for (const auto& [batch, message] : cases) {
        EXPECT_EQ(failure([&, &batch = batch] { applyLiveMaterials(*r, batch, false); }), message);
        EXPECT_TRUE(tablesOf(*r) == before) << message;
    }
    // A check-only pass of a good batch changes nothing either.
    applyLiveMaterials(*r, std::vector{good}, true);
    EXPECT_TRUE(tablesOf(*r) == before);

    // The lenient filter keeps the edits that pass alone.
    std::vector<std::string> refused;
    const auto kept = applyMaterialEditsLeniently(*r, std::vector{good, opacity}, &refused);
    EXPECT_EQ(kept, std::vector{good});
    EXPECT_EQ(refused, std::vector<std::string>{"Material layer 3: opacity must be 0..1"});

    // Without a live state nothing is available.
    Renderer plain(0, *asset, scene_build_test::kRay, 16, 16);
    EXPECT_EQ(failure([&] { applyLiveMaterials(plain, std::vector{good}, false); }),
              "Live material edits are not available for this scene");
}

TEST(LiveMaterialApply, PoolRecordsOpacityAndOverridesOnTop) {
    const auto asset = scene(Written{});
    auto r = liveRenderer(*asset);
    const LiveSceneState& s = *r->liveScene();
    scene_build_test::LogCapture log;

    // Emission on a layer without a record takes the pool's next record.
    const std::uint64_t poolNext = s.recordPoolNext;
    LiveMaterialEdit glow = edit(3);
    glow.emission = Vec3f{0.5f, -1.0f, 2.0f};
    applyLiveMaterials(*r, std::vector{glow}, false);
    const std::uint32_t record = static_cast<std::uint32_t>(poolNext / 4);
    EXPECT_EQ(s.recordPoolNext, poolNext + 64);
    EXPECT_EQ(s.materialRows[3 * kMaterialRowWords + 24] >> 10, record);
    EXPECT_TRUE(s.materialRows[4ull * record] & (1u << 12));
    EXPECT_EQ(real(s.materialRows[4ull * record + 61]), 0.0f);  // negative parts become 0
    EXPECT_EQ(real(s.materialRows[4ull * record + 62]), 2.0f);
    EXPECT_EQ(log.last("LIVE SELF ILLUMINATION "),
              "LIVE SELF ILLUMINATION layer=3 record=" + std::to_string(record) + " rgb=0.5,-1,2");
    EXPECT_TRUE(r->isValidRecordIndex(record));
    EXPECT_FALSE(r->isValidRecordIndex(record + 16));  // past the pool's next record

    // Now the layer has a valid record: metalness below 1 is partial and keeps the faces as they are.
    LiveMaterialEdit partial = edit(3);
    partial.metalness = 0.7f;
    applyLiveMaterials(*r, std::vector{partial}, false);
    EXPECT_TRUE(s.materialRows[4ull * record] & (1u << 11));
    EXPECT_EQ(real(s.materialRows[4ull * record + 58]), 0.7f);
    EXPECT_FALSE(s.layerFaceWord[3] & (1u << 29));
    EXPECT_EQ(log.last("LIVE METALNESS "),
              "LIVE METALNESS layer=3 value=0.7 metal=0 partial=0.7 record=" + std::to_string(record));

    // Opacity 0.49 hides the layer's faces, 0.5 shows them again.
    const Pixel centre = at(traceFrame(*r, {-0.6f, -0.6f, 0}), 16, 8, 8);
    ASSERT_GT(centre.t, 0.0f);
    LiveMaterialEdit hide = edit(3);
    hide.opacity = 0.49f;
    applyLiveMaterials(*r, std::vector{hide}, false);
    EXPECT_EQ(s.hiddenLayers, std::set<std::uint32_t>{3});
    EXPECT_NE(log.last("LIVE MATERIALS ").find(" opacity_layers=1 opacity_meshes=1 "), std::string::npos);
    EXPECT_LT(at(traceFrame(*r, {-0.6f, -0.6f, 0}), 16, 8, 8).t, 0.0f);
    hide.opacity = 0.5f;
    applyLiveMaterials(*r, std::vector{hide}, false);
    EXPECT_TRUE(s.hiddenLayers.empty());
    EXPECT_EQ(at(traceFrame(*r, {-0.6f, -0.6f, 0}), 16, 8, 8).t, centre.t);

    // A current override stays on top of a later live edit of the same layer.
    MaterialOverride rough;
    rough.layer = 2;
    rough.overrideRoughness = true;
    rough.roughness = 0.9f;
    r->applyMaterialOverrides({rough}, true);
    LiveMaterialEdit ior = edit(2);
    ior.ior = 2.0f;
    ior.roughness = 0.1f;
    applyLiveMaterials(*r, std::vector{ior}, false);
    EXPECT_EQ(real(r->sceneBuild().materialWords[0][2 * kMaterialRowWords]), 2.0f);
    EXPECT_EQ(real(r->sceneBuild().layerHeaders[0][4 * 2 + 3]), 0.9f);
    r->applyMaterialOverrides({}, true);  // without the override the host's live value shows
    EXPECT_EQ(real(r->sceneBuild().layerHeaders[0][4 * 2 + 3]), 0.1f);
}

// A live edit of one layer leaves what another layer emits as it was: the emissive quad of
// layer 1 shows the same radiance before and after a roughness edit of layer 2, and the
// picture is the written scene's. (The edit's table upload used to stay in a command list
// that the next frame reset, leaving the new material table unfilled and the quad black.)
TEST(LiveMaterialApply, AnEditOfOneLayerLeavesAnotherLayersEmission) {
    const frame_test::LegacySamplerPin legacySampler;
    const auto original = scene(Written{});
    Written w;
    w.roughness = 0.7f, w.roughnessOverride = true;
    const auto written = scene(w);

    auto live = liveRenderer(*original);
    const auto before = render(*live, 4);
    // The quad's inner pixels (its radiance is 1): every sample of theirs, and of their four
    // neighbours, sees the quad, so no other layer's change reaches them.
    constexpr int kSide = 16;
    const auto lit = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < kSide && y < kSide && before[y * kSide + x].rgba[1] >= 0.9f;
    };
    std::vector<std::size_t> emitter;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            if (lit(x, y) && lit(x - 1, y) && lit(x + 1, y) && lit(x, y - 1) && lit(x, y + 1))
                emitter.push_back(static_cast<std::size_t>(y * kSide + x));
    ASSERT_GE(emitter.size(), 1u);

    LiveMaterialEdit glossy = edit(2);
    glossy.roughness = 0.7f;
    applyLiveMaterials(*live, std::vector{glossy}, false);
    live->resetAccumulation(true);
    const auto after = render(*live, 4);
    for (std::size_t i : emitter) EXPECT_EQ(after[i].rgba[1], before[i].rgba[1]) << "pixel " << i;

    auto reference = liveRenderer(*written);
    reference->applyMaterialOverrides({}, false);
    const auto b = render(*reference, 4);
    EXPECT_EQ(0, std::memcmp(after.data(), b.data(), after.size() * sizeof after[0]));
}

namespace {

// A glossy sphere (layer 2: a reflection layer, white reflection colour, roughness 0.3) lit
// by a wide emissive panel (layer 1) behind the camera. The sphere's layer has a record of
// 64 words; with `metalness` above 0 the record makes it part metal (flag 0x800, word 58).
std::unique_ptr<Asset> partMetalScene(float metalness) {
    tiny_scene::Builder s;
    s.place(s.rectangle(2, 1.0f, 4, -4, -4, 4, 1));
    place(s, addSphere(s, 1.0f, 16, 32), {0, 0, -4});
    Asset& a = s.asset();
    for (std::size_t f = 2; f < a.faceRecords.size() / 4; ++f) a.faceRecords[4 * f + 3] = 2;
    a.textureTexels = {0xFFBCBCBCu, 0xFF3080C0u};
    a.materialRows.assign(3 * kMaterialRowWords, 0);
    std::uint32_t* panel = &a.materialRows[kMaterialRowWords];
    for (int c = 0; c < 3; ++c) panel[4 + c] = bits(2.0f);
    panel[7] = 1;
    std::uint32_t* sphere = &a.materialRows[2 * kMaterialRowWords];
    for (int c = 0; c < 3; ++c) sphere[20 + c] = bits(1.0f);
    const std::uint32_t index = static_cast<std::uint32_t>(a.materialRows.size() / 4);
    sphere[24] = 0x10 | index << 10;
    a.materialExtension.assign(64, 0);
    if (metalness > 0) {
        a.materialExtension[0] = 0x800;
        a.materialExtension[58] = bits(metalness);
    }
    a.bsdfRecordWords = 64;
    a.surfaceTable.assign(3 * 4, 0);
    a.surfaceTable[0] = 1;
    for (std::uint32_t layer = 1; layer < 3; ++layer) {
        a.surfaceTable[4 * layer + 1] = 0xFFFFFF;
        a.surfaceTable[4 * layer + 2] = bits(1.0f);
        a.surfaceTable[4 * layer + 3] = bits(0.3f);
    }
    return s.take();
}

}  // namespace

// A live metalness below 1 on a layer with a record of its own (part metal: flag 0x800 and
// the value in word 58) renders the same picture, within the noise, as the same metalness
// written in the scene's own record; the metal shows.
TEST(LiveMaterialApply, APartMetalEditRendersLikeTheScenesOwnPartMetal) {
    const frame_test::LegacySamplerPin legacySampler;
    const frame_test::RestDepthPin steadyDepth;
    const auto plainScene = partMetalScene(0), metal = partMetalScene(0.6f);
    Renderer own(0, *metal, scene_build_test::kRay, 16, 16), plain(0, *plainScene, scene_build_test::kRay, 16, 16);
    auto live = liveRenderer(*plainScene);
    render(*live, 1);
    LiveMaterialEdit partial = edit(2);
    partial.metalness = 0.6f;
    scene_build_test::LogCapture log;
    applyLiveMaterials(*live, std::vector{partial}, false);
    const std::uint32_t record = 3 * kMaterialRowWords / 4;
    ASSERT_EQ(log.last("LIVE METALNESS "), "LIVE METALNESS layer=2 value=0.6 metal=0 partial=0.6 record=" + std::to_string(record));
    EXPECT_EQ(live->sceneBuild().materialWords[0][4 * record], 0x800u);
    EXPECT_EQ(real(live->sceneBuild().materialWords[0][4 * record + 58]), 0.6f);

    live->resetAccumulation(true);
    const auto p = override_pictures::renderOwnGivenPlain(own, *live, plain);
    ASSERT_GT(p.noise, 0.0);
    EXPECT_LT(override_pictures::rmsDifference(p.own, p.given), p.noise);
    EXPECT_GT(override_pictures::rmsDifference(p.own, p.plain), 3 * p.noise);
}
