// BSDF v2 records, composites, the texture graph, reflection maps and bitmaps and the
// second UV set: what they add to the rows, and how a damaged one is dropped.

#include "scene_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace sw = scene_writer;
using scene_test::writeFixture;

namespace {

// The tables keep floats as raw 32-bit words, so expected values are compared bit for bit.
std::uint32_t bits(float f) { return sw::floatBits(f); }

// Writes the 16-byte start shared by several table files: four tag characters without a
// terminator, then three words.
std::string head4(const char* tag, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    std::string out(tag, 4);
    sw::appendU32(out, a);
    sw::appendU32(out, b);
    sw::appendU32(out, c);
    return out;
}

void appendWords(std::string& out, const std::vector<std::uint32_t>& words) {
    for (std::uint32_t w : words) sw::appendU32(out, w);
}

// The cube scene (three rows) with a reflection table whose row 1 expects a reflection
// map (flags 0x9) and row 2 has plain reflection.
sw::Scene reflectiveCube() {
    sw::Scene s = sw::makeCubeScene();
    s.reflection.assign(3, {bits(1), bits(1), bits(1), bits(1.5f), 0, 0, 0, 0});
    // Word 4 holds the flags. The first word, 0.8, returns as 0.4 when the expected map cannot be
    // used.
    s.reflection[1] = {bits(0.8f), bits(0.6f), bits(0.4f), bits(1.5f), 0x9u, 0, 0, 0};
    s.reflection[2][4] = 0x1u;
    return s;
}

// reflection-maps.bin with N maps of S x S texels, all of value `texel`.
std::string mapsBytes(const sw::Scene& s, std::uint32_t n, std::uint32_t size, std::vector<std::uint32_t> reflectionNumbers,
                      std::uint16_t texel = 0x3800) {
    std::string out = head4("RFM1", 3, n, size);
    // The face checksum ties the table to one scene, so it has to be taken from the scene in the
    // state in which the fixture is written.
    appendWords(out, {sw::faceChecksum(s), 16, 0, 0});
    // Each of the three rows has a map number counted from 1, with 0 for none. The list must hold
    // at least three numbers.
    for (std::uint32_t r = 0; r < 3; ++r) appendWords(out, {reflectionNumbers[r], 0, 0, 0});
    // A texel takes 8 bytes: four channels of one half float each.
    std::string map(std::size_t(size) * size * 8, '\0');
    for (std::size_t i = 0; i < map.size(); i += 2) std::memcpy(&map[i], &texel, 2);
    for (std::uint32_t m = 0; m < n; ++m) out += map;
    return out;
}

}  // namespace

TEST(ExtensionTables, BsdfRecordsJoinTheExtensionTable) {
    sw::Scene s = sw::makeCubeScene();
    auto bsdf = [&](std::uint32_t size, std::uint32_t flags, float slice) {
        std::string out = head4("BSD1", 3, size, sw::faceChecksum(s));
        for (std::uint32_t r = 0; r < 3; ++r) {
            std::vector<std::uint32_t> rec(size / 4, bits(0.25f));
            rec[0] = r == 1 ? flags : 0;
            // Words 64 to 67 exist only in longer records: 256 bytes are 64 words and end before
            // them, while 300 and 512 bytes reach past them. Word 64 is the map slice under test.
            if (size / 4 > 67) rec[64] = bits(slice), rec[65] = rec[66] = 0, rec[67] = 0x1FF;
            // Rows 0 and 2 are cleared last, so row 1 alone carries a record.
            if (r != 1) std::fill(rec.begin(), rec.end(), 0);
            appendWords(out, rec);
        }
        return out;
    };
    auto folder = writeFixture("bsdf", s);
    sw::writeFile(folder / "material-bsdf.bin", bsdf(512, 0x2001, 0));
    {
        Asset a(folder / "scene.pgr");
        EXPECT_EQ(a.bsdfRecordWords, 128u);
        // The file has three records of 128 words, but the empty ones take no space in the
        // extension table.
        ASSERT_EQ(a.materialExtension.size(), 128u);
        // A row is 28 words, or 7 groups of four, so three rows end at group 21. The row stores
        // that group index above its low 10 bits.
        EXPECT_EQ(a.materialRows[28 + 24] >> 10, 7u * 3);  // right after the three rows
        EXPECT_TRUE(a.notices.empty());
    }
    struct Case {
        std::uint32_t size, flags;
        float slice;
        std::string notice;
    };
    const std::string dropped =
        "material-bsdf.bin: ignored, materials use the base BSDF (no coat / sheen / metal edge / rough glass records) (";
    // Flags 0x2001 are accepted with 512-byte records but refused with 256. A slice of 2.5 is not
    // a whole number and drops the file; slice 3 is well formed but no map is loaded, so the
    // record stays and just the reference is cleared.
    const Case cases[] = {
        {256, 0x2001, 0, dropped + "Invalid BSDF v2 flags (material-bsdf.bin))"},
        {512, 0x2001, 2.5f, dropped + "Invalid BSDF v2 lobe map slice (material-bsdf.bin))"},
        {300, 0x1, 0, dropped + "Material BSDF v2 records do not match material cache (material-bsdf.bin))"},
        {512, 0x2001, 3, "reflection-maps.bin: 1 lobe / mask / colour map references without a loaded slice use their constants"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notice);
        sw::writeFile(folder / "material-bsdf.bin", bsdf(c.size, c.flags, c.slice));
        Asset a(folder / "scene.pgr");
        ASSERT_EQ(a.notices.size(), 1u);
        EXPECT_EQ(a.notices[0], c.notice);
        if (c.slice == 3) {
            EXPECT_EQ(a.materialExtension[64], 0u);
            // 0x1FF loses its low four bits along with the slice in word 64; the remaining bits
            // are kept.
            EXPECT_EQ(a.materialExtension[67], 0x1F0u);
        } else {
            // A refused file leaves nothing behind: no extension words, and no index in row 1 that
            // would point past the rows.
            EXPECT_TRUE(a.materialExtension.empty());
            EXPECT_EQ(a.materialRows[28 + 24], 0u);
        }
    }
}

TEST(ExtensionTables, CompositesPointRowsAtTheirEntries) {
    sw::Scene s = sw::makeCubeScene();
    // This must come before composite() and writeFixture() are called, since the checksum is taken
    // from the scene's faces at that moment.
    s.faceRecords[3] = 0x10000002u;  // layer 2 is also used by a glass face
    // Row 1: a composite of kind 3 with one part on layer `layer` and mask `mask`.
    auto composite = [&](std::uint32_t layer, float mask) {
        std::string out = head4("CMP1", 3, 8, sw::faceChecksum(s));
        // One number per row, counted from 1 with 0 for none. Then follow the composite of 12
        // words, starting with its kind and part count, and its single part of 20 words.
        appendWords(out, {0, 1, 0});
        appendWords(out, {3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        appendWords(out, {layer, bits(1), bits(0.5f), 0, 0, 0, 0, 0, 0, 0, bits(mask), bits(1), 0, 0, 0, 0, 0, 0, 0, 0});
        return out;
    };
    auto folder = writeFixture("composite", s);
    sw::writeFile(folder / "material-composite.bin", composite(2, -1));
    {
        Asset a(folder / "scene.pgr");
        // 12 words for the composite plus 20 for its part. The mask is word 10 of the part, so it
        // lies at 12 + 10 = 22, written below as 4 * 5 + 2.
        ASSERT_EQ(a.materialExtension.size(), 32u);
        EXPECT_EQ(a.materialRows[28 + 27], 7u * 3);
        EXPECT_EQ(a.materialRows[27], 3u);           // composites exist, one of kind 3 or 4
        EXPECT_EQ(a.materialExtension[4 * 5 + 2], 0u);  // mask -1 without material records: zeroed
        ASSERT_EQ(a.notices.size(), 1u);
        EXPECT_EQ(a.notices[0],
                  "reflection-maps.bin: 1 lobe / mask / colour map references without a loaded slice use their constants");
    }
    // The face record may carry the extra high bit on layer 2, but a composite entry must name the
    // bare layer number, so the same value is refused here.
    sw::writeFile(folder / "material-composite.bin", composite(0x10000002u, 0));
    Asset a(folder / "scene.pgr");
    EXPECT_TRUE(a.materialExtension.empty());
    EXPECT_EQ(a.materialRows[28 + 27], 0u);
    ASSERT_EQ(a.notices.size(), 1u);
    EXPECT_EQ(a.notices[0], "material-composite.bin: ignored, composite materials (blend / two-sided / override / wrapper / "
                            "car paint) show their base layer (Invalid composite entry layer (material-composite.bin))");
}

TEST(ExtensionTables, TextureGraphRecords) {
    sw::Scene s = sw::makeCubeScene();
    s.emission.assign(3, {});
    s.emission[2] = {bits(1), bits(1), bits(1), 1u};
    auto graph = [&](std::uint32_t row, std::vector<std::uint32_t> rec) {
        std::string out = head4("TXG1", 3, 32, sw::faceChecksum(s));
        // A record is 8 words, the 32 bytes named in the header; the rows not under test get
        // zeros.
        for (std::uint32_t r = 0; r < 3; ++r) appendWords(out, r == row ? rec : std::vector<std::uint32_t>(8, 0));
        return out;
    };
    auto folder = writeFixture("texgraph", s);
    sw::writeFile(folder / "material-texgraph.bin", graph(1, {bits(2), bits(0.5f), 0, 0x22u, 0, 0, 0, 0}));
    {
        Asset a(folder / "scene.pgr");
        EXPECT_EQ(a.materialRows[28 + 8], bits(2));
        EXPECT_EQ(a.materialRows[28 + 11], 0x22u);
        // Row 1 starts at word 4 of the surface table, and its first word holds the bits shifted
        // up by four: 0x42 << 4 = 0x420.
        EXPECT_EQ(a.surfaceTable[4], ((0x2u | 0x40u) << 4));
        EXPECT_TRUE(a.notices.empty());
    }
    // Row 2 is the one with an emission record. One bad record rejects the whole file, and the
    // row's word in the surface table stays 0.
    sw::writeFile(folder / "material-texgraph.bin", graph(2, {0, 0, 0, 0x40u, bits(0.2f), bits(0.4f), 0, 0}));
    Asset a(folder / "scene.pgr");
    ASSERT_EQ(a.notices.size(), 1u);
    EXPECT_EQ(a.notices[0], "material-texgraph.bin: ignored, vertex-colour / triplanar layers use their UV textures "
                            "(Invalid texture graph flags (material-texgraph.bin))");
    EXPECT_EQ(a.surfaceTable[8], 0u);
}

TEST(ExtensionTables, ReflectionMapsFillTheRowsOrDegrade) {
    const sw::Scene s = reflectiveCube();
    auto folder = writeFixture("maps", s);
    // Row 1 uses map 2, so map 1 is the unreferenced one in the notice.
    sw::writeFile(folder / "reflection-maps.bin", mapsBytes(s, 2, 2, {0, 2, 0}));
    {
        Asset a(folder / "scene.pgr");
        EXPECT_EQ(a.reflectionMapCount, 2u);
        EXPECT_EQ(a.reflectionMapSize, 2);
        // 2 maps x 4 texels x 4 channels = 32 values.
        EXPECT_EQ(a.reflectionMapTexels, std::vector<std::uint16_t>(2 * 4 * 4, 0x3800));
        EXPECT_EQ(a.materialRows[28 + 25], 2u);
        ASSERT_EQ(a.notices.size(), 1u);
        EXPECT_EQ(a.notices[0], "reflection-maps.bin: 1 maps are not referenced by any material");
    }
    // Over the budget: shown at a smaller size, each texel the clamped mean of its block.
    {
        scene_test::ScopedSwitch budget("HALCYTE_REFLECTION_MAP_BUDGET_MB", "1");
        // Two maps of 512 x 512 texels at 8 bytes take 4 MiB. Halving the side once gives 2 x
        // 65536 x 8 = 1 MiB, which just meets the budget.
        sw::writeFile(folder / "reflection-maps.bin", mapsBytes(s, 2, 512, {0, 1, 0}));
        Asset a(folder / "scene.pgr");
        EXPECT_EQ(a.reflectionMapSize, 256);
        EXPECT_EQ(a.reflectionMapTexels.size(), 2u * 256 * 256 * 4);
        // The maps are uniform, so the mean of any block is still 0.5 and an arbitrary index will
        // do.
        EXPECT_EQ(a.reflectionMapTexels[12345], 0x3800);
        ASSERT_GE(a.notices.size(), 1u);
        EXPECT_EQ(a.notices[0], "reflection-maps.bin: 2 maps of 512 px exceed the 1 MB reflection-map budget of this GPU; "
                                "shown at 256 px");
    }
    // A value above 1 drops the maps; the row that expected one shows half its colour.
    sw::writeFile(folder / "reflection-maps.bin", mapsBytes(s, 1, 1, {0, 1, 0}, 0x3C01));
    Asset a(folder / "scene.pgr");
    // The texel array is not left empty after a refusal: it holds a single texel of 1.0 in all
    // four channels.
    EXPECT_EQ(a.reflectionMapTexels, std::vector<std::uint16_t>(4, 0x3C00));
    EXPECT_EQ(a.materialRows[28 + 20], bits(0.4f));
    // Flags 0x9 become 0x1: the bit that asks for a map is cleared and plain reflection stays,
    // with 0.8 x 0.5 = 0.4 as its first colour value.
    EXPECT_EQ(a.materialRows[28 + 24], 0x1u);
    ASSERT_EQ(a.notices.size(), 2u);
    EXPECT_EQ(a.notices[0], "reflection-maps.bin: ignored, mapped reflection / diffuse / lobe / mask inputs use their "
                            "constants (Invalid reflection texture value (reflection-maps.bin))");
    EXPECT_EQ(a.notices[1], "reflection-maps.bin: 1 reflection-mapped and 0 diffuse-mapped materials shown without their "
                            "map (reflection colour x 0.5 / albedo texture)");
}

TEST(ExtensionTables, MoreMapsThanOneArrayHolds) {
    const sw::Scene s = reflectiveCube();
    auto folder = writeFixture("many-maps", s);
    // Row 1 refers to map 2050, beyond the 2048 that are kept. Its reference becomes 0, and since
    // no other row names a map, all 2048 kept maps are reported as unused.
    sw::writeFile(folder / "reflection-maps.bin", mapsBytes(s, 2050, 1, {0, 2050, 0}));
    Asset a(folder / "scene.pgr");
    EXPECT_EQ(a.reflectionMapCount, 2048u);
    EXPECT_EQ(a.materialRows[28 + 25], 0u);
    const std::vector<std::string> expected = {
        "reflection-maps.bin: 2050 maps are more than one texture array holds; maps after 2048 use their constants",
        "reflection-maps.bin: 1 reflection-mapped and 0 diffuse-mapped materials shown without their map (reflection "
        "colour x 0.5 / albedo texture)",
        "reflection-maps.bin: 1 lobe / mask / colour map references without a loaded slice use their constants",
        "reflection-maps.bin: 2048 maps are not referenced by any material"};
    // Comparing the whole list fixes the order and the number of notices as well as their text.
    EXPECT_EQ(a.notices, expected);
}

TEST(ExtensionTables, ReflectionBitmapsKeepTheLevelsTheBudgetAllows) {
    sw::Scene s = reflectiveCube();
    // One 128 x 128 one-byte bitmap with its full mip chain, floor 16, used by row 1.
    std::string payload;
    // The eight levels have sides 128, 64, 32 down to 1 and are filled with 'a' to 'h', so a byte
    // of the payload tells which level it came from.
    for (std::uint32_t m = 0, e = 128; m < 8; ++m, e = std::max(e / 2, 1u)) payload += std::string(std::size_t(e) * e, static_cast<char>('a' + m));
    auto bitmaps = [&]() {
        std::string out(64, '\0');
        std::memcpy(&out[0], "RFB1", 4);
        // The tables start right behind the 64-byte header and the payload. The offset in the
        // header must equal that sum, as they are appended in this order below.
        const std::uint64_t T = 64 + payload.size();
        sw::putU32(out, 4, 1);
        sw::putU32(out, 8, 3);
        sw::putU32(out, 12, 1);
        sw::putU32(out, 16, 1);
        sw::putU32(out, 20, sw::faceChecksum(s));
        sw::putU64(out, 24, T);
        sw::putU32(out, 32, 16);
        out += payload;
        appendWords(out, {0, 1, 0});
        appendWords(out, {0, 2, 0, 0, bits(1), bits(1), bits(1), 0, bits(0), bits(0), bits(0), 0});
        // The bitmap's entry gives width, height and level count; the tail then gives the
        // payload's offset, 64, and its size, each followed by a zero word.
        appendWords(out, {1, 128, 128, 8});
        std::string tail;
        sw::appendU32(tail, 64);
        sw::appendU32(tail, 0);
        sw::appendU32(tail, static_cast<std::uint32_t>(payload.size()));
        sw::appendU32(tail, 0);
        return out + tail;
    };
    auto folder = writeFixture("bitmaps", s);
    sw::writeFile(folder / "reflection-bitmaps.bin", bitmaps());
    {
        // Read by the scene itself: without the texture service, which reads them on its own.
        scene_test::ScopedSwitch off("HALCYTE_TEXTURE_SERVICE", "0");
        Asset a(folder / "scene.pgr");
        ASSERT_EQ(a.reflectionBitmaps.size(), 1u);
        const ReflectionBitmap& b = a.reflectionBitmaps[0];
        // Budget 1 x 16^2 x 32 / 3 = 2730 bytes: 128 and 64 are dropped, 32 is kept.
        EXPECT_EQ(b.width, 32u);
        EXPECT_EQ(b.height, 32u);
        // Starting at 64 would take 5461 bytes, over the 2730 allowed. From 32 down it is 1024 +
        // 256 + 64 + 16 + 4 + 1 = 1365 bytes in six levels, 'c' to 'h'.
        EXPECT_EQ(b.mipCount, 6u);
        ASSERT_EQ(b.payload.size(), 1365u);
        EXPECT_EQ(b.payload.front(), 'c');
        EXPECT_EQ(b.payload.back(), 'h');
        ASSERT_EQ(a.materialExtension.size(), 12u);
        // Where a row with a plain map holds the map number, this one holds group index 21 of its
        // 12-word record, with the top bit set.
        EXPECT_EQ(a.materialRows[28 + 25], (7u * 3) | 0x80000000u);
        EXPECT_TRUE(a.notices.empty());
    }
    // The bitmaps depend on the reflection table: without it the file is refused, though its own
    // contents are the same as before.
    s.reflection.clear();
    folder = writeFixture("bitmaps-no-reflection", s);
    sw::writeFile(folder / "reflection-bitmaps.bin", bitmaps());
    Asset a(folder / "scene.pgr");
    EXPECT_TRUE(a.reflectionBitmaps.empty());
    ASSERT_EQ(a.notices.size(), 1u);
    EXPECT_EQ(a.notices[0], "reflection-bitmaps.bin: ignored, reflection-mapped materials use their constants (Reflection "
                            "bitmaps do not match material cache (reflection-bitmaps.bin))");
}

TEST(ExtensionTables, SecondUvSet) {
    sw::Scene s = sw::makeCubeScene();
    s.meshes.push_back(s.meshes[0]);
    // The second mesh is a copy of the first and needs its own 12 face records of four words and
    // 12 normal entries of three.
    for (std::uint32_t f = 0; f < 12; ++f) {
        s.faceRecords.insert(s.faceRecords.end(), {0, 0, 0, 1});
        s.normals.insert(s.normals.end(), {0, 0, 0});
    }
    auto uv2 = [&](std::uint32_t secondStart) {
        std::string out = head4("FUV2", 1, 2, 24);
        sw::appendU32(out, sw::faceChecksum(s));
        // Two entries of three words, one per mesh: first face, face count and start in the data.
        // At three words per face the second mesh starts at 12 x 3 = 36.
        appendWords(out, {0, 12, 0, 12, 12, secondStart});
        for (std::uint32_t w = 0; w < 72; ++w) sw::appendU32(out, w);
        return out;
    };
    auto folder = writeFixture("uv2", s);
    sw::writeFile(folder / "face-uv2.bin", uv2(36));
    {
        Asset a(folder / "scene.pgr");
        EXPECT_EQ(a.uv2MeshStart, (std::vector<std::uint32_t>{0, 12}));
        EXPECT_EQ(a.uv2Words.size(), 72u);
        // The words count up from 0, so the last one being 71 shows that nothing was shifted or
        // cut off.
        EXPECT_EQ(a.uv2Words[71], 71u);
    }
    // 39 would leave a gap of one face after the first mesh. Starts must follow on without gaps,
    // so the whole second set is dropped and both arrays stay empty.
    sw::writeFile(folder / "face-uv2.bin", uv2(39));
    Asset a(folder / "scene.pgr");
    EXPECT_TRUE(a.uv2MeshStart.empty());
    EXPECT_TRUE(a.uv2Words.empty());
    EXPECT_EQ(a.notices, std::vector<std::string>{"Second UV channel ignored: face-uv2.bin table out of order"});
}
