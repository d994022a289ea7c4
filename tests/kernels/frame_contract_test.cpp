// The blocks of the frame contract byte for byte against the layout tables, written by an
// independent Python `struct` writer.
#include "kernels/frame/frame_contract.h"

#include <gtest/gtest.h>

#include "support/golden_bytes.h"

namespace {

using namespace frame_contract;
using nlohmann::json;

// Each block is filled here in C++ and the same values go to the Python writer by field name, so a
// field that moves, changes size or swaps places with a neighbour shows up as differing bytes. The
// values differ from field to field for that reason: a block of zeros would match under almost any
// layout.
TEST(FrameContract, FrameConstantsAndTheCameraBlockMatchTheLayoutTables) {
    FrameConstants c{};
    const float eye[3] = {1.5f, -2.25f, 3.125f}, forward[3] = {0.0f, 1.0f, 0.0f}, right[3] = {1.0f, 0.0f, 0.0f},
                up[3] = {0.0f, 0.0f, 1.0f};
    std::memcpy(c.camera.eye, eye, 12);
    std::memcpy(c.camera.forward, forward, 12);
    std::memcpy(c.camera.right, right, 12);
    std::memcpy(c.camera.up, up, 12);
    c.camera.lensScale = 0.41421357f;
    c.camera.aspect = 1.7777778f;
    c.camera.width = 1360;
    c.camera.height = 768;
    c.sampleCount = 17;
    // Two 16-bit halves in one word, 5 high and 9 low, which makes 327689. Unequal halves let a
    // swap show.
    c.cursorPixel = (5u << 16) | 9u;
    c.selectionId = kNoSelection;
    c.frameIndex = 0x7E570003u;
    c.denoiserMode = 3;
    c.movingInstance = 12;
    c.jitterX = -0.25f;
    c.jitterY = 0.16666667f;
    const float delta[3] = {0.5f, -1.0f, 2.0f};
    std::memcpy(c.movingDelta, delta, 12);
    c.motionStepValue = 0.75f;
    // Runs from -3.0 to 4.5 in steps of 0.5, all exact in a float. No two elements are equal, so a
    // transposed or shifted matrix cannot match.
    for (int i = 0; i < 16; ++i) c.reprojection[i] = static_cast<float>(i) * 0.5f - 3.0f;
    c.flags = kHistoryReset | kObjectMoved;
    c.rrDetailRatio = 0.70833331f;
    c.guideMode = 3;
    // The product wraps modulo 2^32: word 1 is 2654435761 and word 2 is 5308871522 - 4294967296 =
    // 1013904226. The multiplier is odd, so no two words repeat and each one has a single place
    // where it fits.
    for (std::uint32_t i = 0; i < kClipperBlockWords; ++i) c.clipperBlock[i] = i * 2654435761u;

    // Read back from the block itself, so for these words the test checks place and order, not the
    // formula above.
    json clipper = json::array();
    for (std::uint32_t w : c.clipperBlock) clipper.push_back(w);
    // A json object sorts its keys, so the order written here carries no layout; the writer has to
    // place each field by its name. Values that are inexact in binary keep their f suffix, so that
    // the number sent is the float stored in the block and not a nearby double.
    const json camera = {{"eye", golden::floats(eye, 3)},       {"lensScale", 0.41421357f}, {"forward", golden::floats(forward, 3)},
                         {"aspect", 1.7777778f},               {"right", golden::floats(right, 3)}, {"width", 1360},
                         {"up", golden::floats(up, 3)},         {"height", 768}};
    // A copy, because the frame's table takes the camera's fields flat beside its own, while
    // `camera` alone is still needed for the second comparison.
    json fields = camera;
    // The selection and the flags are spelled as plain numbers here, not through their constants.
    // That pins the constants too: kHistoryReset | kObjectMoved has to be 5, and kNoSelection has
    // to have all 32 bits set.
    fields.update({{"sampleCount", 17},
                   {"cursorPixel", (5u << 16) | 9u},
                   {"selectionId", 0xFFFFFFFFu},
                   {"frameIndex", 0x7E570003u},
                   {"denoiserMode", 3},
                   {"movingInstance", 12},
                   {"jitterX", -0.25},
                   {"jitterY", 0.16666667f},
                   {"movingDelta", golden::floats(delta, 3)},
                   {"motionStepValue", 0.75},
                   {"reprojection", golden::floats(c.reprojection, 16)},
                   {"flags", 5},
                   {"rrDetailRatio", 0.70833331f},
                   {"guideMode", 3},
                   {"clipperBlock", clipper}});
    EXPECT_EQ(golden::bytesOf(c), golden::python("frame-constants", fields));
    // The camera is compared on its own as well, since it has its own table. If only the check
    // above fails, the fault lies in the fields outside the camera.
    EXPECT_EQ(golden::bytesOf(c.camera), golden::python("camera-block", camera));
}

TEST(FrameContract, OutputRecordsAndEnvironmentWordsSitWhereTheKernelsLookForThem) {
    const HitRecord hit{12.5f, 7, 1234, 1};
    EXPECT_EQ(golden::bytesOf(hit), golden::python("hit-record", {{"distance", 12.5}, {"instance", 7}, {"primitive", 1234}, {"word", 1}}));
    // The three trailing zeros have no name in the json, yet they count in the comparison, so the
    // writer's record must hold zeros there.
    const CursorRecord cursor{9, {4, 0, 2}, 3.5f, {0, 0, 0}};
    EXPECT_EQ(golden::bytesOf(cursor), golden::python("cursor-record", {{"instance", 9}, {"ids", {4, 0, 2}}, {"distance", 3.5}}));
    // The cursor's record comes after 16 bytes for each pixel: 1920 * 1080 = 2073600 pixels, so it
    // starts at byte 33177600.
    EXPECT_EQ(cursorRecordOffset(1920, 1080), 1920ull * 1080ull * 16ull);

    // Starts as zeros because the whole array is compared: a word put at a wrong offset fails both
    // where it is missing and where it landed.
    std::uint8_t environment[kFrameEnvironmentBytes] = {};
    // Offsets count bytes, not words; memcpy makes no demand on their alignment.
    auto put = [&](std::uint32_t offset, std::uint32_t value) { std::memcpy(environment + offset, &value, 4); };
    put(environment_offset::kKernelWord1, kPixelRange | kSkipStoppedTiles);
    // The first argument goes to the low half and the second to the high half: (0, 72) gives 72 <<
    // 16 = 4718592, and (1920, 144) below gives 9437184 + 1920 = 9439104.
    put(environment_offset::kKernelWord2, packPixelCorner(0, 72));
    put(environment_offset::kKernelWord3, packPixelCorner(1920, 144));
    put(environment_offset::kSelectionCount, 1);
    put(environment_offset::kFeatureFlags, 0x1000011);
    put(environment_offset::kReflectionLights, 3);
    put(environment_offset::kCameraInvisibleLights, 2);
    EXPECT_EQ(std::vector<std::uint8_t>(environment, environment + sizeof environment),
              golden::python("environment-words", {{"kernelWord1", 5},
                                                   {"kernelWord2", 72u << 16},
                                                   {"kernelWord3", (144u << 16) | 1920u},
                                                   {"selectionCount", 1},
                                                   {"featureFlags", 0x1000011},
                                                   {"reflectionLights", 3},
                                                   {"cameraInvisibleLights", 2}}));
}

}  // namespace

#include "kernels/frame/adaptive_contract.h"
#include "kernels/frame/probe_contract.h"

namespace {

TEST(FrameContract, AdaptiveAndProbeBlocksMatchTheirTables) {
    adaptive_contract::AdaptiveConstants a{};
    a.traceWidth = 1920;
    a.traceHeight = 1080;
    a.samples = 26;
    a.tileGridWidth = 240;
    a.threshold = 0.015f;
    a.exposureScale = 2.0f;
    // Low half 50, high half 25: 1638400 + 50 = 1638450.
    a.regionFrom = 50u | (25u << 16);
    a.regionTo = 151u | (76u << 16);
    a.metric = 1;
    probe_contract::ProbeConstants p{};
    const float origin[3] = {1, -2, 3.5f}, direction[3] = {0, 0.6f, -0.8f};
    std::memcpy(p.origin, origin, 12);
    std::memcpy(p.direction, direction, 12);
    p.maxDistance = 5000;
    p.rangeCount = 2;
    const std::uint32_t ranges[4] = {10, 12, 30, 1};
    std::memcpy(p.ranges, ranges, sizeof ranges);
    probe_contract::ProbeResult r{};
    r.distance = 4.25f;
    r.instance = 3;
    r.primitive = 77;
    r.hit = 1;
    r.normal[2] = 1;
    r.position[0] = -1.5f;
    // One call to the writer covers three blocks, and its answers are read back by position, so
    // the checks below must keep the order of this list.
    const auto expected = golden::pythonBatch(
        {{"adaptive-constants", {{"traceWidth", 1920}, {"traceHeight", 1080}, {"samples", 26}, {"tileGridWidth", 240},
                                 {"threshold", 0.015f}, {"exposureScale", 2.0}, {"regionFrom", 50u | (25u << 16)},
                                 {"regionTo", 151u | (76u << 16)}, {"metric", 1}}},
         {"probe-constants", {{"origin", golden::floats(origin, 3)}, {"maxDistance", 5000}, {"direction", golden::floats(direction, 3)},
                              {"rangeCount", 2}, {"ranges", [&] {
                                  json list = json::array();
                                  // Walks the whole member and not just the four words copied in,
                                  // so any further words are compared as well.
                                  for (std::uint32_t w : p.ranges) list.push_back(w);
                                  return list;
                              }()}}},
         {"probe-result", {{"distance", 4.25}, {"instance", 3}, {"primitive", 77}, {"hit", 1.0}, {"normal", {0.0, 0.0, 1.0}},
                           {"position", {-1.5, 0.0, 0.0}}}}});
    // An ASSERT, since a shorter answer would make the indexing below read past its end.
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(golden::bytesOf(a), expected[0]);
    EXPECT_EQ(golden::bytesOf(p), expected[1]);
    EXPECT_EQ(golden::bytesOf(r), expected[2]);
}

}  // namespace
