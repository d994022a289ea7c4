// Motion steps: the inverse step transform, the motion region read back from the vertex
// positions buffer and parsed in Python, moves that return or repeat, and a step that only
// deformed a mesh, which is closed like one that moved instances.
#include "renderer/renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "renderer/scene_build_test_support.h"
#include "support/peer_tools.h"
#include "support/tiny_scene.h"

namespace {

using namespace scene_build_test;
using tiny_scene::translation;

constexpr const char* kParse = R"(
import struct, sys
w = open(sys.argv[1], "rb").read()
count = struct.unpack_from("<I", w, 0)[0]
print("count", count, struct.unpack_from("<II", w, 4))
for r in range(count):
    base = 12 + 108 * r
    inst, pos, first = struct.unpack_from("<3I", w, base)
    start = struct.unpack_from("<12f", w, base + 12)
    inv = struct.unpack_from("<12f", w, base + 60)
    print("record", inst, pos, first, " ".join("%g" % v for v in start), "|", " ".join("%g" % v for v in inv))
rest = (len(w) - 12 - 108 * count) // 4
print("positions", " ".join("%g" % v for v in struct.unpack_from("<%df" % rest, w, 12 + 108 * count)))
)";

// A quad mesh (instances 0 and 1) and a triangle mesh (instance 2).
std::unique_ptr<Asset> motionScene() {
    tiny_scene::Builder s;
    const std::uint32_t quad = s.quad(0.5f);
    const std::uint32_t tri = s.mesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    s.place(quad, translation(0, 0, -4));
    s.place(quad, translation(2, 0, -4));
    s.place(tri, translation(-2, 0, -4));
    s.asset().shadingNormals.assign(s.asset().indices.size(), 0);
    return s.take();
}

std::string parsedRegion(Renderer& r, std::uint64_t words) {
    const auto region = r.readBufferRange(r.vertexPositions(), 12ull * r.motionStep().regionStart, 4 * words, "x");
    const std::string path = test_support::freshFolder("motion_region") + "/region.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(region.data()), region.size() * 4);
    return peers::python(kParse, {path});
}

}  // namespace

TEST(MotionStep, InverseTransform) {
    const std::array<float, 12> m{0, -2, 0, 1, 2, 0, 0, 2, 0, 0, 0.5f, 3};
    const auto inv = invertStepTransform(m);
    EXPECT_EQ(inv, (std::array<float, 12>{0, 0.5f, 0, -1, -0.5f, 0, 0, 0.5f, 0, 0, 2, -6}));
    EXPECT_EQ(invertStepTransform({1, 2, 3, 4, 2, 4, 6, 0, 0, 0, 1, 0}), (std::array<float, 12>{}));
}

TEST(MotionStep, RegionsOfMovesAndDeformations) {
    auto asset = motionScene();
    Renderer r(0, *asset, kRay, 16, 16);
    r.prepareLiveBaseline(*asset);
    const std::uint64_t base = r.motionRegionBase();
    EXPECT_EQ(base, asset->positions.size() / 3);

    // Instance 1 moved twice keeps its first start; instance 0 moved and back leaves no record.
    r.beginMotionStep();
    r.bindInstanceTransforms({{1, {1, 0, 0, 3, 0, 1, 0, 0, 0, 0, 1, -4}}, {0, {1, 0, 0, 9, 0, 1, 0, 0, 0, 0, 1, -4}}});
    r.bindInstanceTransforms({{1, {1, 0, 0, 4, 0, 1, 0, 0, 0, 0, 1, -4}}, {0, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -4}}});
    r.endMotionStep();
    EXPECT_TRUE(r.motionStep().regionActive);
    EXPECT_EQ(r.motionStep().regionStart, base);
    EXPECT_TRUE(r.motionStep().stepEnded);
    EXPECT_EQ(parsedRegion(r, 3 + 27),
              "count 1 (0, 0)\nrecord 1 4294967295 0 1 0 0 2 0 1 0 0 0 0 1 -4 | 1 0 0 -4 0 1 0 -0 0 0 1 4\npositions \n");

    // A step that only deforms the triangle is closed too: its instance's record and the
    // triangle's positions from before the step.
    HostMeshDeform d;
    d.instance = 2;
    d.vertexCount = 3;
    d.runs = {{0, 3}};
    d.positions = {0, 0, 1, 1, 0, 1, 0, 1, 1};
    r.beginMotionStep();
    r.applyHostDeformation({d}, false);
    r.endMotionStep();
    EXPECT_TRUE(r.motionStep().regionActive);
    EXPECT_TRUE(r.motionStep().stepHadDeformation);
    const std::uint64_t position = base + 9 + 1;
    EXPECT_EQ(parsedRegion(r, 3 + 27 + 9),
              "count 1 (0, 0)\nrecord 2 " + std::to_string(position) +
                  " 4 1 0 0 -2 0 1 0 0 0 0 1 -4 | 1 0 0 2 0 1 0 -0 0 0 1 4\npositions 0 0 0 1 0 0 0 1 0\n");

    // A step that neither moved nor deformed writes nothing and leaves the last region alone.
    r.beginMotionStep();
    r.endMotionStep();
    EXPECT_TRUE(r.motionStep().regionActive);
    EXPECT_FALSE(r.liveMotion().startTransformsRecorded);
}
