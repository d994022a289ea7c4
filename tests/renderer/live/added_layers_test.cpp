// Layers of live additions: reserved layers take a bundle row's constant values, then its
// full material row, BSDF record (in the live pool) and surface words.
#include <gtest/gtest.h>

#include <bit>

#include "renderer/frame_test_support.h"
#include "renderer/scene_build_test_support.h"

namespace {

using namespace frame_test;

// Rows and layer words hold floats as raw 32-bit words. These two convert without changing a bit,
// so expectations can be compared exactly.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }
float real(std::uint32_t w) { return std::bit_cast<float>(w); }

std::unique_ptr<Asset> scene() {
    tiny_scene::Builder s;
    place(s, s.quad(0.5f, 1), {0, 0, -4});
    Asset& a = s.asset();
    // Two zeroed rows give the base scene material data, so anything non-zero found later in a
    // live row was written by the calls under test.
    a.materialRows.assign(2 * kMaterialRowWords, 0);
    return s.take();
}

}  // namespace

TEST(LiveAddedLayers, ReservedLayersTakeTheRowsConstantsUntilTheReserveIsUsedUp) {
    const auto asset = scene();
    Renderer r(0, *asset, scene_build_test::kRay, 16, 16);
    // The live state must be prepared before liveScene() is dereferenced.
    r.prepareLiveBaseline(*asset);
    LiveSceneState& s = *r.liveScene();
    scene_build_test::LogCapture log;

    AddLayerRow plain;
    plain.layer = 65280;
    plain.roughness = 0.01f;  // clamped to 0.04
    const std::uint32_t first = r.reserveLiveMaterialLayer(plain);
    // The bundle's id 65280 is not used as the index: new layers are numbered from the end of the
    // base layers.
    EXPECT_EQ(first, s.baseLayerCount);
    const std::uint32_t* row = &s.materialRows[first * kMaterialRowWords];
    EXPECT_EQ(real(row[0]), 1.5f);
    // Or-ing the words checks in one step that the three colour words and word 19 are all zero.
    EXPECT_EQ(row[1] | row[2] | row[3] | row[19], 0u);
    // The log shows the roughness as given, 0.01, while the stored parameter is the clamped 0.04.
    EXPECT_EQ(log.last("LIVE MATERIAL LAYER "), "LIVE MATERIAL LAYER layer=" + std::to_string(first) +
                                                     " kind=0 rgb=0,0,0 roughness=0.01");
    const std::vector<std::uint32_t> params(r.sceneBuild().layerHeaders[0].begin() + 4 * first,
                                            r.sceneBuild().layerHeaders[0].begin() + 4 * first + 4);
    EXPECT_EQ(params, (std::vector<std::uint32_t>{4, 0xFFFFFF, bits(1.0f), bits(0.04f)}));
    // The four parameter words exist twice, in the layer header and in the live state, and the two
    // must agree.
    EXPECT_EQ(std::vector<std::uint32_t>(s.layerWords.begin() + 4 * first, s.layerWords.begin() + 4 * first + 4), params);

    AddLayerRow glass = plain;
    glass.kind = 2;
    glass.red = 0.25f, glass.green = 0.5f, glass.blue = 0.75f;
    glass.ior = 20.0f;  // clamped to 10
    const std::uint32_t second = r.reserveLiveMaterialLayer(glass);
    EXPECT_EQ(second, first + 1);
    row = &s.materialRows[second * kMaterialRowWords];
    EXPECT_EQ(real(row[0]), 10.0f);
    // The colour is written to words 1 to 3 and again to 16 to 18.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(row[1 + k], row[16 + k]);
    EXPECT_EQ(real(row[2]), 0.5f);
    EXPECT_EQ(row[19], 1u);
    EXPECT_EQ(s.liveLayers.at(second).kind, 2);

    // Marks the reserve as full directly instead of reserving layer after layer.
    s.layersInUse = s.layerCapacity;
    EXPECT_EQ(scene_build_test::failure([&] { r.reserveLiveMaterialLayer(plain); }),
              "No reserved material layer left; press Update Scene");
}

TEST(LiveAddedLayers, AFullMaterialRowBringsItsBsdfRecordAndSurfaceWords) {
    const auto asset = scene();
    Renderer r(0, *asset, scene_build_test::kRay, 16, 16);
    r.prepareLiveBaseline(*asset);
    LiveSceneState& s = *r.liveScene();
    // The full row is applied to a layer that has already been reserved, replacing its constant
    // values.
    const std::uint32_t layer = r.reserveLiveMaterialLayer(AddLayerRow{});

    AddMaterialRow m;
    m.hasMaterialRow = true;
    m.materialRow[0] = bits(200.0f);  // IOR clamped to 100
    m.materialRow[1] = bits(2.0f);    // colours clamped to 1
    // Words 4 to 6 may exceed 1: the 3.0 is kept, while the colour in word 1 is clamped.
    for (int k = 4; k < 7; ++k) m.materialRow[k] = bits(3.0f);
    m.materialRow[7] = 1;             // a plain emitter
    m.materialRow[24] = 0xABCD0011u;  // only the low byte is kept
    m.materialRow[25] = bits(0.5f);   // constant colour words go without bit 7
    m.bsdf.assign(130, 7u);
    m.bsdf[0] = 0x2000u | 5u;         // asks for lobe maps, which need the texture service
    m.surface = {0xFu | 0x100u, 9u, bits(0.25f), bits(0.5f)};
    // Read before the call, since the new record starts at this position.
    const std::uint64_t poolNext = s.recordPoolNext;
    scene_build_test::LogCapture log;
    // The result is false although the row is stored, as the checks below show; the log reports
    // textured=0.
    EXPECT_FALSE(r.applyAddedMaterialRow(layer, m));

    const std::uint32_t* row = &s.materialRows[layer * kMaterialRowWords];
    EXPECT_EQ(real(row[0]), 100.0f);
    EXPECT_EQ(real(row[1]), 1.0f);
    EXPECT_EQ(real(row[4]), 3.0f);
    EXPECT_EQ(row[7], 1u);
    // The kept low byte 0x11 lacks bit 7 (0x80), so the constant colour is zeroed.
    EXPECT_EQ(row[25], 0u);
    // The pool position counts words, while references count units of four words.
    const std::uint32_t record = static_cast<std::uint32_t>(poolNext / 4);
    // The reference sits above bit 10, clear of the low byte.
    EXPECT_EQ(row[24], 0x11u | record << 10);
    EXPECT_EQ(s.recordPoolNext, poolNext + 192);  // 130 words take three blocks of 64
    EXPECT_EQ(s.materialRows[poolNext], 5u);      // no lobe maps: their bit is cleared
    EXPECT_EQ(s.materialRows[poolNext + 64], 0u); // nor their references
    EXPECT_EQ(s.materialRows[poolNext + 129], 7u);
    EXPECT_EQ(s.materialRows[poolNext + 130], 0u);
    const std::vector<std::uint32_t> params(s.layerWords.begin() + 4 * layer, s.layerWords.begin() + 4 * layer + 4);
    // The low four bits 0xF become 4, bit 0x100 survives, the 9 becomes 0, and both floats pass
    // through.
    EXPECT_EQ(params, (std::vector<std::uint32_t>{0x104u, 0, bits(0.25f), bits(0.5f)}));
    EXPECT_EQ(log.last("LIVE MATERIAL TEXTURES "),
              "LIVE MATERIAL TEXTURES layer=" + std::to_string(layer) + " row=1 record=" + std::to_string(record) +
                  " reflection=-1 bitmaps=0 registered=0 textured=0");
}
