// The live environment: a map and importance table written by numpy with zlib's CRC-32,
// every refusal from a patched copy (nothing changes, nothing logged), then the new map in
// place after the apply call.
#include "renderer/renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "renderer/scene_build_test_support.h"
#include "support/peer_tools.h"
#include "support/tiny_scene.h"

namespace {

using namespace scene_build_test;

// The table starts with a 32-byte header of eight little-endian words: width at byte 4, CRC of the
// map bytes at 16, and at 20 the word the test patches as version. Then comes one 16-byte entry
// per pixel, with the alias index at +0 and the probability at +4. The -0.0 in the first pixel and
// the trailing "tail" bytes belong to the good input, so the loader has to accept both.
constexpr const char* kWriter = R"(
import sys, zlib, numpy as np
rng = np.random.default_rng(5)
m = rng.random((512, 1024, 4), dtype=np.float32) * 4
m[0, 0, 0] = -0.0
b = m.astype("<f4").tobytes()
open(sys.argv[1] + "/environment.bin", "wb").write(b)
n = 1024 * 512
head = np.array([0x31415645, 1024, 512, n, zlib.crc32(b), 1, 0, 0], dtype="<u4").tobytes()
e = np.zeros((n, 4), dtype="<u4")
e[:, 0] = rng.integers(0, n, n)
e[:, 1] = rng.random(n, dtype=np.float32).view("<u4")
e[:, 2] = (rng.random(n, dtype=np.float32) * 3).view("<u4")
open(sys.argv[1] + "/environment-alias.bin", "wb").write(head + e.tobytes() + b"tail")
)";

// A file that can't be opened gives an empty string, not an error, so the caller's size check is
// what catches a map that was not written.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the loader opens the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Overwrites bytes in place without growing the string; at + sizeof value must stay within it. The
// type of the argument sets the width, hence the u and f suffixes at the calls.
template <typename T>
void put(std::string& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

}  // namespace

TEST(LiveEnvironment, RefusalsThenApply) {
    const std::string folder = test_support::freshFolder("live_environment");
    peers::python(kWriter, {folder});
    const std::string map = readAll(folder + "/environment.bin");
    const std::string table = readAll(folder + "/environment-alias.bin");
    // 1024 * 512 pixels * 4 channels * 4 bytes. Stopping here also keeps the patches below inside
    // the buffer.
    ASSERT_EQ(map.size(), 8388608u);
    tiny_scene::Builder s;
    s.place(s.quad(0.5f));
    Renderer r(0, s.asset(), kRay, 16, 16);
    const auto before = r.skyState().hdriTable;
    LogCapture log;

    std::string shortMap = map.substr(0, map.size() - 1);
    std::string longMap = map + "x";
    std::string nanMap = map, negativeMap = map;
    // Byte 4000 is the first channel of pixel 250 (4000 / 16). Even -1e-30 must be refused there,
    // while -0.0 passes.
    put(nanMap, 4000, std::numeric_limits<float>::quiet_NaN());
    put(negativeMap, 4000, -1e-30f);
    std::string wide = table, version = table, otherCrc = table, probability = table, alias = table;
    put(wide, 4, 2048u);
    put(version, 20, 2u);
    put(otherCrc, 16, 12345u);
    put(probability, 32 + 16 * 7 + 4, 1.5f);
    // Entry 9 gets index 524288, which equals the pixel count and so is one past the last valid
    // index.
    put(alias, 32 + 16 * 9, 524288u);
    const struct {
        std::string map, table;
        std::string message;
    } cases[] = {
        {shortMap, table, "Incomplete scene file"},
        {longMap, table, "Environment map has the wrong size"},
        {nanMap, table, "Environment map has invalid pixels"},
        {negativeMap, table, "Environment map has invalid pixels"},
        {map, wide, "Invalid environment importance cache"},
        {map, version, "Invalid environment importance cache"},
        {map, otherCrc, "Invalid environment importance cache"},
        {map, probability, "Invalid environment sampling entry"},
        {map, alias, "Invalid environment sampling entry"},
        {map, table.substr(0, 20), "Incomplete scene file"},
        {map, "", "Environment importance table not found"},
        {"", table, "Environment map not found: " + folder + "/environment.bin"},
    };
    for (const auto& c : cases) {
        // An empty string in a case means a missing file, so the previous case's files have to go
        // first.
        std::filesystem::remove(folder + "/environment.bin");
        std::filesystem::remove(folder + "/environment-alias.bin");
        if (!c.map.empty()) writeAll(folder + "/environment.bin", c.map);
        if (!c.table.empty()) writeAll(folder + "/environment-alias.bin", c.table);
        for (const bool validate : {true, false}) {
            const std::string message = failure([&] { r.loadLiveEnvironment(folder, validate); });
            // Compares only the beginning, since a message may carry further detail.
            EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
        }
        EXPECT_EQ(r.skyState().hdriTable, before);
    }
    writeAll(folder + "/environment.bin", map);
    writeAll(folder + "/environment-alias.bin", table);
    // With validate set, good files pass but neither the state nor the log changes.
    r.loadLiveEnvironment(folder, true);
    EXPECT_EQ(r.skyState().hdriTable, before);
    EXPECT_EQ(log.count("LIVE ENVIRONMENT"), 0u);
    r.loadLiveEnvironment(folder, false);
    // 8388608 bytes / 4 per float; asserted so that the memcmp below can't read past a shorter
    // table.
    ASSERT_EQ(r.skyState().hdriTable.size(), 2097152u);
    EXPECT_EQ(std::memcmp(r.skyState().hdriTable.data(), map.data(), map.size()), 0);
    // Skips the 32-byte header and stops before "tail".
    EXPECT_EQ(std::memcmp(r.skyState().hdriAlias.data(), table.data() + 32, 8388608), 0);
    EXPECT_EQ(r.skyState().skyKey[0], -1.0f);
    EXPECT_EQ(log.all("LIVE ENVIRONMENT"), (std::vector<std::string>{"LIVE ENVIRONMENT map=" + folder}));
}
