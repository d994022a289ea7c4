// UV placements of material overrides over a face record store kept in memory.
#include "renderer/live/uv_placement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>

#include "image/half_float.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

namespace {

// Checks the UV placement code two ways: the per-face transform bit for bit against a numpy
// computation, and the apply step against a small in-memory record store. UVs travel as one word
// per corner, u as a half in the low 16 bits and v in the high 16. The store hands its run lookup,
// read and write to applyUvPlacements as callbacks, while a placements map owned by the test
// carries what is applied from one call to the next. The blocks of the second test therefore build
// on each other and depend on their order.
std::uint32_t uv(float u, float v) { return floatToHalf(u) | static_cast<std::uint32_t>(floatToHalf(v)) << 16; }

// Face records in memory, 4 words per face; word 3 the material word.
struct RecordStore {
    std::vector<std::uint32_t> words;
    // Runs count in faces, not words: run {2, 2} covers words 8 to 15.
    std::map<std::uint32_t, std::vector<FaceRun>> runs;
    // Counts write calls, not faces, so an unchanged count shows that nothing was written at all.
    int uploads = 0;

    // The callbacks capture this, so the store must outlive the steps and stay where it is. They
    // read runs and words at call time, so edits between calls are seen.
    UvPlacementSteps steps() {
        return {[this](std::uint32_t layer) {
                    auto it = runs.find(layer);
                    return it == runs.end() ? std::vector<FaceRun>{} : it->second;
                },
                [this](std::span<const FaceRun> rs) {
                    std::vector<std::uint32_t> out;
                    for (const FaceRun& r : rs)
                        out.insert(out.end(), words.begin() + r.first * 4, words.begin() + (r.first + r.count) * 4);
                    return out;
                },
                [this](std::span<const FaceRun> rs, std::span<const std::uint32_t> records) {
                    ++uploads;
                    // Records arrive packed across runs, so this index goes on from one run to the
                    // next: with runs {0, 1} and {4, 1}, record 1 lands in face 4.
                    std::size_t at = 0;
                    for (const FaceRun& r : rs)
                        for (std::uint32_t f = 0; f < r.count; ++f, ++at)
                            std::copy_n(&records[at * 4], 4, &words[(r.first + f) * 4]);
                }};
    }
};

MaterialOverride placement(std::uint32_t layer, std::optional<float> tu, std::optional<float> tv = {},
                           std::optional<float> rotation = {}) {
    MaterialOverride o;
    o.layer = layer;
    o.uvTilingU = tu;
    o.uvTilingV = tv;
    o.uvRotation = rotation;
    return o;
}

}  // namespace

TEST(LiveUvPlacement, FaceTransformsMatchNumpyHalves) {
    // Random faces and transforms through numpy's float16 (its conversion rounds to nearest
    // even like ours), computed in float32 as the renderer does.
    std::mt19937 random(11);
    // These ranges keep results below about 482 (8.5 * 40, times the square root of 2 for
    // rotation), so random rows never reach the shift beyond 2048; the hand-written far case below
    // does.
    std::uniform_real_distribution<float> coord(-3.0f, 3.0f), tiling(0.01f, 40.0f), offset(-5.0f, 5.0f),
        angle(-360.0f, 360.0f);
    std::vector<float> rows;
    std::vector<std::uint32_t> ours;
    for (int i = 0; i < 300; ++i) {
        // Every third row has rotation exactly 0, which takes the branch without sine and cosine.
        UvTransform t{tiling(random), tiling(random), offset(random), offset(random), i % 3 ? angle(random) : 0.0f};
        std::uint32_t src[3], dst[3];
        for (auto& w : src) w = uv(coord(random), coord(random));
        transformFaceUvs(t, src, dst);
        rows.insert(rows.end(), {t.tilingU, t.tilingV, t.offsetU, t.offsetV, t.rotation});
        // numpy gets the halves decoded again, not the drawn floats, so both sides start from the
        // same rounded input. A row is 5 transform values plus 6 coordinates, the 11 columns the
        // script reshapes to.
        for (auto w : src) rows.insert(rows.end(), {halfToFloat(w & 0xFFFF), halfToFloat(w >> 16)});
        ours.insert(ours.end(), dst, dst + 3);
    }
    const std::filesystem::path dir = test_support::freshFolder("uv_numpy");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // Python opens it.
    std::ofstream(dir / "rows.f32", std::ios::binary).write(reinterpret_cast<const char*>(rows.data()), rows.size() * 4);
    peers::python(R"(
import sys
import numpy as np
rows = np.fromfile(sys.argv[1], dtype=np.float32).reshape(-1, 11)
out = []
for r in rows:
    tu, tv, ou, ov, rot = r[:5]
    u = r[5::2].astype(np.float32); v = r[6::2].astype(np.float32)
    x = (u - np.float32(0.5) - ou) * tu
    y = (v - np.float32(0.5) - ov) * tv
    if rot != 0:
        a = float(rot) * np.pi / 180.0
        c, s = np.float32(np.cos(a)), np.float32(np.sin(a))
        x, y = c * x - s * y, s * x + c * y
    u2 = x + np.float32(0.5); v2 = y + np.float32(0.5)
    if max(np.abs(u2).max(), np.abs(v2).max()) > 2048:
        u2 = u2 - np.floor(u2.min()); v2 = v2 - np.floor(v2.min())
    hu = u2.astype(np.float16).view(np.uint16).astype(np.uint32)
    hv = v2.astype(np.float16).view(np.uint16).astype(np.uint32)
    out.extend(hu | (hv << 16))
np.array(out, dtype=np.uint32).tofile(sys.argv[2])
)",
                  {(dir / "rows.f32").string(), (dir / "halves.u32").string()});
    std::vector<std::uint32_t> theirs(ours.size());
    std::ifstream(dir / "halves.u32", std::ios::binary).read(reinterpret_cast<char*>(theirs.data()), theirs.size() * 4);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) differing += ours[i] != theirs[i];
    EXPECT_EQ(differing, 0u);

    // Tiling 2 around the centre; the far shift; NaN as the quiet half.
    std::uint32_t src[3] = {uv(0.5f, 0.5f), uv(0.0f, 0.0f), uv(1.0f, 1.0f)}, dst[3];
    // A corner at 0 becomes (0 - 0.5) * 2 + 0.5 = -0.5, and the centre stays put.
    transformFaceUvs({2, 2, 0, 0, 0}, src, dst);
    EXPECT_EQ(dst[0], uv(0.5f, 0.5f));
    EXPECT_EQ(dst[1], uv(-0.5f, -0.5f));
    EXPECT_EQ(dst[2], uv(1.5f, 1.5f));
    std::uint32_t far[3] = {uv(0.25f, 0.5f), uv(0.5f, 0.25f), uv(0.0f, 0.0f)};
    // The u values become 2999.75, 3000 and 2999.5. Halves above 2048 are 2 apart and would lose
    // the fractions, so the whole face moves by the floor of its smallest u, which keeps the
    // corners' distances; v has floor 0 and stays.
    transformFaceUvs({1, 1, -2999.5f, 0, 0}, far, dst);  // u' = u + 2999.5, shifted back by 2999
    EXPECT_EQ(dst[0], uv(0.75f, 0.5f));
    EXPECT_EQ(dst[1], uv(1.0f, 0.25f));
    EXPECT_EQ(dst[2], uv(0.5f, 0.0f));
    EXPECT_EQ(uvHalf(std::nanf("")), 0x7E00);
    EXPECT_EQ(uvHalf(-std::nanf("")), 0xFE00);
    // 1e6 exceeds 65504, the largest finite half, and becomes infinity.
    EXPECT_EQ(uvHalf(1e6f), 0x7C00);
}

TEST(LiveUvPlacement, PlacementsStartFromTheHostCoordinatesAndRestoreThem) {
    RecordStore store;
    for (std::uint32_t f = 0; f < 6; ++f) {
        const float a = f * 0.125f;
        store.words.insert(store.words.end(), {uv(a, 0.0f), uv(1.0f, a), uv(0.5f, 1.0f), 0x00400000u | (f < 4 ? 3 : 4)});
    }
    // Layer 3 is split into two adjoining runs, so reads and writes have to cross a run boundary.
    store.runs[3] = {{0, 2}, {2, 2}};
    store.runs[4] = {{4, 2}};
    const std::vector<std::uint32_t> host = store.words;
    std::map<std::uint32_t, UvPlacement> placements;

    // Identity on a layer with no placement writes nothing.
    EXPECT_FALSE(applyUvPlacements(std::vector{placement(3, 1.0f)}, placements, store.steps()));
    EXPECT_EQ(store.uploads, 0);

    // Tiling 2 then 3 gives tiling 3 of the host coordinates; material words stay.
    ASSERT_TRUE(applyUvPlacements(std::vector{placement(3, 2.0f, 2.0f)}, placements, store.steps()));
    ASSERT_TRUE(applyUvPlacements(std::vector{placement(3, 3.0f, 3.0f)}, placements, store.steps()));
    for (std::uint32_t f = 0; f < 4; ++f) {
        std::uint32_t want[3];
        // The expected value starts from the host copy; placing on top of the earlier result would
        // give tiling 6.
        transformFaceUvs({3, 3, 0, 0, 0}, &host[f * 4], want);
        EXPECT_EQ(0, std::memcmp(&store.words[f * 4], want, 12)) << f;
        EXPECT_EQ(store.words[f * 4 + 3], host[f * 4 + 3]);
    }
    // Word 16 is where face 4 starts, the first face of layer 4, which has no placement.
    EXPECT_EQ(std::vector(store.words.begin() + 16, store.words.end()), std::vector(host.begin() + 16, host.end()));
    // The same placement again is free.
    const int uploads = store.uploads;
    EXPECT_FALSE(applyUvPlacements(std::vector{placement(3, 3.0f, 3.0f)}, placements, store.steps()));
    EXPECT_EQ(store.uploads, uploads);

    // Removing it restores every face that still holds the written value; a face changed
    // meanwhile keeps its new value.
    store.words[1 * 4 + 0] = uv(0.75f, 0.75f);
    ASSERT_TRUE(applyUvPlacements({}, placements, store.steps()));
    EXPECT_TRUE(placements.empty());
    for (std::uint32_t f = 0; f < 4; ++f) {
        // The other faces are compared over 16 bytes, material word included; face 1 has its
        // changed corner checked below.
        if (f != 1) {
            EXPECT_EQ(0, std::memcmp(&store.words[f * 4], &host[f * 4], 16)) << f;
        }
    }
    EXPECT_EQ(store.words[4], uv(0.75f, 0.75f));

    // A layer whose faces changed is undone on its old runs first, then placed on the new.
    store.words = host;
    ASSERT_TRUE(applyUvPlacements(std::vector{placement(3, 2.0f, 2.0f)}, placements, store.steps()));
    store.runs[3] = {{0, 1}};
    // The placement is the same as before, but the changed runs make this call do work.
    ASSERT_TRUE(applyUvPlacements(std::vector{placement(3, 2.0f, 2.0f)}, placements, store.steps()));
    EXPECT_EQ(0, std::memcmp(&store.words[4], &host[4], 12 * 4));  // faces 1-3 back to the host's
    std::uint32_t want[3];
    transformFaceUvs({2, 2, 0, 0, 0}, &host[0], want);
    // Face 0 is in both the old and new runs, and must show tiling 2 of the host coordinates, not
    // 4.
    EXPECT_EQ(0, std::memcmp(&store.words[0], want, 12));
    // Faces gone: the placement is dropped silently.
    store.runs.erase(3);
    applyUvPlacements(std::vector{placement(3, 2.0f, 2.0f)}, placements, store.steps());
    EXPECT_TRUE(placements.empty());
}
