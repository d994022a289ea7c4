// Light-mix tints of emissive materials reach the effective material rows through the
// material overrides; progressive emitters write every material table or none.
#include <gtest/gtest.h>

#include <bit>

#include "renderer/frame_test_support.h"
#include "renderer/scene_build_test_support.h"

namespace {

using namespace frame_test;

// Material rows are tables of 32-bit words, so float entries are stored as their bit patterns and
// must be cast back, not converted.
float real(std::uint32_t w) { return std::bit_cast<float>(w); }

// An emissive quad (layer 1, white emission) and a plain quad (layer 2).
std::unique_ptr<Asset> tintScene() {
    tiny_scene::Builder s;
    place(s, s.quad(0.5f, 1), {-0.6f, 0, -4});
    place(s, s.quad(0.5f, 2), {0.6f, 0, -4});
    Asset& a = s.asset();
    // Rows are indexed by layer, so layers 1 and 2 need three rows even though no quad uses layer
    // 0.
    a.materialRows.assign(3 * kMaterialRowWords, 0);
    for (int c = 0; c < 3; ++c) a.materialRows[kMaterialRowWords + 4 + c] = std::bit_cast<std::uint32_t>(1.0f);
    a.materialRows[kMaterialRowWords + 7] = 1;
    return s.take();
}

// Reads the effective emission, words 4 to 6 of the layer's row, from the first of the two
// material word tables.
std::array<float, 3> emissionOf(const Renderer& r, std::uint32_t layer) {
    const auto& w = r.sceneBuild().materialWords[0];
    const std::size_t row = layer * kMaterialRowWords;
    return {real(w[row + 4]), real(w[row + 5]), real(w[row + 6])};
}

}  // namespace

// The light id is 0x20000 plus the layer, while the resulting tint is filed under 0x10000 plus the
// layer, hence 0x20001 here and 0x10001 below. The scene's emission is 1, so a multiplier of 2
// gives 2.
TEST(LightMaterialTints, ALightMaterialOverrideScalesTheEmissionOfItsLayer) {
    const auto asset = tintScene();
    Renderer r(0, *asset, scene_build_test::kRay, 16, 16);
    r.prepareLiveBaseline(*asset);
    LightOverride light;
    light.id = 0x20001;  // the light material of layer 1
    light.multiplier = 2.0f;
    r.applyLightOverrides({light}, false);
    EXPECT_EQ(r.materialTables().emissionMix.at(0x10001), (std::array<float, 4>{2, 2, 2, 2}));
    EXPECT_EQ(emissionOf(r, 1), (std::array<float, 3>{2, 2, 2}));
    EXPECT_TRUE(r.materialTables().materialWordsDirty);
    // The upload has to come before the repeated call: the flag is still set from the first edit,
    // and only from a cleared flag can the test show that equal tints do not set it again.
    r.uploadDirtyMaterialTables();
    r.applyLightOverrides({light}, false);  // the same tints: nothing to upload
    EXPECT_FALSE(r.materialTables().materialWordsDirty);

    light.enabled = false;  // a switched-off light material goes dark
    r.applyLightOverrides({light}, false);
    EXPECT_EQ(emissionOf(r, 1), (std::array<float, 3>{0, 0, 0}));
    // The list passed in is the whole set of overrides, so an empty one removes the earlier tint.
    // Emission returns from 0 to 1, which works only because the scale is applied to the scene's
    // value and not to the current one.
    r.applyLightOverrides({}, false);
    EXPECT_TRUE(r.materialTables().emissionMix.empty());
    EXPECT_EQ(emissionOf(r, 1), (std::array<float, 3>{1, 1, 1}));
}

// A batch is checked as a whole before any table is written, and an accepted batch reaches both
// material word tables and the live scene's rows.
TEST(LightMaterialTints, ProgressiveEmittersWriteEveryTableOrNone) {
    const auto asset = tintScene();
    Renderer r(0, *asset, scene_build_test::kRay, 16, 16);
    r.prepareLiveBaseline(*asset);
    // These are copies, not references, so they keep the state from before the refused calls.
    const auto before = r.sceneBuild().materialWords;
    const auto liveBefore = r.liveScene()->materialRows;
    for (std::uint32_t layer : {1u, 0u, 70000u}) {
        // The valid entry for layer 2 comes first on purpose: code that wrote entries while
        // checking them would leave its 5s behind. The second entry is refused for layer 1, which
        // emits in the scene, for layer 0, and for 70000, far past the three rows.
        const std::vector<ProgressiveEmitter> bad{{2, {5, 5, 5, 5}}, {layer, {1, 1, 1, 1}}};
        EXPECT_EQ(scene_build_test::failure([&] { r.applyProgressiveEmitters(bad); }),
                  "Progressive emitter outside the preview's slots");
        EXPECT_EQ(r.sceneBuild().materialWords[0], before[0]);
        EXPECT_EQ(r.sceneBuild().materialWords[1], before[1]);
        EXPECT_EQ(r.liveScene()->materialRows, liveBefore);
    }
    // The three colour values differ and are exact in binary, so word 5 of the row must equal 0.25
    // exactly and a swapped channel would show.
    r.applyProgressiveEmitters(std::vector<ProgressiveEmitter>{{2, {0.5f, 0.25f, 0.125f, 1}}});
    EXPECT_TRUE(r.materialTables().materialWordsDirty);
    const std::vector<std::uint32_t>* tables[3] = {&r.sceneBuild().materialWords[0], &r.sceneBuild().materialWords[1],
                                                   &r.liveScene()->materialRows};
    for (const std::vector<std::uint32_t>* table : tables)
        EXPECT_EQ(real((*table)[2 * kMaterialRowWords + 5]), 0.25f);
}
