// Deform payloads under UndefinedBehaviorSanitizer: a payload the checks accept is read
// without undefined behaviour (the sanitizer ends the test at the first report).
#include "live/host_frame_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A 40-byte header for `vertices` vertices with `flags` and `runs`, then `positionBytes` bytes.
std::vector<std::uint8_t> payload(std::int32_t vertices, std::uint32_t flags, const std::vector<HostVertexRun>& runs,
                                  std::size_t positionBytes) {
    // Bytes that no copy below touches stay zero, here 16 to 27. The three floats at offset 28 end
    // at 28 + 12 = 40, exactly the end of the header.
    std::vector<std::uint8_t> b(40, 0);
    std::memcpy(b.data(), "K4DF", 4);
    std::memcpy(b.data() + 4, &vertices, 4);
    std::memcpy(b.data() + 8, &flags, 4);
    // The count is narrowed first because exactly four bytes are copied, while size_t is often
    // eight.
    const auto runCount = static_cast<std::uint32_t>(runs.size());
    std::memcpy(b.data() + 12, &runCount, 4);
    const float one = 1;
    for (int k = 0; k < 3; ++k) std::memcpy(b.data() + 28 + 4 * k, &one, 4);
    for (const HostVertexRun& r : runs) {
        // Each run adds eight bytes, first then count, whatever the layout of HostVertexRun.
        const std::uint32_t words[2] = {r.first, r.count};
        b.insert(b.end(), reinterpret_cast<const std::uint8_t*>(words), reinterpret_cast<const std::uint8_t*>(words) + 8);
    }
    // The one-run case comes to 40 + 8 + 36 = 84 bytes, with the positions after the runs.
    b.resize(b.size() + positionBytes, 0);
    return b;
}

TEST(DeformPayloadSanitized, PartialPayloadsReadWholeEvenWhenTheyMoveNothing) {
    const struct {
        const char* name;
        std::uint32_t flags;
        std::vector<HostVertexRun> runs;
        // Eight vertices of three floats make 24 floats or 96 bytes; a run of three makes 9 floats
        // or 36 bytes.
        std::size_t positionBytes, floats;
    } cases[] = {
        {"partial, no runs", 2, {}, 0, 0},
        {"partial quantised, no runs", 3, {}, 0, 0},
        {"partial, one run", 2, {{2, 3}}, 36, 9},
        {"full", 0, {}, 96, 24},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> bytes = payload(8, c.flags, c.runs, c.positionBytes);
        const HostMeshDeform d = readDeformPayload(5, 8, bytes.data(), bytes.size());
        EXPECT_EQ(d.instance, 5u) << c.name;
        EXPECT_EQ(d.partial, (c.flags & 2u) != 0) << c.name;
        EXPECT_EQ(d.positions.size(), c.floats) << c.name;
        // A full payload lists no runs yet reads back with one, whereas a partial payload without
        // runs keeps none.
        EXPECT_EQ(d.runs.size(), c.flags & 2u ? c.runs.size() : 1u) << c.name;
    }
}

}  // namespace
