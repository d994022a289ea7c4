// Viewer material rows appended to the material tables, and the batch preparation of a
// loaded scene with viewer materials and reassignments.
#include "renderer/scene_build/viewer_material_rows.h"

#include <gtest/gtest.h>

#include <bit>
#include <map>

#include "kernels/path/material.h"
#include "renderer/scene_build/coat_fit.h"
#include "renderer/scene_build/material_override_tables.h"
#include "renderer/scene_build/viewer_material_updates.h"
#include "support/tiny_scene.h"
#include "ui/materials/material_presets.h"

namespace {

std::uint32_t w(float f) { return std::bit_cast<std::uint32_t>(f); }

ViewerMaterialLayer glass(float roughness) {
    ViewerMaterialLayer v;
    v.kind = 2;
    v.colour[0] = 0.25f;
    v.colour[1] = 0.5f;
    v.colour[2] = 0.75f;
    v.roughness = roughness;
    v.ior = 20.0f;
    return v;
}

// The BSDF the kernels decode for viewer layer 2 of these tables, on its own face word.
shading::Bsdf decodeViewerLayer(std::vector<std::uint32_t>& words, std::vector<std::uint32_t>& params,
                                const ViewerMaterialLayer& v, const shading::EnergyTable* energy) {
    SgpuView rows{}, headers{};
    rows.data = reinterpret_cast<std::uint8_t*>(words.data());
    rows.size = words.size() * 4;
    headers.data = reinterpret_cast<std::uint8_t*>(params.data());
    headers.size = params.size() * 4;
    path::MaterialTables t;
    t.rows = &rows;
    t.layerHeaders = &headers;
    t.energy = energy;
    path::Surface s;
    s.row = 2;
    s.layerWord = viewerMaterialFlags(v, 0, false) | 2u;
    return path::decodeMaterial(t, s, 0.0f).bsdf;
}

}  // namespace

TEST(ViewerMaterialRows, RowsParametersAndRoughGlassRecords) {
    // Two base layers; layer 1 has a parameter entry with flags and its own roughness.
    std::vector<std::uint32_t> words(2 * 28, 0);
    for (int k = 0; k < 28; ++k) words[28 + k] = 100 + k;
    std::vector<std::uint32_t> params{0, 0, 1, 0, 0xFFFFFFFBu, 7, w(2.0f), w(0.3f)};
    ViewerMaterialLayer based;
    based.baseLayer = 1;
    based.roughness = 0.9f;
    const std::vector<ViewerMaterialLayer> layers{based, glass(0.05f), glass(0.06f), glass(0.0f)};
    appendViewerMaterialRows(layers, 3, words, params, 2);

    ASSERT_EQ(words.size(), 7u * 28 + 52);  // rows up to layer 6, one record
    ASSERT_EQ(params.size(), 7u * 4);
    // Row 3 copies row 1 without its emission and flags; the entry keeps the base's roughness,
    // the flags masked (layer 0's word 2 bit 0 keeps bits 0 and 1).
    for (int k = 0; k < 28; ++k) EXPECT_EQ(words[3 * 28 + k], (k >= 4 && k < 8) ? 0u : 100u + k) << k;
    EXPECT_EQ(params[12], 0xFFFFC003u);
    EXPECT_EQ(params[13], 0xFFFFFFu);
    EXPECT_EQ(params[15], w(0.3f));
    // Glass rows: IOR clamped, transmission twice, word 19 the integer 1; 0.05 gets no
    // record, 0.06 gets one at word 196 (index 49) with its roughness in word 15.
    for (int layer : {4, 5, 6}) {
        const std::uint32_t* row = &words[layer * 28];
        EXPECT_EQ(row[0], w(10.0f));
        EXPECT_EQ(row[1], w(0.25f));
        EXPECT_EQ(row[18], w(0.75f));
        EXPECT_EQ(row[19], 1u);
        EXPECT_EQ(params[layer * 4], 4u);
    }
    EXPECT_EQ(words[4 * 28 + 24], 0u);
    EXPECT_EQ(words[5 * 28 + 24], 49u << 10);
    EXPECT_EQ(words[196], 16u);
    EXPECT_EQ(words[196 + 15], w(0.06f));
    EXPECT_EQ(params[6 * 4 + 3], w(0.04f));  // roughness clamped to 0.04..1

}

// Every metal preset made in the studio, without a base layer, through its row, its colour
// override and the renderer's material decode: the metal reflects the preset's colour (white
// faces), never black.
TEST(ViewerMaterialRows, NewMetalsReflectTheirColour) {
    int metals = 0;
    for (const materials::MaterialPreset& preset : materials::materialPresets()) {
        if (preset.kind != material_lister::ViewerMaterialKind::Metal) continue;
        ++metals;
        ViewerMaterialLayer metal;
        metal.kind = 1;
        metal.colour[0] = preset.color.x, metal.colour[1] = preset.color.y, metal.colour[2] = preset.color.z;
        metal.roughness = preset.roughness;
        const std::vector<ViewerMaterialLayer> layers{metal};
        std::vector<std::uint32_t> words(2 * 28, 0), params(2 * 4, 0);
        appendViewerMaterialRows(layers, 2, words, params, 2);
        params = buildOverrideParameters(mergeViewerMaterialColours({}, layers, 2), params, {});

        const shading::EnergyTable energyTable{};
        const shading::Bsdf b = decodeViewerLayer(words, params, metal, &energyTable);
        EXPECT_EQ(b.model, shading::kModelConductor) << preset.id;
        EXPECT_NEAR(b.tint.x, preset.color.x, 2e-3f) << preset.id;
        EXPECT_NEAR(b.tint.y, preset.color.y, 2e-3f) << preset.id;
        EXPECT_NEAR(b.tint.z, preset.color.z, 2e-3f) << preset.id;
        // A metal is as rough as its preset says: brushed steel is no mirror.
        EXPECT_NEAR(b.roughness, std::clamp(preset.roughness, 0.04f, 1.0f), 1e-6f) << preset.id;
        EXPECT_EQ(b.energy, &energyTable) << preset.id;
    }
    EXPECT_EQ(metals, 7);
}

// Every dielectric preset made in the studio, through its row, record, colour override and
// the renderer's material decode: a clear dielectric layer of the preset's index and
// roughness over its colour, with the albedo fit of that layer (not a bare Lambert).
TEST(ViewerMaterialRows, NewDielectricsGetAReflectionLayerOfTheirIndexAndRoughness) {
    int dielectrics = 0;
    for (const materials::MaterialPreset& preset : materials::materialPresets()) {
        if (preset.kind != material_lister::ViewerMaterialKind::Dielectric) continue;
        ++dielectrics;
        ViewerMaterialLayer v;
        v.colour[0] = preset.color.x, v.colour[1] = preset.color.y, v.colour[2] = preset.color.z;
        v.roughness = preset.roughness;
        v.ior = preset.ior;
        const std::vector<ViewerMaterialLayer> layers{v};
        std::vector<std::uint32_t> words(2 * 28, 0), params(2 * 4, 0);
        appendViewerMaterialRows(layers, 2, words, params, 2);
        ASSERT_EQ(words.size(), 3u * 28 + 52) << preset.id;
        params = buildOverrideParameters(mergeViewerMaterialColours({}, layers, 2), params, {});

        const shading::Bsdf b = decodeViewerLayer(words, params, v, nullptr);
        EXPECT_EQ(b.model, shading::kModelDiffuse) << preset.id;
        EXPECT_NEAR(b.diffuse.x, preset.color.x, 2e-3f) << preset.id;
        EXPECT_NEAR(b.diffuse.z, preset.color.z, 2e-3f) << preset.id;
        EXPECT_EQ(b.coat, 1.0f) << preset.id;
        EXPECT_FLOAT_EQ(b.coatEta, preset.ior) << preset.id;
        EXPECT_FLOAT_EQ(b.coatAlpha, preset.roughness * preset.roughness) << preset.id;
        EXPECT_EQ(b.coatColour.x, 1.0f) << preset.id;
        ASSERT_TRUE(b.coatFitted) << preset.id;
        const std::array<float, 4> fit = coatLobeFit(preset.roughness, preset.ior);
        for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(b.coatFit[k], fit[k]) << preset.id << " " << k;
        // What the layer reflects head-on is its Fresnel share, more at grazing angles.
        EXPECT_GT(b.coatAlbedo(1.0f), 0.0f) << preset.id;
        EXPECT_GT(b.coatAlbedo(0.1f), b.coatAlbedo(1.0f)) << preset.id;
    }
    EXPECT_EQ(dielectrics, 17);

    // Indices outside the fit's range are kept at its ends; a material based on a scene
    // layer keeps that layer's row and gets no record of its own.
    ViewerMaterialLayer dense, based;
    dense.ior = 9.0f;
    based.baseLayer = 1;
    const std::array<std::uint32_t, 52> record = dielectricLayerRecord(dense);
    EXPECT_EQ(record[0], 0x40u);
    EXPECT_EQ(record[7], w(kDielectricLayerIors[1]));
    std::vector<std::uint32_t> words(2 * 28, 0), params(2 * 4, 0);
    appendViewerMaterialRows(std::vector{based}, 2, words, params, 2);
    EXPECT_EQ(words.size(), 3u * 28);
    EXPECT_EQ(words[2 * 28 + 24] >> 10, 0u);
}

TEST(ViewerMaterialRows, BatchPreparationRepointsFacesAndAppendsRows) {
    tiny_scene::Builder builder;
    const std::uint32_t a = builder.quad(1.0f, 1 | 0x00800000u), b = builder.quad(1.0f, 1 | 0x00800000u);
    builder.place(a);
    builder.place(a);
    builder.place(b);
    Asset& asset = builder.asset();
    const std::vector<std::uint32_t> before = asset.faceRecords;
    const std::vector<std::uint32_t> rowsBefore = asset.materialRows;

    // Nothing asked: nothing changes.
    const ViewerBatchResult none = prepareViewerMaterialsBatch(asset, {}, {});
    EXPECT_EQ(none.meshesChanged + none.facesChanged + none.instancesInvolved, 0u);
    EXPECT_EQ(asset.faceRecords, before);

    // One viewer glass moved onto instance 0: both faces of mesh a, instance 1 shares it.
    const std::uint64_t first =
        std::max<std::uint64_t>((asset.materialRows.size() + asset.materialExtension.size() + 27) / 28,
                                asset.surfaceTable.size() / 4);
    std::vector<LayerReassignment> moves{{{{0, 1}}, 1, static_cast<std::uint32_t>(first)}};
    const ViewerBatchResult r = prepareViewerMaterialsBatch(asset, std::vector{glass(0.5f)}, moves);
    EXPECT_EQ(r.meshesChanged, 1u);
    EXPECT_EQ(r.facesChanged, 2u);
    EXPECT_EQ(r.instancesInvolved, 1u);
    const std::uint32_t glassWord = static_cast<std::uint32_t>(first) | 1u << 28 | 128u << 16;
    EXPECT_EQ(asset.faceRecords[3], glassWord);
    EXPECT_EQ(asset.faceRecords[7], glassWord);
    EXPECT_EQ(asset.faceRecords[11], before[11]);  // mesh b untouched
    EXPECT_TRUE(asset.materialExtension.empty());
    EXPECT_EQ(asset.materialRows.size(), (first + 1) * 28 + 52);
    EXPECT_TRUE(std::equal(rowsBefore.begin(), rowsBefore.end(), asset.materialRows.begin()));
}

TEST(ViewerMaterialRows, LayerLimitIsCheckedBeforeAnyChange) {
    tiny_scene::Builder builder;
    builder.place(builder.quad(1.0f));
    Asset& asset = builder.asset();
    asset.materialRows.assign(28 * 65000, 0);
    asset.materialExtension.clear();
    asset.surfaceTable.assign(4, 0);
    std::vector<ViewerMaterialLayer> layers(535);
    const std::vector<std::uint32_t> rows = asset.materialRows, faces = asset.faceRecords;
    prepareViewerMaterialsBatch(asset, layers, {});  // 65,535 layers in all
    EXPECT_EQ(asset.materialRows.size(), 65535u * 28 + 535u * 52);  // each new dielectric with its record
    asset.materialRows = rows;
    layers.push_back({});
    try {
        prepareViewerMaterialsBatch(asset, layers, std::vector<LayerReassignment>{{{}, 1, 2}});
        FAIL() << "65,536 layers";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Too many materials (the renderer takes 65,535 layers)");
    }
    EXPECT_EQ(asset.materialRows, rows);
    EXPECT_EQ(asset.faceRecords, faces);
}
