// The scene build's helpers: the parallel block split, copy and zero scan, the build
// context's cancel flag, the identity tests, the mesh hash and keys against a Python
// version of the hash, and the scene feature mask with its names and chunk word.
#include "renderer/core/parallel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <sstream>
#include <thread>

#include "app/records/transform_overrides.h"
#include "renderer/core/scene_features.h"
#include "renderer/scene_build/context.h"
#include "renderer/scene_build/keys.h"
#include "support/peer_tools.h"
#include "support/tiny_scene.h"

namespace {

// The mesh hash written again from its description, for a list of hex blocks: prints the
// two lanes of each block hashed alone, then of all blocks hashed one after the other.
constexpr const char* kMeshHash = R"PY(
import sys
M = (1 << 64) - 1
G, P2, P3 = 0x9E3779B97F4A7C15, 0xC2B2AE3D27D4EB4F, 0x165667B19E3779F9
def rotl(v, r): return ((v << r) | (v >> (64 - r))) & M
def absorb(a, b, data):
    n = len(data)
    i = 0
    while i + 8 <= n:
        w = int.from_bytes(data[i:i + 8], 'little')
        a = ((w ^ a) * G) & M; a ^= a >> 29
        b = (rotl((b + w * P2) & M, 31) * P3) & M
        i += 8
    t = int.from_bytes(data[i:] + bytes(8 - (n - i)), 'little')
    a = ((t ^ a ^ n) * G) & M; a ^= a >> 32
    b = (rotl((b + (t ^ (2 * n)) * P2) & M, 31) * P3) & M
    return a, b
A0, B0 = 0x243F6A8885A308D3, 0x13198A2E03707344
blocks = [bytes.fromhex(h) for h in sys.argv[1:]]
for block in blocks:
    print('%016x %016x' % absorb(A0, B0, block))
a, b = A0, B0
for block in blocks: a, b = absorb(a, b, block)
print('%016x %016x' % (a, b))
)PY";

std::string hex(const void* data, std::size_t n) {
    std::string out;
    char two[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", static_cast<const std::uint8_t*>(data)[i]);
        out += two;
    }
    return out;
}

std::string lanes(std::uint64_t a, std::uint64_t b) {
    char text[40];
    std::snprintf(text, sizeof text, "%016llx %016llx", static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b));
    return text;
}

}  // namespace

TEST(SceneBuildHelpers, BlocksSplitOn64ByteBoundariesAndCopyOrScanWhole) {
    EXPECT_EQ(parallelRange(1000, 4, 0), (std::pair<std::uint64_t, std::uint64_t>{0, 192}));
    EXPECT_EQ(parallelRange(1000, 4, 1), (std::pair<std::uint64_t, std::uint64_t>{192, 448}));
    EXPECT_EQ(parallelRange(1000, 4, 2), (std::pair<std::uint64_t, std::uint64_t>{448, 704}));
    EXPECT_EQ(parallelRange(1000, 4, 3), (std::pair<std::uint64_t, std::uint64_t>{704, 1000}));
    EXPECT_EQ(parallelRange(1000, 1, 0), (std::pair<std::uint64_t, std::uint64_t>{0, 1000}));

    for (std::uint64_t bytes : {0ull, 1ull, 1000ull, 3ull << 20}) {
        std::vector<std::uint8_t> source(bytes), copy(bytes, 0xEE);
        std::iota(source.begin(), source.end(), std::uint8_t(1));
        parallelMemcpy(bytes, 4, copy.data(), source.data());
        EXPECT_EQ(copy, source) << bytes;
    }

    // The zero scan finds a lone last byte past every 64 KiB step, and nothing in zeros.
    std::vector<std::uint8_t> block((1 << 20) + 77, 0);
    for (unsigned threads : {1u, 3u, 8u}) {
        std::atomic<bool> found{false};
        parallelIsNonZero(block.size(), threads, block.data(), found);
        EXPECT_FALSE(found.load()) << threads;
        block.back() = 1;
        parallelIsNonZero(block.size(), threads, block.data(), found);
        EXPECT_TRUE(found.load()) << threads;
        block.back() = 0;
    }
}

TEST(SceneBuildHelpers, TheCancelFlagAndTheContextBelongToTheirThread) {
    auto flag = std::make_shared<BuildCancelFlag>(0);
    setBuildCancelToken(flag);
    EXPECT_NO_THROW(throwIfBuildCancelled());
    flag->store(1);
    try {
        throwIfBuildCancelled();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "background build cancelled");
    }
    std::thread other([] { EXPECT_NO_THROW(throwIfBuildCancelled()); });
    other.join();
    setBuildCancelToken(nullptr);
    EXPECT_NO_THROW(throwIfBuildCancelled());

    setBuildHandoff(std::make_shared<BlasDonor>(), true);
    EXPECT_TRUE(buildContextDonor());
    EXPECT_TRUE(takeBuildComputeKeys());
    EXPECT_FALSE(takeBuildComputeKeys());  // consumed
    setBuildHandoff(nullptr, false);
    EXPECT_FALSE(buildContextDonor());
}

TEST(SceneBuildHelpers, IdentityTolerances) {
    Transform3x4 m = kIdentityTransform;
    m[3] = 1e-5f;
    EXPECT_TRUE(isIdentityTransform(m));
    m[3] = 2e-5f;
    EXPECT_FALSE(isIdentityTransform(m));
    m = kIdentityTransform;
    m[0] = 1.0f + 2e-7f;
    EXPECT_FALSE(isIdentityTransform(m));
    double d[12] = {1, 0, 0, 0.05, 0, 1, 0, 0, 0, 0, 1, 0};
    EXPECT_TRUE(isIdentityTransformD(d, 1e-3));
    EXPECT_FALSE(isIdentityTransformD(d, 1e-4));
    d[5] = 1.0005;
    EXPECT_TRUE(isIdentityTransformD(d, 1e-3));
    EXPECT_FALSE(isIdentityTransformD(d, 1e-4));
}

TEST(SceneBuildHelpers, MeshHashAndKeysAgreeWithPython) {
    const std::uint8_t bytes[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xFF};
    tiny_scene::Builder scene;
    const std::uint32_t mesh = scene.mesh({0, 0, 0, 1.5f, 0, 0, 0, 2, -1, 3, 3, 3}, {0, 1, 2, 1, 3, 2});
    const Asset& a = scene.asset();
    std::istringstream python(peers::python(kMeshHash, {"", hex(bytes, 7), hex(bytes, 8), hex(bytes, 13)}));
    for (std::size_t n : {0, 7, 8, 13}) {
        std::uint64_t laneA = kMeshKeyLaneA, laneB = kMeshKeyLaneB;
        meshHash(laneA, laneB, bytes, n);
        std::string a1, b1;
        python >> a1 >> b1;
        EXPECT_EQ(lanes(laneA, laneB), a1 + " " + b1) << n << " bytes";
        EXPECT_NE(laneA, kMeshKeyLaneA);  // even the empty block changes both lanes
        EXPECT_NE(laneB, kMeshKeyLaneB);
    }
    // A real mesh's key: its positions, then its indices, through the lanes one after the other.
    std::istringstream chain(peers::python(kMeshHash, {hex(a.positions.data(), 48), hex(a.indices.data(), 24)}));
    std::string line;
    for (int i = 0; i < 3; ++i) std::getline(chain, line);
    const MeshKey key = computeMeshKey(a, mesh, 6, true);
    EXPECT_EQ(lanes(key.laneA, key.laneB), line);
    EXPECT_EQ(key.vertexCount, 4u);
    EXPECT_EQ(key.triangleCount, 2u);
    EXPECT_EQ(key.flags, 6u | MeshKey::kOpaque);
    EXPECT_EQ(computeMeshKey(a, mesh, 4, false).flags, 4u);
    EXPECT_FALSE(key.matches(computeMeshKey(a, mesh, 6, false)));  // opacity is part of the identity

    // Ranges past the tables keep the start lanes and mark the key not valid.
    tiny_scene::Builder broken;
    broken.quad(1);
    broken.asset().meshes[0].vertexCount = 5;
    const MeshKey bad = computeMeshKey(broken.asset(), 0, 6, true);
    EXPECT_EQ(bad.laneA, kMeshKeyLaneA);
    EXPECT_EQ(bad.laneB, kMeshKeyLaneB);
    EXPECT_EQ(bad.flags, 6u | MeshKey::kOpaque | MeshKey::kInvalid);
    EXPECT_FALSE(bad.valid());
}

TEST(SceneBuildHelpers, OpaqueFlagsFollowTheCutoutBit) {
    tiny_scene::Builder scene;
    scene.quad(1);
    scene.quad(1, 1u | 0x40000000u);
    scene.quad(1);
    scene.asset().faceRecords[4 * 5 + 3] |= 0x40000000u;  // the last face of the third mesh
    EXPECT_EQ(computeOpaqueFlags(scene.asset()), (std::vector<std::uint8_t>{1, 0, 0}));
}

TEST(SceneBuildFeatures, MaskNamesAndChunkWord) {
    using namespace scene_feature;
    auto rows = [](std::size_t n) { return std::vector<std::uint32_t>(28 * n, 0u); };
    std::vector<std::uint32_t> headers(4 * 3, 0u);
    EXPECT_EQ(computeSceneFeatures({}, headers), 0u);
    headers[3] = 0x0102;
    EXPECT_EQ(computeSceneFeatures({}, headers), textureChunks);  // no rows, the header still counts
    headers[3] = 0;
    EXPECT_EQ(computeSceneFeatures({}, std::vector<std::uint32_t>(4 * 2049, 0u)), 0u);
    EXPECT_EQ(computeSceneFeatures({}, std::vector<std::uint32_t>(4 * 2050, 0u)), textureChunks);

    std::vector<std::uint32_t> words = rows(3);
    words[27] = 1;                        // composite materials in row 0
    words[28 + 7] = 0x40;                 // row 1: interior map
    headers[4 * 2] = 0x10;                // header 2: a texture graph
    words[28 * 2 + 24] = 1023;            // row 2: no extension record
    EXPECT_EQ(computeSceneFeatures(words, headers), composite | interior | textureGraph);
    // Row 2 points at an extension record right after the rows.
    words.insert(words.end(), {(1u << 21) | (1u << 20) | (1u << 13) | (1u << 14) | (1u << 17), 0, 0, 0});
    words[28 * 2 + 24] = (21u << 10) | 5u;  // 21 x 16 bytes = the 84 row words
    EXPECT_EQ(computeSceneFeatures(words, headers),
              composite | interior | textureGraph | water | detail | lobeMaps | anisotropy | translucency);
    words[28 * 2 + 24] = 22u << 10;  // past the words: the safe superset
    EXPECT_EQ(computeSceneFeatures(words, headers) & 0x1431u, 0x1431u);

    EXPECT_EQ(sceneFeatureNames(0x2003), "water,interior,texture-chunks");
    EXPECT_EQ(sceneFeatureNames(0), "none");
    EXPECT_EQ(sceneFeatureNames(0x4000), "none");
    EXPECT_EQ(sceneFeatureNames(0x3FFF),
              "water,interior,texture-graph,composite,detail,lobe-maps,clay,elements,clouds,post-grade,anisotropy,"
              "disabled,translucency,texture-chunks");
    EXPECT_EQ(textureChunkWord(1, 1), 0u);
    EXPECT_EQ(textureChunkWord(2, 0), 0x0102u);
    EXPECT_EQ(textureChunkWord(300, 1), 0x012Cu);

    LayerInformation info;
    std::vector<std::uint32_t> layerHeaders(8, 0u);
    layerHeaders[4] = 3;
    float reflectance = 0.5f;
    std::memcpy(&layerHeaders[7], &reflectance, 4);
    describeLayerHeader(layerHeaders, 1, info);
    EXPECT_EQ(info.hasSurface, 1);
    EXPECT_EQ(info.hasSecondMap, 1);
    EXPECT_EQ(info.reflectance, 0.5f);
    for (float bad : {0.03f, 1.5f}) {
        std::memcpy(&layerHeaders[7], &bad, 4);
        describeLayerHeader(layerHeaders, 1, info);
        EXPECT_EQ(info.reflectance, 0.65f);
    }
    describeLayerHeader(layerHeaders, 0, info);
    EXPECT_EQ(info.hasSurface, 0);
    describeLayerHeader(layerHeaders, 2, info);  // past the table: defaults only
    EXPECT_EQ(info.hasSurface, 0);
    EXPECT_EQ(info.ior, 1.5f);
}
