// Material record tables: the four tables read back from the GPU against a Python packing
// of the records file by the layout alone, the bitmap handle rule with a stand-in for the
// texture service, the smallest tables, and HALCYTE_EMISSION_MAPS=0 in a child process.
#include "renderer/scene_build/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "renderer/gpu_buffer_io.h"
#include "renderer/scene_build/texture_services.h"
#include "renderer/scene_build_test_support.h"
#include "support/peer_tools.h"
#include "support/scene_writer.h"
#include "support/texture_service_double.h"
#include "support/tiny_scene.h"

namespace {

using namespace scene_build_test;

// A texture service that records registrations and hands out consecutive handles after the
// adopted reflection bitmaps, as a fresh service does; the rest of the service does nothing.
class RecordingService : public test_support::NullTextureService {
public:
    // `first` is the handle the next registration receives. The tests pass 2 where the handles
    // should match the records and 5 where they should not.
    explicit RecordingService(std::uint32_t first) : next_(first) {}
    std::uint32_t registerBitmap(const texsvc::BitmapRequest& request) override {
        // Nothing is deduplicated: an equal request is stored again and takes a new handle, so the
        // handles depend only on the order of the calls.
        registered.emplace_back(request.key, request.sourcePath);
        return next_++;
    }
    // Kept in call order, which is what lets the tests tell by index which record a request came
    // from.
    std::vector<std::pair<texsvc::EncodeRequest, fs::path>> registered;

private:
    std::uint32_t next_;
};

// Packs the four tables from a records file with the layout alone; writes them to argv[2..5].
constexpr const char* kPackTables = R"PY(
import struct, sys
d = open(sys.argv[1], 'rb').read()
layers, bitmaps, slots, ops, programs, params = struct.unpack_from('<6I', d, 8)
off = struct.unpack_from('<7Q', d, 40)
emission = sys.argv[6] == '1'
t0 = b''
for i in range(slots):
    s = bytearray(d[off[2] + 64 * i: off[2] + 64 * i + 64]); s[28:32] = bytes(4); t0 += bytes(s)
t0 = t0 or bytes(64)
t1 = b''
for i in range(layers):
    t1 += d[off[0] + 128 * i: off[0] + 128 * i + 96] + bytes(32)
w10 = struct.unpack_from('<I', t1, 40)[0] | 0x80000000 | (0x40000000 if emission else 0)
t1 = t1[:40] + struct.pack('<I', w10) + t1[44:]
t2 = b''
for i in range(programs):
    first, w1, w2, w3 = struct.unpack_from('<4I', d, off[4] + 16 * i)
    t2 += struct.pack('<4I', programs + 2 * first, w1, w2, w3)
for i in range(ops):
    r = d[off[3] + 32 * i: off[3] + 32 * i + 32]
    w = struct.unpack_from('<8I', r)
    t2 += struct.pack('<8I', w[0], (r[5] << 8) | r[4], w[2], w[3], w[4], w[5], w[6], 0)
t2 = t2 or bytes(16)
t3 = d[off[5]: off[5] + 16 * params] or bytes(16)
for path, table in zip(sys.argv[2:6], (t0, t1, t2, t3)):
    open(path, 'wb').write(table)
)PY";

// Makes one 96-byte bitmap record. The first 32 bytes are a digest counting up from `seed`, so
// each seed can be recognised later; `name` is the byte offset of the path in the string block.
// Bytes that are not set here stay zero.
std::array<std::uint8_t, 96> bitmap(std::uint8_t seed, std::uint32_t name) {
    std::array<std::uint8_t, 96> b{};
    for (int i = 0; i < 32; ++i) b[i] = static_cast<std::uint8_t>(seed + i);
    b[32] = 1;  // use
    b[33] = 2;  // format
    b[34] = 1;  // transfer
    b[35] = 3;  // channel
    const float exponent = 2.2f;
    std::memcpy(&b[36], &exponent, 4);
    // Low byte first. Both bytes are non-zero and differ, so a reader that took only one of them,
    // or swapped them, would fail the 0x1234 check.
    b[40] = 0x34;
    b[41] = 0x12;  // max edge 0x1234
    std::memcpy(&b[44], &name, 4);
    return b;
}

// Builds the full example: fill patterns make nearly every byte distinct, so a field copied from a
// wrong offset changes the packed table. Fields that must hold particular values are written after
// the pattern, which would otherwise overwrite them.
scene_writer::RecordsFile recordsFile() {
    scene_writer::RecordsFile f;
    f.rfb1Count = 1;
    // The explicit length 1 is needed because a plain "\0" literal would give an empty
    // std::string. The offsets used below follow from it: "maps/wood.png" starts at 1 and has 13
    // characters plus its terminator, so the next path starts at 15 and the last at 29.
    f.strings = std::string("\0", 1) + "maps/wood.png" + std::string("\0", 1) + "/abs/tile.png" + std::string("\0", 1) +
                "C:\\lib\\x.png" + std::string("\0", 1);
    f.bitmaps = {bitmap(40, 0), bitmap(10, 1), bitmap(20, 15), bitmap(30, 29)};  // the first from the RFB1 file
    for (std::uint32_t i = 0; i < 2; ++i) {
        std::array<std::uint8_t, 64> s{};
        // The highest value is 63 * 3 + 1 = 190, so no byte wraps. Bytes 28 to 31 come out
        // non-zero, which makes it visible that the packed slot has them zeroed.
        for (int k = 0; k < 64; ++k) s[k] = static_cast<std::uint8_t>(k * 3 + i);
        std::memcpy(&s[0], &i, 4);  // bitmap i
        s[5] = 1;
        s[6] = 2;
        s[7] = 9;
        f.slots.push_back(s);
    }
    for (std::uint32_t i = 0; i < 3; ++i) {
        std::array<std::uint8_t, 32> o{};
        // The pattern also fills the last word of the op, which the packed op replaces with zero.
        for (int k = 0; k < 32; ++k) o[k] = static_cast<std::uint8_t>(k + 7 * i);
        const std::uint16_t opcode = static_cast<std::uint16_t>(2 + i);
        std::memcpy(&o[0], &opcode, 2);
        // Rewrites bytes 2 to 5, as the pattern alone would give op 2 the values 16 to 19. Now the
        // highest is 5 + 2 = 7. In the packed op, bytes 4 and 5 also form word 1: 0x0504 for op 0.
        for (int k = 2; k < 6; ++k) o[k] = static_cast<std::uint8_t>(k + i);  // registers below 16
        f.ops.push_back(o);
    }
    auto program = [](std::uint32_t first, std::uint32_t count, std::uint32_t w2, std::uint32_t w3) {
        std::array<std::uint8_t, 16> p{};
        const std::uint32_t w[4] = {first, count, w2, w3};
        std::memcpy(p.data(), w, 16);
        return p;
    };
    // The programs cover ops 0 to 1 and op 2. In the packed table the two programs come first and
    // each op takes two 16-byte elements, so their starts become 2 + 2 * 0 = 2 and 2 + 2 * 2 = 6.
    f.programs = {program(0, 2, 3, 77), program(2, 1, 15, 0xABCDEF01u)};
    for (std::uint32_t i = 0; i < 2; ++i) {
        std::array<std::uint8_t, 16> p{};
        for (int k = 0; k < 16; ++k) p[k] = static_cast<std::uint8_t>(0x40 + k + i);
        f.params.push_back(p);
    }
    for (int l = 0; l < 2; ++l) {
        auto layer = scene_writer::emptyRecordLayer();
        // Word 10 of layer 0 becomes 0x2B2A2928, with its two top bits clear, so the flags found
        // there after packing can only come from the packing: 0xEB2A2928 with emission maps and
        // 0xAB2A2928 without.
        for (int k = 40; k < 96; ++k) layer[k] = static_cast<std::uint8_t>(k + l);
        f.layers.push_back(layer);
    }
    // Layer 1 refers to program 0 in its first word, while layer 0 keeps the value
    // emptyRecordLayer gave it.
    std::uint32_t program0 = 0;
    std::memcpy(f.layers[1].data(), &program0, 4);
    return f;
}

// One quad gives the renderer geometry to build. The records are parsed from the bytes in memory;
// `folder` is what relative bitmap paths are joined to. The asset has to be filled in before
// take() hands it over.
std::unique_ptr<Asset> sceneWith(const std::string& recordsBytes, const fs::path& folder) {
    tiny_scene::Builder s;
    s.place(s.quad(1));
    auto container = material_records::parse(std::vector<std::uint8_t>(recordsBytes.begin(), recordsBytes.end()), -1,
                                             0, false);
    s.asset().materialRecords = std::make_shared<const material_records::Container>(std::move(container));
    s.asset().folder = folder;
    return s.take();
}

std::vector<std::uint8_t> table(Renderer& r, int t) {
    return gpu_buffer_io::read(r, r.recordTables().buffers[t].get(), sgpu::ResourceStates::NonPixelShaderResource);
}

// Compares against a second, independent packing, so a mistake in the renderer's layout is not
// repeated in the expected bytes. The files table0 to table3 are written into `folder` and
// overwritten by a later call.
void checkAgainstPython(Renderer& r, const fs::path& recordsPath, const fs::path& folder, bool emission) {
    std::vector<std::string> args{recordsPath.string()};
    for (int t = 0; t < 4; ++t) args.push_back((folder / ("table" + std::to_string(t))).string());
    // Has to be the last argument, since the script reads the flag from argv[6], after the records
    // path and the four outputs.
    args.push_back(emission ? "1" : "0");
    peers::python(kPackTables, args);
    for (int t = 0; t < 4; ++t) {
        std::ifstream in(folder / ("table" + std::to_string(t)), std::ios::binary);
        const std::vector<std::uint8_t> expected(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(table(r, t), expected) << "table " << t;
        // Elements are 16 bytes: two slots of 64 bytes make 8 elements, two layers of 128 bytes
        // make 16.
        EXPECT_EQ(r.recordTables().elements[t], expected.size() / 16);
    }
}

}  // namespace

TEST(SceneBuildRecords, TablesEqualAPythonPackingAndBitmapsKeepTheirHandles) {
    LogCapture log;
    const fs::path folder = test_support::freshFolder("scene-build-records");
    const std::string bytes = scene_writer::recordsBytes(recordsFile());
    scene_writer::writeFile(folder / "material-records.bin", bytes);
    std::unique_ptr<Asset> scene = sceneWith(bytes, folder);
    Renderer r(0, *scene, kRay, 16, 16);
    EXPECT_FALSE(r.recordTables().bound);  // without a service the records stay unbound

    auto service = std::make_shared<RecordingService>(2);  // one adopted reflection bitmap
    r.setTextureService(service);
    r.resetCommandList();
    // The service must be set before this call, and the command list reset before it and submitted
    // after it, or there would be no finished upload to read back.
    r.bindMaterialRecords(*scene);
    r.submitAndWait();
    EXPECT_EQ(log.last("MATERIAL RECORDS"),
              "MATERIAL RECORDS bound layers=2 bitmaps=4 registered=3 slots=2 programs=2 ops=3 params=2");
    EXPECT_TRUE(r.recordTables().bound);
    // Bitmap 0 belongs to the RFB1 file and is not registered again. Bitmaps 1 to 3 then get the
    // handles 2, 3 and 4, each one above its index.
    ASSERT_EQ(service->registered.size(), 3u);
    EXPECT_EQ(service->registered[0].second, folder / "maps/wood.png");
    EXPECT_EQ(service->registered[1].second, fs::path("/abs/tile.png"));
    // A Windows drive path is kept whole, although std::filesystem on a POSIX system would call it
    // relative and join it to the folder.
    EXPECT_EQ(service->registered[2].second, fs::path("C:\\lib\\x.png"));
    // The whole cache request of the record, the size limit in all its 16 bits.
    const texsvc::EncodeRequest& key = service->registered[0].first;
    // 10 is the seed of bitmap 1 and 41 is 10 + 31. Bitmap 0 would show 40 here.
    EXPECT_EQ(key.sourceDigest[0], 10);
    EXPECT_EQ(key.sourceDigest[31], 41);
    EXPECT_EQ(key.use, 1);
    EXPECT_EQ(key.format, 2);
    EXPECT_EQ(key.transfer, 1);
    EXPECT_EQ(key.channel, 3);
    EXPECT_EQ(key.gamma, 2.2f);
    EXPECT_EQ(key.maxSize, 0x1234);
    EXPECT_EQ(r.recordTables().buffers[1]->name(), "HMR1 layers");
    checkAgainstPython(r, folder / "material-records.bin", folder, true);

    // A service with other bitmaps already: the handles are off by three, the tables go.
    auto shifted = std::make_shared<RecordingService>(5);
    r.setTextureService(shifted);
    r.resetCommandList();
    r.bindMaterialRecords(*scene);
    r.submitAndWait();
    EXPECT_EQ(log.last("MATERIAL RECORDS"), "MATERIAL RECORDS not bound: bitmap 1 got handle 5 (expected 2, RFB1 bitmaps 1)");
    EXPECT_FALSE(r.recordTables().bound);
    // A refused bind also releases the tables of the earlier successful one, so no stale handles
    // stay in use.
    EXPECT_FALSE(r.recordTables().buffers[0]);
}

TEST(SceneBuildRecords, SmallestTablesAndPathsJoinedToTheScene) {
    LogCapture log;
    scene_writer::RecordsFile f;
    f.rfb1Count = 1;
    f.strings = std::string("\0", 1);
    f.bitmaps = {bitmap(1, 0)};
    f.layers = {scene_writer::emptyRecordLayer(), scene_writer::emptyRecordLayer()};
    const fs::path folder = test_support::freshFolder("scene-build-records-small");
    const std::string bytes = scene_writer::recordsBytes(f);
    scene_writer::writeFile(folder / "material-records.bin", bytes);
    std::unique_ptr<Asset> scene = sceneWith(bytes, folder);
    Renderer r(0, *scene, kRay, 16, 16);
    auto service = std::make_shared<RecordingService>(2);
    r.setTextureService(service);
    r.resetCommandList();
    r.bindMaterialRecords(*scene);
    r.submitAndWait();
    EXPECT_EQ(log.last("MATERIAL RECORDS"),
              "MATERIAL RECORDS bound layers=2 bitmaps=1 registered=0 slots=0 programs=0 ops=0 params=0");
    EXPECT_TRUE(service->registered.empty());
    // Empty tables still hold one zeroed entry: 64 bytes, or 4 elements, for slots and 16 bytes,
    // or 1 element, for the others. Table 1 is left out because it has two real layers.
    for (int t : {0, 2, 3}) EXPECT_EQ(r.recordTables().elements[t], t == 0 ? 4u : 1u);
    checkAgainstPython(r, folder / "material-records.bin", folder, true);

    // A drive letter without a separator after the colon does not count as absolute and is joined.
    // The network path and the drive path with a forward slash below are returned unchanged.
    EXPECT_EQ(recordBitmapPath("/scene", "C:rel.png"), fs::path("/scene/C:rel.png"));
    EXPECT_EQ(recordBitmapPath("/scene", "\\\\server\\share\\a.png"), fs::path("\\\\server\\share\\a.png"));
    EXPECT_EQ(recordBitmapPath("/scene", "d:/maps/a.png"), fs::path("d:/maps/a.png"));
}

// Runs in a child with HALCYTE_EMISSION_MAPS=0.
TEST(SceneBuildRecords, DISABLED_EmissionMapsOff) {
    const fs::path folder = test_support::freshFolder("scene-build-records-emission");
    const std::string bytes = scene_writer::recordsBytes(recordsFile());
    scene_writer::writeFile(folder / "material-records.bin", bytes);
    std::unique_ptr<Asset> scene = sceneWith(bytes, folder);
    Renderer r(0, *scene, kRay, 16, 16);
    r.setTextureService(std::make_shared<RecordingService>(2));
    r.resetCommandList();
    r.bindMaterialRecords(*scene);
    r.submitAndWait();
    checkAgainstPython(r, folder / "material-records.bin", folder, false);
    std::uint32_t word10;
    const auto layers = table(r, 1);
    std::memcpy(&word10, &layers[40], 4);
    // Looks at the two top bits alone: bit 31 is set in either mode, bit 30 only with emission
    // maps.
    EXPECT_EQ(word10 & 0xC0000000u, 0x80000000u);
}

TEST(SceneBuildRecords, EmissionMapsOff) {
    const auto child = runChildTest("SceneBuildRecords.DISABLED_EmissionMapsOff", {{"HALCYTE_EMISSION_MAPS", "0"}});
    EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
    // The exit code alone is not enough, as GoogleTest also returns 0 when the filter matches no
    // test.
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}
