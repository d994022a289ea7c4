/*
 * Builds a small valid records file in memory and parses it, first to check the decoded tables and
 * then to check that damage is refused with the exact message. validFile is the common start: a
 * test changes a field of its struct, or patches the serialized bytes when the damage lies in the
 * header, and hands the result to the parser. Because the start is valid, the message that comes
 * back belongs to the one change. The parser refuses by exception, which parseError turns into
 * text, with an empty string for an accepted file.
 */
#include "scene/material_records.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace sw = scene_writer;

namespace {

std::vector<std::uint8_t> bytesOf(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

// Two layers, one bitmap with a name, one slot, two ops, one program, one param.
sw::RecordsFile validFile() {
    sw::RecordsFile f;
    // The same value that parseError passes as the expected checksum, so the comparison succeeds
    // until a test changes this field.
    f.faceChecksum = 0xCAFEF00Du;
    f.headerWord9 = 77;
    // Equal to the number of bitmaps, the highest count accepted here; the first damage case
    // raises it to 2.
    f.rfb1Count = 1;
    // The explicit length keeps the zero bytes: 1 leading + 16 for the name + 1 closing = 18.
    // Offset 0 means no name, so the name starts at 1, and 18 is the first offset outside the
    // table.
    f.strings = std::string("\0textures/oak.png\0", 18);
    f.layers = {sw::emptyRecordLayer(), sw::emptyRecordLayer()};
    std::memset(f.layers[1].data(), 0, 8);  // program 0, slot reference 0 = slot 0
    const float fallback[4] = {0.5f, 0.25f, 1.0f, 1.0f};
    std::memcpy(f.layers[1].data() + 72, fallback, 16);
    std::array<std::uint8_t, 96> bitmap{};
    // Each byte holds its own index, so a decoder that copies from a shifted position gives a
    // different last byte than 31.
    for (int i = 0; i < 32; ++i) bitmap[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    // Use 5 and format 9 are the highest values accepted; the damage cases try 6 and 10 in the
    // same bytes.
    bitmap[32] = 5, bitmap[33] = 9, bitmap[34] = 1, bitmap[35] = 5;
    const float exponent = 2.2f;
    std::memcpy(bitmap.data() + 36, &exponent, 4);
    bitmap[40] = 0x00, bitmap[41] = 0x08;  // maxEdge 2048
    bitmap[44] = 1;                         // name at offset 1
    // The key occupies bytes 56 to 75, and its last byte is 0xA0 + 19.
    for (int i = 0; i < 20; ++i) bitmap[56 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0xA0 + i);
    f.bitmaps = {bitmap};
    std::array<std::uint8_t, 64> slot{};
    // 31 is the limit for byte 7; the damage case writes 32.
    slot[5] = 3, slot[6] = 3, slot[7] = 31;
    f.slots = {slot};
    std::array<std::uint8_t, 32> sample{}, other{};
    sample[0] = 1;  // opcode 1 samples slot 0
    other[0] = 2, other[2] = 15;
    std::memset(other.data() + 24, 0xFF, 4);  // a non-sampling op carries any slot value
    f.ops = {sample, other};
    std::array<std::uint8_t, 16> program{};
    // The first op stays 0, so a count of 2 uses up the op table exactly and a count of 3 runs
    // past it.
    program[4] = 2;  // ops 0..1
    f.programs = {program};
    f.params = {std::array<std::uint8_t, 16>{1, 2, 3}};
    return f;
}

// The defaults switch the cross-file checks off: -1 accepts whatever number of layers the file
// has, and check = false accepts a different checksum. A test of the file's own contents therefore
// needs no matching partner.
std::string parseError(const sw::RecordsFile& f, std::int32_t layers = -1, bool check = false) {
    try {
        material_records::parse(bytesOf(sw::recordsBytes(f)), layers, 0xCAFEF00Du, check);
    } catch (const material_records::Error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(MaterialRecords, DecodesEveryTable) {
    const sw::RecordsFile f = validFile();
    const auto c = material_records::parse(bytesOf(sw::recordsBytes(f)), 2, 0xCAFEF00Du, true);
    EXPECT_EQ(c.version, 1u);
    EXPECT_EQ(c.faceChecksum, 0xCAFEF00Du);
    EXPECT_EQ(c.headerWord9, 77u);
    EXPECT_EQ(c.rfb1Count, 1u);
    ASSERT_EQ(c.layers.size(), 2u);
    // The whole 96-byte layer must survive unchanged, besides the fallback colour read from byte
    // 72 below.
    EXPECT_EQ(std::memcmp(c.layers[1].bytes.data(), f.layers[1].data(), 96), 0);
    EXPECT_EQ(c.layers[1].fallbackColour()[1], 0.25f);
    ASSERT_EQ(c.bitmaps.size(), 1u);
    EXPECT_EQ(c.bitmaps[0].name, "textures/oak.png");
    EXPECT_EQ(c.bitmaps[0].use, 5);
    EXPECT_EQ(c.bitmaps[0].format, 9);
    EXPECT_EQ(c.bitmaps[0].maxEdge, 2048);
    EXPECT_EQ(c.bitmaps[0].exponent, 2.2f);
    EXPECT_EQ(c.bitmaps[0].sourceDigest[31], 31);
    EXPECT_EQ(c.bitmaps[0].cacheKey[19], 0xA0 + 19);
    EXPECT_EQ(c.slots.size(), 1u);
    ASSERT_EQ(c.ops.size(), 2u);
    EXPECT_EQ(c.ops[1].opcode, 2);
    // The op with opcode 2 does not sample, so its slot is handed through although no such slot
    // exists. The same field of a sampling op is held to the slot count.
    EXPECT_EQ(c.ops[1].slot, 0xFFFFFFFFu);
    EXPECT_EQ(c.programs[0].opCount, 2u);
    EXPECT_EQ(c.params[0][2], 3);
}

// The cases sit on the edge of a rule where they can: a 65,537th layer, format 10 and also 0, 33
// ops in a program. Two cases expect an empty message, because a bitmap without a name and a slot
// without a bitmap are valid.
TEST(MaterialRecords, RejectsDamageWithItsMessage) {
    using Change = std::function<void(sw::RecordsFile&)>;
    struct Case {
        const char* name;
        Change change;
        std::string expected;
    };
    const Case cases[] = {
        {"rfb1 above bitmaps", [](auto& f) { f.rfb1Count = 2; }, "material-records.bin: counts out of range"},
        {"65,537 layers", [](auto& f) { f.layers.resize(65537, sw::emptyRecordLayer()); },
         "material-records.bin: counts out of range"},
        {"name offset = table size", [](auto& f) { f.bitmaps[0][44] = 18; },
         "material-records.bin: string offset out of the table"},
        {"name offset 0 is no name", [](auto& f) { f.bitmaps[0][44] = 0; }, ""},
        {"format 10", [](auto& f) { f.bitmaps[0][33] = 10; }, "material-records.bin: bitmap fields out of range"},
        {"format 0", [](auto& f) { f.bitmaps[0][33] = 0; }, "material-records.bin: bitmap fields out of range"},
        {"use 6", [](auto& f) { f.bitmaps[0][32] = 6; }, "material-records.bin: bitmap fields out of range"},
        {"transfer 3", [](auto& f) { f.bitmaps[0][34] = 3; }, "material-records.bin: bitmap fields out of range"},
        {"slot names bitmap 1", [](auto& f) { f.slots[0][0] = 1; }, "material-records.bin: slot out of range"},
        {"slot without bitmap", [](auto& f) { std::memset(f.slots[0].data(), 0xFF, 4); }, ""},
        {"slot byte 7 = 32", [](auto& f) { f.slots[0][7] = 32; }, "material-records.bin: slot out of range"},
        {"opcode 19", [](auto& f) { f.ops[0][0] = 19; }, "material-records.bin: op out of range"},
        {"register 16", [](auto& f) { f.ops[1][5] = 16; }, "material-records.bin: op out of range"},
        {"sample op slot = count", [](auto& f) { f.ops[0][24] = 1; }, "material-records.bin: op out of range"},
        {"program past the ops", [](auto& f) { f.programs[0][4] = 3; }, "material-records.bin: program out of range"},
        {"program of 33 ops", [](auto& f) { f.programs[0][4] = 33; }, "material-records.bin: program out of range"},
        {"program word 2 = 16", [](auto& f) { f.programs[0][8] = 16; }, "material-records.bin: program out of range"},
        {"layer names program 1", [](auto& f) { f.layers[1][0] = 1; },
         "material-records.bin: layer names a missing program"},
        {"layer names slot 1", [](auto& f) { f.layers[1][36] = 1, f.layers[1][37] = f.layers[1][38] = f.layers[1][39] = 0; },
         "material-records.bin: layer names a missing slot"},
        {"unterminated strings", [](auto& f) { f.strings.back() = 'x'; }, "material-records.bin: string table not terminated"},
        {"version 0", [](auto& f) { f.version = 0; }, "material-records.bin: invalid version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh file for each case, so damage does not add up and hide a later message behind an
        // earlier one.
        sw::RecordsFile f = validFile();
        c.change(f);
        EXPECT_EQ(parseError(f), c.expected);
    }
    sw::RecordsFile f = validFile();
    // The file has 2 layers, so asking for 3 must fail although its contents are valid.
    EXPECT_EQ(parseError(f, 3), "material-records.bin: layer count differs from materials.bin");
    f.faceChecksum = 1;
    // The same wrong checksum is refused with the check on and accepted with it off.
    EXPECT_EQ(parseError(f, 2, true), "material-records.bin: face checksum differs from materials.bin");
    EXPECT_EQ(parseError(f, 2, false), "");
}

TEST(MaterialRecords, RejectsHeadAndTableOffsets) {
    const std::string good = sw::recordsBytes(validFile());
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    // Works on a copy of the valid bytes: wide writes an 8-byte value, as the table offsets need,
    // and otherwise 4 bytes are written, as for a count or the version.
    auto patched = [&](std::size_t offset, std::uint64_t value, bool wide) {
        std::string b = good;
        if (wide) sw::putU64(b, offset, value);
        else sw::putU32(b, offset, static_cast<std::uint32_t>(value));
        return b;
    };
    std::string notHmr = good;
    notHmr[3] = '2';
    // The offset near 2^64 is there for wrap-around: adding a 32-byte table to it gives 16, which
    // would look like a position inside the file. The huge op count asks for 4,294,967,295 entries
    // of 32 bytes, far more than the file holds.
    const Case cases[] = {
        {"127 bytes", good.substr(0, 127), "material-records.bin: truncated header"},
        {"magic", notHmr, "material-records.bin: not a HMR1 file"},
        {"offset 8", patched(48, 8, true), "material-records.bin: table out of the file"},
        {"offset 136", patched(48, 136, true), "material-records.bin: table out of the file"},
        {"table one byte past the end", good.substr(0, good.size() - 1), "material-records.bin: table out of the file"},
        {"offset near 2^64", patched(40, 0xFFFFFFFFFFFFFFF0ull, true), "material-records.bin: table out of the file"},
        {"huge op count", patched(20, 0xFFFFFFFFu, false), "material-records.bin: table out of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            material_records::parse(bytesOf(c.bytes), -1, 0, false);
            // Reached only when parse returns; without it an accepted file would pass the case
            // unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const material_records::Error& e) {
            EXPECT_EQ(std::string(e.what()), c.expected);
        }
    }
    try {
        // A later version has its own exception type, so a caller can ask for an update instead of
        // reporting damage. Version 0 above is an ordinary Error.
        material_records::parse(bytesOf(patched(4, 2, false)), -1, 0, false);
        ADD_FAILURE() << "accepted";
    } catch (const material_records::NewerVersion& e) {
        EXPECT_STREQ(e.what(), "material-records.bin was written by a newer Halcyte (version 2): update the scene");
    }
    // One layer, every other table empty at valid offsets.
    sw::RecordsFile minimal;
    // Empty tables are valid; a count of zero must not trip the offset checks.
    minimal.layers = {sw::emptyRecordLayer()};
    EXPECT_EQ(material_records::parse(bytesOf(sw::recordsBytes(minimal)), 1, 0, false).layers.size(), 1u);
    EXPECT_THROW(readMaterialRecordsFile("/nonexistent/material-records.bin"), material_records::Error);
}
