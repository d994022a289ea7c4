// Material rows and the optional side tables: applied when valid, dropped with a notice
// when damaged, and the companions some cache versions require.

#include "scene_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace sw = scene_writer;
using scene_test::loadError;
using scene_test::writeFixture;

namespace {

// Material rows store floats as 32-bit words, so the tests compare bit patterns, with no
// tolerance.
std::uint32_t bits(float f) { return sw::floatBits(f); }

// Gives the cube scene what a cache of `version` needs besides its own files.
sw::Scene sceneOfVersion(std::uint32_t version) {
    sw::Scene s = sw::makeCubeScene();
    s.materialVersion = version;
    // Row 0 comes before the layers, so the cube's 2 layers need 3 rows. The surface settings
    // below have no such extra entry and are counted by layer.
    const std::uint32_t rows = s.layerCount + 1;
    if (version >= 4) {
        // The last word is the roughness, 0.5 here; a later test lowers it to 0.01 to leave the
        // accepted range.
        s.surfaceSettings.assign(s.layerCount, {1u, 0u, bits(1.0f), bits(0.5f)});
        s.surfaceTexels.assign(std::size_t(s.textureSize) * s.textureSize * s.layerCount, 0xFFFF8080u);
    }
    // Version 5 gets no reflection table, and a case below shows that it loads without one.
    if (version >= 6) s.reflection.assign(rows, {bits(1), bits(1), bits(1), bits(1.5f), 0, 0, 0, 0});
    if (version == 3 || version == 9) s.shadows.assign(rows, {0, 0, 0, 0});
    return s;
}

std::unique_ptr<Asset> load(const std::filesystem::path& folder) {
    return std::make_unique<Asset>(folder / "scene.pgr");
}

// A row is 28 words, so row 1 covers words 28 to 55.
std::vector<std::uint32_t> row(const Asset& a, std::size_t r) {
    return std::vector<std::uint32_t>(a.materialRows.begin() + 28 * r, a.materialRows.begin() + 28 * r + 28);
}

}  // namespace

TEST(MaterialTables, ValidSideTablesFillTheRows) {
    sw::Scene s = sceneOfVersion(8);
    s.lightsVisibility = true;
    // Optics fill words 0 to 3 of a row. Row 1 differs from its neighbours, so a table applied one
    // row off would show in the comparison below.
    s.optics = {{1.33f, 1, 1, 1}, {1.5f, 0.9f, 0.8f, 0.7f}, {2.0f, 1, 1, 1}};
    s.emission.assign(3, {});
    // Emission starts at word 4 of the row: its word 3, the flags 0x61, lands in word 7, and its
    // word 11, the 123, in word 15.
    s.emission[2] = {bits(2), bits(3), bits(4), 0x61u, bits(2), bits(3), bits(1), bits(0.5f),
                     bits(16), bits(16), bits(7), bits(123), 0, 0, 0, 0};
    // Reflection starts at word 20, so these flags land in word 24. 0x141 without bit 8 (0x100) is
    // the 0x41 expected there.
    s.reflection[1] = {bits(0.5f), bits(0.25f), bits(1), bits(1.6f), 0x141u, 0, 0, 0};
    // The reflection row expects a diffuse map that no reflection-maps.bin gives: bit 8 is cleared.
    auto a = load(writeFixture("rows-valid", s));
    EXPECT_EQ(row(*a, 1), (std::vector<std::uint32_t>{bits(1.5f), bits(0.9f), bits(0.8f), bits(0.7f), 0, 0, 0, 0,
                                                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                       bits(0.5f), bits(0.25f), bits(1), bits(1.6f), 0x41u, 0, 0, 0}));
    // Row 2 starts at word 56, so this reads word 63.
    EXPECT_EQ(a->materialRows[2 * 28 + 7], 0x61u);
    EXPECT_EQ(a->materialRows[2 * 28 + 15], bits(123));
    EXPECT_TRUE(a->hasEmissiveMaterials());
    // The tables themselves are valid, so the one notice is about the map that the reflection row
    // asks for.
    ASSERT_EQ(a->notices.size(), 1u);
    EXPECT_EQ(a->notices[0], "reflection-maps.bin: 0 reflection-mapped and 1 diffuse-mapped materials shown without "
                             "their map (reflection colour x 0.5 / albedo texture)");
    EXPECT_EQ(a->surfaceTable[1], 1u);  // octahedral normals from version 5 on
}

// Damage to an optional table must not stop the load. Each case spoils one table and expects a
// single notice, made of the file name, the effect on the picture and the reason in brackets, and
// then the default values in the rows.
TEST(MaterialTables, DamagedOptionalTablesAreDroppedWithANotice) {
    using Change = std::function<void(sw::Scene&)>;
    struct Case {
        const char* name;
        std::uint32_t version;
        Change change;
        std::string notice;
    };
    const Case cases[] = {
        {"IOR below 1", 2, [](sw::Scene& s) { s.optics = {{1.33f, 1, 1, 1}, {0.5f, 1, 1, 1}, {1.33f, 1, 1, 1}}; },
         "material-optics.bin: ignored, IOR and transmission colours use their defaults (Invalid material IOR "
         "(material-optics.bin))"},
        {"emission in a PGM1 cache", 1,
         [](sw::Scene& s) {
             // Rows of zeros are valid by themselves, so the cache version is what makes this
             // table unusable.
             s.emission.assign(3, {});
         },
         "material-emission.bin: ignored, no material emits light (Material emission does not match PGM2 material cache "
         "(material-emission.bin))"},
        {"interior bit without its pair", 2,
         [](sw::Scene& s) {
             s.emission.assign(3, {});
             // The valid table in the test above has 0x61, where 0x40 comes together with 0x20;
             // here 0x40 stands alone.
             s.emission[1][3] = 0x40;
         },
         "material-emission.bin: ignored, no material emits light (Invalid material emission flags "
         "(material-emission.bin))"},
        {"shadow flag on a layer without glass", 2,
         [](sw::Scene& s) {
             // Word 3 of a face's record holds the layer in its low bits and the glass flag
             // 0x10000000. This makes face 0 glass of layer 1.
             s.faceRecords[3] = 0x10000001u;  // layer 1 is glass, layer 2 is not
             // Both rows set the shadow flag in their last word. Row 1 may do so, row 2 may not,
             // and the one bad row drops the whole table.
             s.shadows = {{0, 0, 0, 0}, {bits(0.5f), bits(0.5f), bits(0.5f), 1}, {bits(0.5f), 0, 0, 1}};
         },
         "material-shadows.bin: ignored, glass casts opaque shadows (Invalid material shadow flags "
         "(material-shadows.bin))"},
        {"mapped diffuse with a reflection map flag", 8,
         [](sw::Scene& s) {
             s.lightsVisibility = true;
             // 0x149 is the 0x141 of a mapped diffuse material plus bit 3 (0x08).
             s.reflection[1][4] = 0x149u;
         },
         "material-reflection.bin: ignored, materials use the default reflection (Invalid mapped diffuse flags "
         "(material-reflection.bin))"},
        {"diffuse map flag in a version-7 cache", 7,
         [](sw::Scene& s) {
             s.lightsVisibility = true;
             // The same flags are accepted in a version-8 cache, as the first test of this suite
             // shows.
             s.reflection[1][4] = 0x141u;
         },
         "material-reflection.bin: ignored, materials use the default reflection (Invalid reflection flags "
         "(material-reflection.bin))"},
        {"importance table of another sky", 2,
         [](sw::Scene& s) {
             s.environmentAlias = true;
         },
         ""},
        {"caustics mode 5", 2, [](sw::Scene& s) { s.caustics = "HalcyteCaustics 1\n2 1\n1 5 extra\n"; },
         "material-caustics.txt: ignored, every material uses the automatic caustics rule (invalid layer entry)"},
        {"caustics header", 2, [](sw::Scene& s) { s.caustics = "HalcyteCaustics 2\n"; },
         "material-caustics.txt: ignored, every material uses the automatic caustics rule (unknown header)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sw::Scene s = sceneOfVersion(c.version);
        if (c.version == 1) s.normals.assign(s.normals.size(), 0);
        c.change(s);
        const auto folder = writeFixture("tables-damage", s);
        std::string expected = c.notice;
        // This damage is in the written bytes and not in the scene, so it is made after
        // writeFixture and replaces the valid file. The case is found by its name: rename it in
        // the table and here together, or it would expect its empty notice.
        if (std::string(c.name) == "importance table of another sky") {
            std::string alias = sw::environmentAliasBytes(s);
            sw::putU32(alias, 16, 12345);
            sw::writeFile(folder / "environment-alias.bin", alias);
            expected = "environment-alias.bin: ignored, the environment is sampled without its importance table (Invalid "
                       "environment importance cache (environment-alias.bin))";
        }
        auto a = load(folder);
        // An ASSERT, because the next line indexes the list and an empty one must end the test
        // first.
        ASSERT_EQ(a->notices.size(), 1u);
        EXPECT_EQ(a->notices[0], expected);
        // The dropped table leaves the defaults behind.
        EXPECT_EQ(a->materialRows[28 + 0], bits(1.33f));
        EXPECT_EQ(a->materialRows[28 + 7], 0u);
        EXPECT_EQ(a->materialRows[28 + 19], 0u);
        EXPECT_EQ(a->materialRows[28 + 24], 0u);
        EXPECT_EQ(a->hasEnvironmentAlias, 0u);
        // Without an importance table four zero words remain; the vector is not left empty.
        EXPECT_EQ(a->environmentAlias, std::vector<std::uint32_t>(4, 0));
        // In the mode 5 case the line "2 1" before the bad one is valid, yet it is dropped too:
        // the file counts as a whole or not at all.
        EXPECT_TRUE(a->causticsModes.empty());
    }
}

// These rules refuse the scene where the test above only drops a table. loadError gives the
// message of the refusal, and an empty string means that the scene loaded.
TEST(MaterialTables, CompanionsAndCrossFileRules) {
    using Change = std::function<void(sw::Scene&)>;
    struct Case {
        const char* name;
        std::uint32_t version;
        Change change;
        std::string expected;
    };
    const Case cases[] = {
        {"PGM3 without shadows", 3, [](sw::Scene& s) { s.shadows.clear(); },
         "PGM3 requires its material shadow companion (material-shadows.bin)"},
        {"PGM9 without shadows", 9,
         [](sw::Scene& s) {
             s.shadows.clear();
             s.lightsVisibility = true;
         },
         "PGM9 requires source shadow companion (material-shadows.bin)"},
        {"PGM6 without reflection", 6, [](sw::Scene& s) { s.reflection.clear(); },
         "PGM6/7 requires source reflection companion (material-reflection.bin)"},
        {"PGM5 without reflection", 5, [](sw::Scene&) {}, ""},
        {"PGM4 without surface maps", 4, [](sw::Scene& s) { s.surfaceSettings.clear(); },
         "PGM4/5 requires its SFP2 surface companion (surface-maps.bin)"},
        {"surface map roughness out of range", 4, [](sw::Scene& s) { s.surfaceSettings[1][3] = bits(0.01f); },
         "Invalid surface map settings (surface-maps.bin)"},
        {"delta mirror on a pure diffuse face", 6,
         [](sw::Scene& s) {
             // LGT2 lights are switched on so that the rule about light visibility is met and the
             // conflict on the face is what gets reported.
             s.lightsVisibility = true;
             s.reflection[1][4] = 0x41u;
             // Face 0 on layer 1, with the flag 0x08000000 that marks it as pure diffuse.
             s.faceRecords[3] = 0x08000001u;
         },
         "Delta mirror conflicts with material lobes (material-reflection.bin)"},
        {"delta mirror with LGT1 lights", 6, [](sw::Scene& s) { s.reflection[1][4] = 0x41u; },
         "Delta mirrors require LGT2 source light visibility (lights.bin)"},
        {"delta mirror with LGT2 lights", 6,
         [](sw::Scene& s) {
             s.reflection[1][4] = 0x41u;
             s.lightsVisibility = true;
         },
         ""},
        {"reserved octahedral component", 5, [](sw::Scene& s) { s.normals[5] = 0x80000001u; },
         "Reserved NOC1 normal component (normals-oct16.bin)"},
        {"extreme octahedral components", 5, [](sw::Scene& s) { s.normals[5] = 0x7FFF8001u; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sw::Scene s = sceneOfVersion(c.version);
        c.change(s);
        EXPECT_EQ(loadError(writeFixture("companions", s)), c.expected);
    }
}

TEST(MaterialTables, EnvironmentAliasAndCausticsLoad) {
    sw::Scene s = sceneOfVersion(2);
    s.environmentAlias = true;
    // Layer 2 comes before layer 1, and words follow a pair. Neither matters: the modes are stored
    // by row, with 0 for row 0, which gives {0, 1, 2}.
    s.caustics = "HalcyteCaustics 1\n2 2 words after the pair\n1 1\n";
    auto a = load(writeFixture("alias", s));
    EXPECT_EQ(a->hasEnvironmentAlias, 1u);
    EXPECT_EQ(a->environmentAlias.size(), 4u * 524288u);
    EXPECT_EQ(a->causticsModes, (std::vector<std::uint8_t>{0, 1, 2}));
    EXPECT_TRUE(a->notices.empty());
}

TEST(MaterialTables, PreviewStubStandsInForTheMaterialCache) {
    sw::Scene s = sw::makeCubeScene();
    s.normals.clear();
    const auto folder = writeFixture("preview", s);
    // The stub counts only while materials.bin is absent, so the file written with the fixture has
    // to go.
    std::filesystem::remove(folder / "materials.bin");
    std::string stub = "PGPV";
    sw::appendU32(stub, 2);
    // The number of emission slots, at byte 8 after the 4-byte magic and one word.
    sw::appendU32(stub, 256);
    sw::writeFile(folder / "materials.preview", stub);
    auto a = load(folder);
    EXPECT_TRUE(a->preview);
    EXPECT_EQ(a->materialLayerCount, 1u);
    EXPECT_EQ(a->previewEmissionSlots, 256u);
    // Row 0, one layer and 256 emission slots make 258 rows, so slots begin at row 2.
    EXPECT_EQ(a->materialRows.size(), 258u * 28u);
    // The cube has 12 faces: 4 record words each make 48, and 3 normal words each make the 36
    // below.
    EXPECT_EQ(a->faceRecords, std::vector<std::uint32_t>(48, 0));
    EXPECT_EQ(a->textureTexels, std::vector<std::uint32_t>(512 * 512, 0xFF808080u));
    EXPECT_EQ(a->shadingNormals, std::vector<std::uint32_t>(36, 0));

    // Same stub with 300 slots instead of 256, which is refused.
    sw::putU32(stub, 8, 300);
    sw::writeFile(folder / "materials.preview", stub);
    EXPECT_EQ(loadError(folder), "Invalid progressive preview stub");
    // materials.bin wins over the stub.
    sw::writeScene(folder, sw::makeCubeScene());
    EXPECT_FALSE(load(folder)->preview);
}

TEST(MaterialTables, RecordsOnlyStorageUsesTheFallbackColours) {
    sw::Scene s = sw::makeCubeScene();
    s.textureTexels.clear();  // BC-only materials.bin
    sw::RecordsFile records;
    // The records must name the faces they were written for; the second half of the test breaks
    // just this link.
    records.faceChecksum = sw::faceChecksum(s);
    records.layers.assign(3, sw::emptyRecordLayer());
    // The second colour also tests the limits: 2.0 is held to 255 and -1.0 to 0.
    const float colours[2][4] = {{1.0f, 0.0f, 0.5f, 1.0f}, {0.0031308f, 2.0f, -1.0f, 0.5f}};
    std::memcpy(records.layers[1].data() + 72, colours[0], 16);
    std::memcpy(records.layers[2].data() + 72, colours[1], 16);
    s.materialRecords = sw::recordsBytes(records);
    auto a = load(writeFixture("records-only", s));
    EXPECT_TRUE(a->bcOnly);
    EXPECT_TRUE(a->recordsOnly);
    // One texel per layer is enough for a flat colour, so two layers give two texels.
    EXPECT_EQ(a->textureSize, 1u);
    ASSERT_TRUE(a->materialRecords);
    // sRGB: 0.5 -> 188, 0.0031308 -> 0.04045 -> 10; alpha stays linear.
    EXPECT_EQ(a->textureTexels, (std::vector<std::uint32_t>{0xFFBC00FFu, 0x8000FF0Au}));

    // Records written for other faces are ignored, and then the textures are missing.
    records.faceChecksum ^= 1;
    s.materialRecords = sw::recordsBytes(records);
    // Compares the first 43 characters, so the advice later in the message can change without
    // breaking the test.
    EXPECT_EQ(loadError(writeFixture("records-stale", s)).substr(0, 43), "This scene keeps its textures only in mater");
}

TEST(MaterialTables, TextureCacheSwitchAndUnusableCache) {
    const sw::Scene s = sw::makeCubeScene();
    const auto folder = writeFixture("k4bc", s);
    sw::writeFile(folder / "materials.k4bc", "not a cache");
    // One capture spans both loads, and its text is read after the second, so each load
    // contributes one of the two lines checked at the end.
    testing::internal::CaptureStdout();
    {
        auto a = load(folder);
        EXPECT_FALSE(a->bcCache);
        // An unusable cache costs nothing but speed of loading at most: the texels come from
        // materials.bin as they would without it.
        EXPECT_EQ(a->textureTexels, s.textureTexels);
    }
    {
        // The switch holds until the end of this block, so tests that follow are not affected.
        scene_test::ScopedSwitch off("K4_TEXTURE_CACHE", "0");
        auto a = load(folder);
        EXPECT_FALSE(a->bcCache);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("TEXTURE CACHE ignored (texture_bc: "), std::string::npos);
    EXPECT_NE(out.find("TEXTURE CACHE disabled by K4_TEXTURE_CACHE=0\n"), std::string::npos);
}
