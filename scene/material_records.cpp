/*
 * Turns the raw bytes of an HMR1 container into typed vectors, throwing at the first value that
 * breaks a rule. parse checks the 128-byte header, then the bounds of seven tables, then the
 * records, so that the links from layer to program and slot, slot to bitmap and program to ops are
 * in range once it returns. It works on memory alone; readMaterialRecordsFile supplies the bytes.
 * Layer and Slot keep raw bytes and decode fields on demand through the same read helper that
 * parse uses.
 */
#include "scene/material_records.h"

#include "scene/scene_read_context.h"

#include <cstring>
#include <fstream>

namespace material_records {
namespace {

constexpr std::size_t kHeaderBytes = 128;

// Copies through memcpy because a field may sit at any address in the byte buffer, where a cast
// pointer could break alignment and aliasing rules. There is no bounds check: the caller must
// already know that offset + sizeof(T) lies inside the buffer.
template <typename T>
T at(const std::uint8_t* p, std::size_t offset) {
    T v;
    std::memcpy(&v, p + offset, sizeof v);
    return v;
}

[[noreturn]] void fail(const char* what) { throw Error(std::string("material-records.bin: ") + what); }

}  // namespace

std::uint32_t Layer::program() const { return at<std::uint32_t>(bytes.data(), 0); }
// The references sit in two runs: 0 and 1 at bytes 4 and 8, 2 to 7 at bytes 16 to 36. For example,
// i = 3 reads byte 20. The word at byte 12 belongs to neither run.
std::uint32_t Layer::slotReference(int i) const {
    return at<std::uint32_t>(bytes.data(), i < 2 ? 4 + 4 * i : 16 + 4 * (i - 2));
}
std::array<float, 4> Layer::fallbackColour() const {
    std::array<float, 4> c;
    std::memcpy(c.data(), bytes.data() + 72, 16);
    return c;
}
std::uint32_t Slot::bitmap() const { return at<std::uint32_t>(bytes.data(), 0); }

Container parse(const std::vector<std::uint8_t>& data, std::int32_t expectedLayers, std::uint32_t expectedFaceChecksum,
                bool checkFaceChecksum) {
    const std::uint64_t size = data.size();
    // Must precede the header reads below, which reach up to byte 103.
    if (size < kHeaderBytes) fail("truncated header");
    const std::uint8_t* p = data.data();
    if (std::memcmp(p, "HMR1", 4) != 0) fail("not a HMR1 file");
    const std::uint32_t version = at<std::uint32_t>(p, 4);
    // Tested before the counts, so a layout this code does not know is never interpreted. The
    // separate exception type lets a caller tell this case from a damaged file.
    if (version > 1)
        throw NewerVersion("material-records.bin was written by a newer Halcyte (version " + std::to_string(version) +
                           "): update the scene");
    if (version == 0) fail("invalid version");
    const std::uint32_t layerCount = at<std::uint32_t>(p, 8), bitmapCount = at<std::uint32_t>(p, 12),
                        slotCount = at<std::uint32_t>(p, 16), opCount = at<std::uint32_t>(p, 20),
                        programCount = at<std::uint32_t>(p, 24), paramCount = at<std::uint32_t>(p, 28);
    Container c;
    c.version = version;
    c.faceChecksum = at<std::uint32_t>(p, 32);
    c.headerWord9 = at<std::uint32_t>(p, 36);
    c.rfb1Count = at<std::uint32_t>(p, 96);
    const std::uint32_t stringBytes = at<std::uint32_t>(p, 100);
    if (layerCount == 0 || layerCount > 65536 || c.rfb1Count > bitmapCount) fail("counts out of range");
    if (expectedLayers != -1 && static_cast<std::int64_t>(layerCount) != expectedLayers)
        fail("layer count differs from materials.bin");
    if (checkFaceChecksum && c.faceChecksum != expectedFaceChecksum) fail("face checksum differs from materials.bin");

    // Offsets and sizes in 64-bit arithmetic: counts are below 2^32 and records below 2^8
    // bytes, so no product overflows; the end is compared without adding to the offset.
    const std::uint64_t tableBytes[7] = {std::uint64_t(layerCount) * 128, std::uint64_t(bitmapCount) * 96,
                                         std::uint64_t(slotCount) * 64,    std::uint64_t(opCount) * 32,
                                         std::uint64_t(programCount) * 16, std::uint64_t(paramCount) * 16,
                                         stringBytes};
    std::uint64_t offsets[7];
    for (int t = 0; t < 7; ++t) {
        offsets[t] = at<std::uint64_t>(p, 40 + 8 * t);
        // The test against size has to come before the subtraction, which would otherwise wrap to
        // a huge number. With size 1000 and offset 960, 40 bytes remain: one 32-byte op fits, two
        // do not. Even an empty table needs an aligned offset past the header.
        if (offsets[t] % 16 != 0 || offsets[t] < kHeaderBytes || offsets[t] > size ||
            tableBytes[t] > size - offsets[t])
            fail("table out of the file");
    }
    const std::uint8_t* strings = p + offsets[6];
    // A zero in the last byte means that a name starting anywhere in the table also ends in it;
    // the unbounded string copy in the bitmap loop relies on this. An empty table has no last byte
    // to look at.
    if (stringBytes != 0 && strings[stringBytes - 1] != 0) fail("string table not terminated");

    // Here and below, vectors are resized only after the table is known to fit the file, so a
    // corrupt count cannot demand memory out of proportion to the input.
    c.bitmaps.resize(bitmapCount);
    for (std::uint32_t i = 0; i < bitmapCount; ++i) {
        const std::uint8_t* r = p + offsets[1] + 96ull * i;
        Bitmap& b = c.bitmaps[i];
        std::memcpy(b.sourceDigest.data(), r, 32);
        b.use = r[32];
        b.format = r[33];
        b.transfer = r[34];
        b.channel = r[35];
        b.exponent = at<float>(r, 36);
        b.maxEdge = at<std::uint16_t>(r, 40);
        const std::uint32_t name = at<std::uint32_t>(r, 44);
        // Offset 0 means no name and is accepted even with an empty string table.
        if (name != 0 && name >= stringBytes) fail("string offset out of the table");
        if (name != 0) b.name.assign(reinterpret_cast<const char*>(strings + name));
        if (b.use > 5 || b.format == 0 || b.format > 9 || b.transfer > 2 || b.channel > 5)
            fail("bitmap fields out of range");
        b.carried0 = at<std::uint32_t>(r, 48);
        b.carried1 = at<std::uint32_t>(r, 52);
        std::memcpy(b.cacheKey.data(), r + 56, 20);
    }
    c.slots.resize(slotCount);
    for (std::uint32_t i = 0; i < slotCount; ++i) {
        Slot& s = c.slots[i];
        std::memcpy(s.bytes.data(), p + offsets[2] + 64ull * i, 64);
        const std::uint32_t bitmap = s.bitmap();
        // An all-ones index passes as "no bitmap", so code that follows it must test for that
        // value first.
        if ((bitmap != 0xFFFFFFFFu && bitmap >= bitmapCount) || s.bytes[5] > 3 || s.bytes[6] > 3 || s.bytes[7] > 31)
            fail("slot out of range");
    }
    c.ops.resize(opCount);
    for (std::uint32_t i = 0; i < opCount; ++i) {
        const std::uint8_t* r = p + offsets[3] + 32ull * i;
        Op& o = c.ops[i];
        o.opcode = at<std::uint16_t>(r, 0);
        std::memcpy(o.registers.data(), r + 2, 4);
        std::memcpy(o.constants.data(), r + 8, 16);
        o.slot = at<std::uint32_t>(r, 24);
        bool badRegister = false;
        for (std::uint8_t reg : o.registers) badRegister |= reg > 15;
        // The slot index is checked for opcode 1 only. For other opcodes o.slot can hold any value
        // and must not be used as an index.
        if (o.opcode == 0 || o.opcode > 18 || badRegister || (o.opcode == 1 && o.slot >= slotCount))
            fail("op out of range");
    }
    c.programs.resize(programCount);
    for (std::uint32_t i = 0; i < programCount; ++i) {
        const std::uint8_t* r = p + offsets[4] + 16ull * i;
        Program& g = c.programs[i];
        g.firstOp = at<std::uint32_t>(r, 0);
        g.opCount = at<std::uint32_t>(r, 4);
        g.word2 = at<std::uint32_t>(r, 8);
        g.word3 = at<std::uint32_t>(r, 12);
        // Added in 64 bits: firstOp 0xFFFFFFFF with opCount 2 would wrap to 1 in 32 bits and pass.
        if (g.opCount == 0 || g.opCount > 32 || std::uint64_t(g.firstOp) + g.opCount > opCount || g.word2 > 15)
            fail("program out of range");
    }
    c.params.resize(paramCount);
    for (std::uint32_t i = 0; i < paramCount; ++i) std::memcpy(c.params[i].data(), p + offsets[5] + 16ull * i, 16);
    c.layers.resize(layerCount);
    for (std::uint32_t i = 0; i < layerCount; ++i) {
        Layer& l = c.layers[i];
        // Records are 128 bytes apart but only the first 96 are kept; the other 32 are neither
        // checked nor exposed.
        std::memcpy(l.bytes.data(), p + offsets[0] + 128ull * i, 96);
        if (l.program() != 0xFFFFFFFFu && l.program() >= programCount) fail("layer names a missing program");
        for (int s = 0; s < 8; ++s)
            if (l.slotReference(s) != 0xFFFFFFFFu && l.slotReference(s) >= slotCount)
                fail("layer names a missing slot");
    }
    return c;
}

}  // namespace material_records

std::vector<std::uint8_t> readMaterialRecordsFile(const std::filesystem::path& path) {
    std::ifstream in = openSceneFile(path);
    if (!in.is_open()) throw material_records::Error("material-records.bin cannot be opened");
    std::vector<std::uint8_t> bytes;
    char buffer[1 << 16];
    // The last, short read sets the fail state, yet gcount still tells how much arrived, so the
    // append must follow it. A 70,000-byte file comes in as 65,536 and 4,464 bytes. An empty file
    // gives an empty vector, which parse refuses as a truncated header.
    while (in) {
        in.read(buffer, sizeof buffer);
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    }
    return bytes;
}
