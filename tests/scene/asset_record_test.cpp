#include "scene/asset.h"
#include "scene_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace sw = scene_writer;

TEST(AssetRecord, EmptyPlaceholderScene) {
    for (std::uint32_t version : {2u, 5u}) {
        auto a = Asset::makeEmpty(version);
        EXPECT_EQ(a->materialVersion, version);
        EXPECT_EQ(a->surfaceTable, (std::vector<std::uint32_t>{1, version > 4 ? 1u : 0u, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(a->textureTexels, std::vector<std::uint32_t>{0xFF808080u});
        EXPECT_EQ(a->surfaceTexels, std::vector<std::uint32_t>{0xFFFF8080u});
        EXPECT_EQ(a->materialRows.size(), 56u);
        EXPECT_EQ(a->environmentTexels.size(), 2097152u);
        EXPECT_EQ(a->environmentTexels[7], 0.8f);
        EXPECT_EQ(a->reflectionMapSize, 1);
        EXPECT_EQ(a->reflectionMapCount, 1u);
        EXPECT_TRUE(a->meshes.empty());
        EXPECT_FALSE(a->hasEmissiveMaterials());
        EXPECT_FALSE(a->hasShadowGlass());
    }
}

TEST(AssetRecord, MaterialQueries) {
    auto a = Asset::makeEmpty(2);
    a->materialRows.resize(3 * 28, 0);
    a->materialRows[7] = 1;  // row 0 emissive: skipped
    EXPECT_FALSE(a->hasEmissiveMaterials());
    a->materialRows[2 * 28 + 7] = 0x61;
    EXPECT_TRUE(a->hasEmissiveMaterials());

    // Glass faces on a shadow row; a glass face on a layer without a row is skipped.
    a->faceRecords = {0, 0, 0, 0x10000007u};
    EXPECT_FALSE(a->hasShadowGlass());
    a->faceRecords = {0, 0, 0, 0x10000001u};
    a->materialRows[28 + 19] = 1;
    EXPECT_TRUE(a->hasShadowGlass());

    // A programmed row: its BSDF record has bit 17 in word 0 and bit 3 in word 140.
    a->faceRecords.clear();
    a->materialRows[28 + 19] = 0;
    a->materialExtension.assign(192, 0);
    a->materialExtension[0] = 0x20000;
    a->materialExtension[140] = 0x8;
    a->materialRows[2 * 28 + 24] = (7u * 3) << 10;
    EXPECT_TRUE(a->hasShadowGlass());
    a->materialRows[2 * 28 + 24] = (7u * 3 - 1) << 10;  // points among the rows
    EXPECT_FALSE(a->hasShadowGlass());
    a->materialExtension.resize(140);  // the record would end past the table
    a->materialRows[2 * 28 + 24] = (7u * 3) << 10;
    EXPECT_FALSE(a->hasShadowGlass());
}

TEST(AssetRecord, StreamTablesCarryNoGeometry) {
    const sw::Scene cube = sw::makeCubeScene();
    const auto folder = scene_test::writeFixture("stream", cube);
    std::filesystem::remove(folder / "scene.pgr");
    std::filesystem::remove(folder / "materials.bin");
    std::vector<std::uint32_t> faces = cube.faceRecords;
    Asset::StreamTables tables;
    tables.materialMagic = 0x324D4750u;  // "PGM2"
    tables.textureSize = 512;
    tables.layerCount = 2;
    tables.faceCount = 12;
    tables.faceRecords = faces.data();
    tables.faceRecordStorage = &faces;
    tables.instanceCount = 2;
    tables.movingInstance = 1;
    // BC-only without materials.bin and without a cache: the texture error names materials.bin.
    try {
        Asset a(folder, &tables);
        ADD_FAILURE() << "loaded";
    } catch (const std::bad_alloc&) {
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).substr(0, 38), "This scene keeps its textures only in ");
    }
    // With material records the stream's scene loads in records-only storage.
    sw::RecordsFile records;
    records.faceChecksum = sw::faceChecksum(cube);
    records.layers.assign(3, sw::emptyRecordLayer());
    sw::writeFile(folder / "material-records.bin", sw::recordsBytes(records));
    faces = cube.faceRecords;  // the first load took the array over
    tables.faceRecords = faces.data();
    Asset a(folder, &tables);
    EXPECT_TRUE(a.positions.empty());
    EXPECT_TRUE(a.meshes.empty());
    EXPECT_TRUE(a.instances.empty());
    EXPECT_TRUE(a.faceRecords.empty());  // the streamed scene keeps its faces
    EXPECT_EQ(a.movingInstance, 1u);
    EXPECT_TRUE(a.bcOnly);
    EXPECT_TRUE(a.recordsOnly);
    EXPECT_TRUE(a.shadingNormals.empty());
    EXPECT_EQ(a.lights.size(), 1u);
}

TEST(AssetRecord, ReloadRgbaTexturesRereadsTheLayers) {
    const sw::Scene cube = sw::makeCubeScene();
    const auto folder = scene_test::writeFixture("reload", cube);
    Asset a(folder / "scene.pgr");
    std::vector<std::uint32_t> albedo, surface = {7};
    a.reloadRgbaTextures(albedo, surface);
    EXPECT_EQ(albedo, cube.textureTexels);
    EXPECT_EQ(surface, std::vector<std::uint32_t>{7});  // surface maps were not in the cache
    // BC-only storage has nothing to reread, and says so before touching materials.bin.
    a.bcOnly = true;
    std::filesystem::remove(folder / "materials.bin");
    try {
        a.reloadRgbaTextures(albedo, surface);
        ADD_FAILURE() << "reloaded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The BC texture cache (materials.k4bc) could not be uploaded and this scene has no RGBA8 "
                               "textures (BC-only storage). Lower the texture resolution or update the scene.");
    }
    a.bcOnly = false;
    EXPECT_THROW(a.reloadRgbaTextures(albedo, surface), std::runtime_error);
}
