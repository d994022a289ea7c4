// The small material operations shared by live edits, overrides and assignments.
#include "renderer/scene_build/live_material_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "support/peer_tools.h"

TEST(LiveMaterialHelpers, SrgbCodesFollowTheFormulaAtEveryCode) {
    // Out-of-range inputs clamp to the end codes and NaN lands on 0. For 0.5 the curve gives 1.055
    // * 0.74915 - 0.055 = 0.73536, times 255 is 187.52, which rounds to 188.
    EXPECT_EQ(linearToSrgb8(-1.0f), 0);
    EXPECT_EQ(linearToSrgb8(2.0f), 255);
    EXPECT_EQ(linearToSrgb8(0.5f), 188);
    EXPECT_EQ(linearToSrgb8(NAN), 0);
    // 4001 values over 0..1 in single precision, as numpy computes the same steps.
    const std::string out = peers::python(R"(
import numpy as np
for k in range(4001):
    x = np.float32(k) / np.float32(4000)
    y = np.float32(12.92) * x if x <= np.float32(0.0031308) else np.float32(1.055) * x ** np.float32(0.41666666) - np.float32(0.055)
    v = float(np.float32(y) * np.float32(255))
    print(min(255, max(0, int(np.floor(v + 0.5)))), end=" ")
)");
    std::istringstream in(out);
    int mismatches = 0;
    for (int k = 0; k <= 4000; ++k) {
        // When the output runs out, the read leaves -1 in place, which equals no code, so missing
        // values count as mismatches.
        int code = -1;
        in >> code;
        // The division is done in single precision, as in the script, because a double quotient
        // could round to another code near a step.
        mismatches += linearToSrgb8(static_cast<float>(k) / 4000.0f) != code;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(LiveMaterialHelpers, HslOfTheExamplesAndClamping) {
    struct Case {
        float r, g, b, hue, saturation, lightness;
    } cases[] = {
        {1, 0, 0, 0, 1, 0.5f},       {0.5f, 0.5f, 0.5f, 0, 0, 0.5f}, {0, 1, 0, 120, 1, 0.5f},
        {0, 0, 1, 240, 1, 0.5f},     {1, 0, 1, 300, 1, 0.5f},        {2, -1, 0, 0, 1, 0.5f},
        {0.2f, 0.4f, 0.6f, 210, 0.5f, 0.4f},
    };
    for (Case c : cases) {
        // rgbToHsl takes its channels by reference and clamps them in place, so it gets copies and
        // the range check below reads them back. {2, -1, 0} becomes {1, 0, 0} and gives the hue of
        // pure red. For {0.2, 0.4, 0.6} the lightness is (0.6 + 0.2) / 2 = 0.4, the saturation 0.4
        // / 0.8 = 0.5 and the hue 60 * (4 - 0.5) = 210.
        float r = c.r, g = c.g, b = c.b;
        const HslColour hsl = rgbToHsl(r, g, b);
        EXPECT_NEAR(hsl.hue, c.hue, 1e-4) << c.r << " " << c.g << " " << c.b;
        EXPECT_NEAR(hsl.saturation, c.saturation, 1e-5);
        EXPECT_NEAR(hsl.lightness, c.lightness, 1e-6);
        EXPECT_TRUE(r >= 0 && r <= 1 && g >= 0 && g <= 1 && b >= 0 && b <= 1);
    }
}

TEST(LiveMaterialHelpers, RunSubtraction) {
    using Runs = std::vector<FaceRun>;
    // A run is a first face and a count. Taking faces 2-3 and 6 out of 0-9 leaves 0-1, 4-5 and
    // 7-9. The last case ends at 0xFFFFFFFF, the largest end that fits in 32 bits.
    struct Case {
        Runs a, b, expected;
    } cases[] = {
        {{{0, 10}}, {{2, 2}, {6, 1}}, {{0, 2}, {4, 2}, {7, 3}}},
        {{{0, 4}, {10, 4}}, {{2, 10}}, {{0, 2}, {12, 2}}},
        {{{5, 5}}, {{0, 20}}, {}},
        {{{5, 5}}, {}, {{5, 5}}},
        {{{0xFFFFFFF0u, 0x0Fu}}, {{0xFFFFFFF8u, 4}}, {{0xFFFFFFF0u, 8}, {0xFFFFFFFCu, 3}}},
    };
    for (const Case& c : cases) EXPECT_EQ(subtractRuns(c.a, c.b), c.expected);
}

TEST(LiveMaterialHelpers, AssignmentLayerUsesFollowChainsAndCountSharedInstances) {
    // Instances 0-2 use mesh 0 (layers 3, 5), instance 3 mesh 1 (layer 5), 4 mesh 2 (layer 7).
    const std::vector<std::uint32_t> meshOf{0, 0, 0, 1, 2};
    const std::vector<std::vector<std::uint32_t>> layersOf{{3, 5}, {5}, {7}};
    // The odd start value shows that the count is written even when nothing is mapped.
    std::uint64_t shared = 99;
    // An empty run list stands for all instances. Moving a layer to itself maps nothing, and
    // neither does a layer that no mesh uses.
    EXPECT_TRUE(countLiveAssignmentLayerUses(std::vector<LayerReassignment>{{{}, 3, 3}, {{}, 0, 4}}, meshOf, layersOf,
                                             &shared)
                    .empty());
    EXPECT_EQ(shared, 0u);
    // 5 -> 7 on instance 0 only, then 7 -> 9 everywhere: mesh 0 maps 5 -> 9; mesh 2 maps 7 -> 9;
    // two instances share mesh 0 without being assigned.
    const auto result = countLiveAssignmentLayerUses(
        std::vector<LayerReassignment>{{{{0, 1}}, 5, 7}, {{}, 7, 9}}, meshOf, layersOf, &shared);
    using Map = std::map<std::uint32_t, std::uint32_t>;
    // Mesh 1 also has layer 5 but is absent, since instance 3 lies outside the first run. Layer 3
    // of mesh 0 stays out of the map because it does not change.
    EXPECT_EQ(result, (std::map<std::uint32_t, Map>{{0, Map{{5, 9}}}, {2, Map{{7, 9}}}}));
    EXPECT_EQ(shared, 2u);
    // Runs past the instance table are ignored.
    EXPECT_TRUE(countLiveAssignmentLayerUses(std::vector<LayerReassignment>{{{{40, 3}}, 5, 7}}, meshOf, layersOf,
                                             nullptr)
                    .empty());
}

TEST(LiveMaterialHelpers, SelfIllumWordNeedsAProgramRecord) {
    // Layer 1's row names record 14 (words 56..119) whose word 0 carries bit 12.
    std::vector<std::uint32_t> table(140, 0);
    // Rows are 28 words long and word 24 holds the record index above bit 10. Indices count groups
    // of four words, so 14 starts at word 56.
    table[28 + 24] = 14u << 10;
    table[56] = 0x1000;
    // The result is an index into the whole table: 56 + 60 = 116.
    EXPECT_EQ(findSelfIllumWord(table, 1, true), std::optional<std::uint64_t>(116));
    EXPECT_EQ(findSelfIllumWord(table, 1, false), std::nullopt);
    EXPECT_EQ(findSelfIllumWord(table, 0, true), std::nullopt);
    table[28 + 7] = 1;  // emissive row
    EXPECT_EQ(findSelfIllumWord(table, 1, true), std::nullopt);
    // The emissive mark is cleared so that only the missing last word can cause the next refusal.
    table[28 + 7] = 0;
    table.resize(119);  // the record does not fit
    EXPECT_EQ(findSelfIllumWord(table, 1, true), std::nullopt);
}

TEST(LiveMaterialHelpers, RunUnionMergesOverlapsAndTouches) {
    using Runs = std::vector<FaceRun>;
    // Input order does not matter. 0-1 touches 2-4 and gives {0, 5}, 10-14 overlaps 14-17 and
    // gives {10, 8}, and the empty run vanishes.
    EXPECT_EQ(unionFaceRuns(Runs{{10, 5}, {0, 2}}, Runs{{2, 3}, {14, 4}, {30, 0}}), (Runs{{0, 5}, {10, 8}}));
    // Face 4 lies in neither run, so the two stay apart.
    EXPECT_EQ(unionFaceRuns(Runs{{0, 4}}, Runs{{5, 1}}), (Runs{{0, 4}, {5, 1}}));
    EXPECT_EQ(unionFaceRuns(Runs{{0xFFFFFFF0u, 15}}, Runs{{0xFFFFFFF8u, 7}}), (Runs{{0xFFFFFFF0u, 15}}));
}
