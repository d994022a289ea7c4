// Host frame states: deform payloads made by Python's struct (full, partial, quantised;
// base64 and side file), every refusal as a table, and the frame keys' limits.
#include "live/host_frame_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "support/peer_tools.h"
#include "support/process_driver.h"

namespace {

using nlohmann::json;

// Payloads as Python's struct packs them; the script prints base64 texts and writes
// a side file with two payloads one after the other.
constexpr const char* kPayloads = R"(
import base64, struct, sys
def payload(n, flags, runs, pos, origin=(0, 0, 0), scale=(1, 1, 1)):
    b = b"K4DF" + struct.pack("<iII3f3f", n, flags, len(runs), *origin, *scale)
    for first, count in runs:
        b += struct.pack("<II", first, count)
    if flags & 1:
        b += struct.pack("<%dH" % len(pos), *pos)
    else:
        b += struct.pack("<%df" % len(pos), *pos)
    return b
full = payload(2, 0, [], [1.5, -2.25, 3, 4, 5, 6e6])
partial = payload(5, 2, [(0, 1), (3, 2)], [1, 1, 1, 2, 2, 2, 3, 3, 3])
quant = payload(2, 1, [], [0, 1, 2, 65535, 100, 7], origin=(10, -5, 0.5), scale=(0.5, 0, 2))
with open(sys.argv[1] + "/side.bin", "wb") as f:
    f.write(b"xxxx" + full + quant)
print(base64.b64encode(full).decode())
print(base64.b64encode(partial).decode())
print(base64.b64encode(quant).decode())
print(len(full), len(quant))
)";

// Turns a refusal into its message so that tables can compare texts. An empty result means nothing
// was thrown, which is how the accepted inputs are checked.
std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// A payload header followed by `extra` bytes.
std::vector<std::uint8_t> header(std::int32_t vertices, std::uint32_t flags, std::uint32_t runs, std::size_t extra,
                                 float scale = 1) {
    // The header takes 40 bytes: magic at 0, vertex count at 4, flags at 8, run count at 12,
    // origin at 16 and scale at 28. Origin and extra bytes stay zero, so a test sets only what it
    // needs. The fields are copied in the machine's byte order, which must be little-endian to
    // match the "<" in the Python script.
    std::vector<std::uint8_t> b(40 + extra, 0);
    std::memcpy(b.data(), "K4DF", 4);
    std::memcpy(b.data() + 4, &vertices, 4);
    std::memcpy(b.data() + 8, &flags, 4);
    std::memcpy(b.data() + 12, &runs, 4);
    for (int k = 0; k < 3; ++k) std::memcpy(b.data() + 28 + 4 * k, &scale, 4);
    return b;
}

// Neither helper checks bounds: at + 4 must lie within the buffer.
void putWord(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void putFloat(std::vector<std::uint8_t>& b, std::size_t at, float v) { std::memcpy(b.data() + at, &v, 4); }

}  // namespace

TEST(HostFrameState, PayloadsFromPythonStruct) {
    const std::string folder = test_support::freshFolder("host_frames");
    std::istringstream lines(peers::python(kPayloads, {folder}));
    std::string full, partial, quant;
    std::size_t fullBytes = 0, quantBytes = 0;
    // Read in the order the script prints. Base64 holds no spaces, so each >> takes one whole
    // payload. The full payload is 40 + 2 * 12 = 64 bytes, the quantised one 40 + 2 * 6 = 52.
    lines >> full >> partial >> quant >> fullBytes >> quantBytes;
    // Stands in for the scene: the vertex count of each instance, which the frame's vertexCount
    // must match. Only instance 9 has five.
    const auto counts = [](std::uint32_t instance) { return instance == 9 ? 5 : 2; };
    const json frame = {
        {"frameState",
         {{"frame", 12.5},
          {"id", 9e15},
          {"full", true},
          {"meshes",
           json::array({{{"instance", 1}, {"vertexCount", 2}, {"data", full}},
                        {{"instance", 9}, {"vertexCount", 5}, {"data", partial}},
                        {{"instance", 3}, {"vertexCount", 2}, {"data", quant}},
                        {{"instance", 4}, {"vertexCount", 2}, {"file", folder + "/side.bin"}, {"offset", 4}, {"bytes", fullBytes}},
                        {{"instance", 5}, {"vertexCount", 2}, {"file", folder + "/side.bin"}, {"offset", 4 + fullBytes},
                         {"bytes", quantBytes}}})},
          {"visibility", json::array({{{"instance", 3}, {"visible", false}}})},
          {"transforms", json::array({{{"instance", 2}, {"worldFromObject", {1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0}}}})}}}};
    const std::string text = frame.dump();
    const HostFrameState s = parseHostFrameState(text, counts);
    EXPECT_EQ(s.frame, 12.5);
    // 9e15 lies below 2^53, so the JSON double holds the id exactly and it converts without
    // rounding.
    EXPECT_EQ(s.id, 9000000000000000ull);
    EXPECT_TRUE(s.full);
    EXPECT_EQ(s.sourceBytes, text.size());
    ASSERT_EQ(s.meshes.size(), 5u);
    EXPECT_EQ(s.meshes[0].positions, (std::vector<float>{1.5f, -2.25f, 3, 4, 5, 6e6f}));
    // A full payload carries no runs, yet the reader reports one covering both vertices, so users
    // of the result can walk runs for either kind.
    EXPECT_EQ(s.meshes[0].runs, (std::vector<HostVertexRun>{{0, 2}}));
    EXPECT_FALSE(s.meshes[0].partial);
    EXPECT_TRUE(s.meshes[1].partial);
    // The runs name vertex 0 and vertices 3 to 4. Only those three have positions, hence nine
    // floats; vertices 1 and 2 are absent, not zero.
    EXPECT_EQ(s.meshes[1].runs, (std::vector<HostVertexRun>{{0, 1}, {3, 2}}));
    EXPECT_EQ(s.meshes[1].positions.size(), 9u);
    // Quantised: q * scale + origin; a zero scale puts every vertex on the origin of that axis.
    EXPECT_EQ(s.meshes[2].positions, (std::vector<float>{10, -5, 4.5f, 10 + 65535 * 0.5f, -5, 14.5f}));
    // The side file starts with four filler bytes, so the full payload begins at 4 and the
    // quantised one at 4 + 64 = 68. Reading either at a wrong offset would miss the magic.
    EXPECT_EQ(s.meshes[3].positions, s.meshes[0].positions);
    EXPECT_EQ(s.meshes[4].positions, s.meshes[2].positions);
    EXPECT_EQ(s.meshes[3].payloadBytes, fullBytes);
    EXPECT_EQ(s.visibility.size(), 1u);
    EXPECT_EQ(s.transforms[0].worldFromObject[3], 5.0f);
    // The frame state object itself (no "frameState") reads the same.
    EXPECT_EQ(parseHostFrameState(frame.at("frameState").dump(), counts).meshes.size(), 5u);
}

TEST(HostFrameState, PayloadRefusals) {
    auto fullOf = [](std::int32_t n) { return header(n, 0, 0, 12 * std::size_t(n)); };
    // The run table follows the header at byte 40, eight bytes a run, then twelve bytes for each
    // moved vertex. The moved count is passed separately so that a case can contradict its runs:
    // {0,5} and {5,3} with 7 gives 140 bytes where 152 are needed.
    auto partialRuns = [](std::vector<std::pair<std::uint32_t, std::uint32_t>> runs, std::uint32_t moved) {
        auto b = header(8, 2, static_cast<std::uint32_t>(runs.size()), 8 * runs.size() + 12 * moved);
        for (std::size_t r = 0; r < runs.size(); ++r) {
            putWord(b, 40 + 8 * r, runs[r].first);
            putWord(b, 44 + 8 * r, runs[r].second);
        }
        return b;
    };
    auto badMagic = fullOf(1);
    badMagic[3] = 'G';
    auto nanPosition = fullOf(1);
    // Byte 44 is the y of the first vertex and 48 its z. The second value is finite but above the
    // 1e7 limit, and gets the same message as NaN.
    putFloat(nanPosition, 44, NAN);
    auto farPosition = fullOf(1);
    putFloat(farPosition, 48, 1.5e7f);
    auto quantFar = header(1, 1, 0, 6, 200.0f);  // 65535 * 200 > 1e7 once dequantised
    // Bytes 40 and 41 form the 16-bit x, here 65535.
    quantFar[40] = quantFar[41] = 0xFF;
    auto quantNegative = header(1, 1, 0, 6, -1.0f);
    // Each row is meant to trip one check. A count of -1 has the same bits as the requested
    // 0xFFFFFFFF and is still refused, as is zero against zero. Nine runs for eight vertices fail
    // although 100 bytes would hold them. Runs must not overlap (4 lies inside 0 to 4), be empty,
    // or pass the end (6 + 3 = 9 of 8).
    const struct {
        std::vector<std::uint8_t> bytes;
        std::uint32_t requested;
        std::string message;
    } cases[] = {
        {std::vector<std::uint8_t>(39, 0), 1, "Deform payload too short"},
        {badMagic, 1, "Deform payload magic mismatch"},
        {fullOf(2), 3, "Deform payload vertex count differs from the request"},
        {header(0, 0, 0, 0), 0, "Deform payload vertex count differs from the request"},
        {header(-1, 0, 0, 0), 0xFFFFFFFFu, "Deform payload vertex count differs from the request"},
        {header(1, 4, 0, 12), 1, "Unknown deform payload flags"},
        {header(1, 0, 0, 0), 1, "Deform payload size mismatch"},  // 40 bytes: one vertex needs 52
        {header(1, 0, 1, 12), 1, "Full deform payload carries runs"},
        {header(8, 2, 9, 100), 8, "Deform payload runs truncated"},
        {header(8, 2, 2, 8), 8, "Deform payload runs truncated"},
        {partialRuns({{0, 5}, {4, 3}}, 8), 8, "Deform payload runs invalid"},
        {partialRuns({{0, 0}}, 0), 8, "Deform payload runs invalid"},
        {partialRuns({{6, 3}}, 3), 8, "Deform payload runs invalid"},
        {partialRuns({{0, 5}, {5, 3}}, 7), 8, "Deform payload size mismatch"},
        {nanPosition, 1, "Deform payload position not finite"},
        {farPosition, 1, "Deform payload position not finite"},
        {quantFar, 1, "Deform payload position not finite"},
        {quantNegative, 1, "Deform payload quantisation invalid"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure([&] { readDeformPayload(0, c.requested, c.bytes.data(), c.bytes.size()); }), c.message)
            << c.message;
    // Touching runs are fine.
    EXPECT_EQ(failure([&] {
                  // The second run may start exactly where the first ends, and a partial payload
                  // may cover all eight vertices.
                  const auto b = partialRuns({{0, 5}, {5, 3}}, 8);
                  readDeformPayload(0, 8, b.data(), b.size());
              }),
              "");
}

TEST(HostFrameState, FrameRefusals) {
    const std::string folder = test_support::freshFolder("host_frame_refusals");
    {
        // Both streams are temporaries, closed at the end of their statement, so the content is on
        // disk before the parser opens it. Fifty bytes exceed the header but not the 64 asked for,
        // which leads to the truncation message.
        std::ofstream(folder + "/short.bin", std::ios::binary) << std::string(50, 'x');
        const auto valid = header(2, 0, 0, 24);
        std::ofstream(folder + "/valid.bin", std::ios::binary).write(reinterpret_cast<const char*>(valid.data()), 64);
    }
    // Closes the mesh object that the mesh prefix below opens, so the two joined make one complete
    // entry.
    const std::string validFile = R"("file":")" + folder + R"(/valid.bin","bytes":64})";
    // Two vertices for any instance, as in the mesh prefix, so those rows get past the topology
    // check and reach the fault they are about.
    const auto counts = [](std::uint32_t) { return 2; };
    const std::string mesh = R"({"instance":1,"vertexCount":2,)";
    // The messages also fix the order of checks. Unpadded "QQ" is accepted as base64 and decodes
    // to one byte, so it fails only as too short. For two vertices a payload has at most 40 + 2 *
    // 8 + 2 * 12 = 80 bytes, so 81 is refused by size before the file is looked for. The matrix
    // with two equal rows has determinant zero.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {R"({"frame":1000000.5})", "Invalid frame state frame"},
        {R"({"frame":0,"id":9.000000000000001e15})", "Invalid frame state id"},
        {R"({"frame":0,"id":1.5})", "Invalid frame state id"},
        {R"({"frame":0,"id":-1})", "Invalid frame state id"},
        {R"({"frame":0,"meshes":[{"instance":-1,"vertexCount":2}]})", "Invalid deform instance"},
        {R"({"frame":0,"meshes":[{"instance":1,"vertexCount":16000001}]})", "Invalid deform vertex count"},
        {R"({"frame":0,"meshes":[{"instance":1,"vertexCount":3}]})",
         "Instance 1 deforms with 3 vertices, the scene mesh has 2 (topology changed: Update Scene)"},
        {R"({"frame":0,"meshes":[)" + mesh + validFile + "," + mesh + validFile + "]}", "Duplicate deform instance"},
        {R"({"frame":0,"meshes":[)" + mesh + R"("data":"QQ"}]})", "Deform payload too short"},
        {R"({"frame":0,"meshes":[)" + mesh + R"("data":"A"}]})", "Invalid base64 length"},
        {R"({"frame":0,"meshes":[)" + mesh + R"("data":"QQ=A"}]})", "Invalid base64 padding"},
        {R"({"frame":0,"meshes":[)" + mesh + R"("data":"QQ==="}]})", "Invalid base64 length"},
        {R"({"frame":0,"meshes":[)" + mesh + R"("data":"Q Q"}]})", "Invalid base64 character"},
        {R"({"frame":0,"meshes":[)" + mesh + R"("file":"rel/x.bin","bytes":64}]})", "Deform file must be absolute"},
        {R"({"frame":0,"meshes":[)" + mesh + R"("file":"/x.bin","bytes":39}]})", "Invalid deform file range"},
        {R"({"frame":0,"meshes":[)" + mesh + R"("file":"/x.bin","bytes":64,"offset":-4}]})", "Invalid deform file range"},
        {R"({"frame":0,"meshes":[)" + mesh + R"("file":"/x.bin","bytes":81}]})", "Deform payload size mismatch"},
        {R"({"frame":0,"meshes":[)" + mesh + R"("file":"/nonexistent/x.bin","bytes":64}]})",
         "Deform file not found: /nonexistent/x.bin"},
        {R"({"frame":0,"meshes":[)" + mesh + R"("file":")" + folder + R"(/short.bin","bytes":64}]})",
         "Deform file truncated: " + folder + "/short.bin"},
        {R"({"frame":0,"transforms":[{"instance":1.5,"worldFromObject":[]}]})", "Invalid frame state transform instance"},
        {R"({"frame":0,"transforms":[{"instance":1,"worldFromObject":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]}]})",
         "Expected 3x4 world matrix"},
        {R"({"frame":0,"transforms":[{"instance":1,"worldFromObject":[1e-9,0,0,0,0,1e-9,0,0,0,0,1e-9,0]}]})",
         "Singular or undersized instance transform"},
        {R"({"frame":0,"transforms":[{"instance":1,"worldFromObject":[1,2,3,0,1,2,3,0,0,0,1,0]}]})",
         "Singular or ill-conditioned instance transform"},
        {R"({"frame":0,"materials":[{"layer":0}]})", "Duplicate or invalid material layer"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure([&] { parseHostFrameState(c.text, counts); }), c.message) << c.text;
    std::string many = R"({"frame":0,"meshes":[)";
    // One entry over the limit. The entries are empty objects, so the count has to be checked
    // before any of them is read, or a different message would come first.
    for (int i = 0; i < 4097; ++i) many += std::string(i ? "," : "") + "{}";
    EXPECT_EQ(failure([&] { parseHostFrameState(many + "]}", counts); }), "Frame state carries more than 4096 meshes");
    // Both limits are inclusive: frame 1000000 and id 9e15 pass, while the table refuses half a
    // frame more and one id more.
    EXPECT_EQ(failure([&] { parseHostFrameState(R"({"frame":1000000,"id":9e15})", counts); }), "");
    // {} becomes an empty std::function, which throws when called; the text is libstdc++'s
    // wording. The vertex lookup is therefore required, and it runs before the payload is read,
    // since "QQ" would otherwise be reported as too short.
    EXPECT_EQ(failure([&] { parseHostFrameState(R"({"frame":0,"meshes":[)" + mesh + R"("data":"QQ"}]})", {}); }),
              "bad_function_call");
}
