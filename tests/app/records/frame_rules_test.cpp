// The small final-frame rules the batch renderer and the studio share: region pixels,
// per-pixel sample limits, beauty masks, element files, sample parity and default framing.
#include "app/records/default_framing.h"
#include "app/records/frame_rules.h"
#include "app/records/sample_parity.h"

#include <gtest/gtest.h>

#include <cmath>

// The low edge is rounded down and the high edge up, then at least one pixel is kept. For 0.999 to
// 1 of 100 pixels, 99.9 becomes 99 and the end stays 100. For 0.5 to 0.5 the end moves from 50 to
// 51. For 1 to 1 the start moves back to 99, since pixel 100 does not exist.
TEST(RegionToPixels, RoundsOutwardAndNeverGivesAnEmptyRegion) {
    struct Case {
        RenderRegion region;
        std::uint32_t w, h;
        PixelRect expected;
    };
    const Case cases[] = {
        {{0.5f, 0.5f, 0.5f, 0.5f}, 100, 100, {50, 50, 51, 51}},
        {{0, 0, 1, 1}, 640, 360, {0, 0, 640, 360}},
        {{0.25f, 0.1f, 0.75f, 0.9f}, 100, 100, {25, 10, 75, 90}},
        {{0.999f, 0.999f, 1, 1}, 100, 100, {99, 99, 100, 100}},
        {{1, 1, 1, 1}, 100, 100, {99, 99, 100, 100}},
    };
    for (const Case& c : cases) EXPECT_EQ(regionToPixels(c.region, c.w, c.h), c.expected);
    EXPECT_TRUE(isValidRegion({0, 0, 1, 1}));
    // Validation is stricter than the conversion: a region without width is refused here, although
    // regionToPixels would still give it a pixel.
    EXPECT_FALSE(isValidRegion({0.5f, 0, 0.5f, 1}));
    EXPECT_FALSE(isValidRegion({0, 0, NAN, 1}));
}

TEST(ExpandTileSampleBudget, PixelsTakeTheirTilesLimitUnlessZeroOrAboveTheCap) {
    // 20 x 9 pixels: 3 x 2 tiles of 8 x 8.
    const std::vector<std::uint32_t> tiles = {10, 0, 500, 7, 20};  // the sixth tile is missing
    const auto limits = expandTileSampleBudget(tiles, 20, 9, 100);
    // Limits are stored row by row, 20 to a row. The tile of a pixel is (y / 8) * 3 + x / 8, so
    // (15, 8) falls in tile 3 + 1 = 4, whose limit is 20, and (19, 8) in tile 5, which the list
    // lacks.
    auto at = [&](int x, int y) { return limits[static_cast<std::size_t>(y) * 20 + x]; };
    EXPECT_EQ(at(0, 0), 10u);
    EXPECT_EQ(at(8, 0), 100u);   // stopped at 0: still sampling, the cap
    EXPECT_EQ(at(16, 7), 100u);  // above the cap
    EXPECT_EQ(at(3, 8), 7u);
    EXPECT_EQ(at(15, 8), 20u);
    EXPECT_EQ(at(19, 8), 100u);  // no tile listed
}

TEST(BeautyElementMask, LightComponentsRawAliasesAndShadows) {
    EXPECT_EQ(beautyElementMask({2, 3, 4, 5, 6}), 0b1111100u);
    // The raw ids land on the same low bits as the plain components: these four fill bits 2 to 5.
    EXPECT_EQ(beautyElementMask({19, 20, 23, 24}), 0b111100u);
    // Element 26 empties the mask, even though 2 and 19 each count in the lists above.
    EXPECT_EQ(beautyElementMask({2, 19, 26}), 0u);
    EXPECT_EQ(beautyElementMask({1, 8, 17}), 0u);
}

TEST(ElementOutputPath, FloatElementsAreExrAndTheOthersKeepTheMainFormat) {
    EXPECT_EQ(elementOutputPath("/out/shot.png", 8), "/out/shot.zdepth.exr");
    EXPECT_EQ(elementOutputPath("/out/shot.png", 9), "/out/shot.alpha.png");
    EXPECT_EQ(elementOutputPath("/out/a.JPG", 7), "/out/a.normals.exr");
    EXPECT_EQ(elementOutputPath("/out/a.JPG", 0), "/out/a.beauty.JPG");
    // An EXR main file is recognised in any of the cases tested here, and its extension comes out
    // in lower case, while "JPG" above keeps its capitals.
    EXPECT_EQ(elementOutputPath("/out/a.EXR", 9), "/out/a.alpha.exr");
    // An unknown element number falls back to the name of element 0.
    EXPECT_EQ(elementOutputPath("/out/a.png", 99), "/out/a.beauty.png");
}

TEST(SampleParity, SettingsFromTheEnvironmentTextsAndTheTracedCount) {
    const SampleParitySettings defaults = parseSampleParitySettings(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(defaults.enabled);
    EXPECT_EQ(paritySampleCount(1000, false, defaults), 750u);
    EXPECT_EQ(paritySampleCount(16, false, defaults), 12u);
    EXPECT_EQ(paritySampleCount(1, false, defaults), 1u);
    // The second argument turns the reduction off, so all 1000 samples are traced.
    EXPECT_EQ(paritySampleCount(1000, true, defaults), 1000u);
    EXPECT_FALSE(parseSampleParitySettings("0", std::nullopt, std::nullopt).enabled);
    // Only the exact text "0" switches parity off; "00" is not read as a number.
    EXPECT_TRUE(parseSampleParitySettings("00", std::nullopt, std::nullopt).enabled);
    const auto steep = parseSampleParitySettings(std::nullopt, "2,1.5", std::nullopt);
    // The text is "divisor,exponent": 100 to the power 1.5 is 1000, and half of that is 500, more
    // than was asked. With "2,1" below, 100 / 2 = 50.
    EXPECT_EQ(paritySampleCount(100, false, steep), 100u);  // ceil(1000 / 2) capped to 100
    EXPECT_EQ(paritySampleCount(100, false, parseSampleParitySettings(std::nullopt, "2,1", std::nullopt)), 50u);
    // One bad part rejects the whole text, so a usable divisor is not kept beside a default
    // exponent.
    for (const char* bad : {"2", "2,", "0,1", "2,4", "2,1x", "x,1"})
        EXPECT_EQ(parseSampleParitySettings(std::nullopt, bad, std::nullopt).scale, defaults.scale) << bad;
    EXPECT_EQ(parseSampleParitySettings(std::nullopt, std::nullopt, "3").deepNee, 3);
    EXPECT_EQ(parseSampleParitySettings(std::nullopt, std::nullopt, "8").deepNee, -1);
    // Progress is scaled back to the samples asked for: 4 of 8 traced out of 10 asked shows as 4 *
    // 10 / 8 = 5.
    EXPECT_EQ(displaySamples(4, 10, 8), 5u);
    EXPECT_EQ(displaySamples(8, 10, 8), 10u);
    EXPECT_EQ(displaySamples(3, 10, 10), 3u);
    EXPECT_EQ(sampleParityNote(64, 48), " (traces 48 of the 64 samples asked; HALCYTE_SAMPLE_PARITY=0 traces them all)");
    EXPECT_EQ(sampleParityNote(1, 1), "");
}

namespace {

Aabb box(float x0, float y0, float z0, float x1, float y1, float z1) {
    Aabb b;
    b.min[0] = x0, b.min[1] = y0, b.min[2] = z0, b.max[0] = x1, b.max[1] = y1, b.max[2] = z1;
    return b;
}

}  // namespace

TEST(DefaultFraming, GiantsAndOutliersAreLeftOutButTheFloorStays) {
    // Starts as true to prove that the call writes the flag even for an empty scene.
    bool giants = true;
    EXPECT_FALSE(robustSceneBounds({}, &giants).valid());
    EXPECT_FALSE(giants);
    // Three small boxes and a ground plane: too few normal boxes, the full union stays.
    std::vector<Aabb> few = {box(0, 0, 0, 1, 1, 1), box(2, 0, 0, 3, 1, 1), box(0, 2, 0, 1, 3, 1),
                             box(-500, -500, -1, 500, 500, 0)};
    Aabb b = robustSceneBounds(few, &giants);
    EXPECT_FALSE(giants);
    EXPECT_EQ(b.min[0], -500);
    // Ten small boxes and one giant: the giant goes.
    std::vector<Aabb> ten;
    for (int i = 0; i < 10; ++i) ten.push_back(box(float(i), 0, 0, float(i) + 1, 1, 1));
    ten.push_back(box(-200, -200, -5, 200, 200, 0));
    b = robustSceneBounds(ten, &giants);
    EXPECT_TRUE(giants);
    EXPECT_EQ(b.min[0], 0);
    EXPECT_EQ(b.max[0], 10);
    // The giant reached down to -5, so a lower bound of 0 confirms that it is gone from every
    // axis, not just x.
    EXPECT_EQ(b.min[2], 0);
    // A hundred objects: outliers beyond the 10 % / 90 % centres go, a floor under the rest stays.
    std::vector<Aabb> many;
    for (int i = 0; i < 99; ++i) many.push_back(box(float(i % 10), float(i / 10), 0, float(i % 10) + 0.5f, float(i / 10) + 0.5f, 1));
    many.push_back(box(4, 4, -3, 5, 5, -2.5f));  // a floor tile below the middle
    // Replaces the first small box, which keeps the count at 100: 98 boxes in the grid, one
    // outlier and one floor tile.
    many[0] = box(900, 900, 0, 900.5f, 900.5f, 1);
    b = robustSceneBounds(many, &giants);
    EXPECT_LT(b.max[0], 20);
    EXPECT_EQ(b.min[2], -3);
}

TEST(DefaultFraming, CameraAtEyeHeightAndItsLimits) {
    const DefaultFraming none = computeDefaultFraming(Aabb{}, 45, 1.7777778f);
    EXPECT_FALSE(none.framed);
    EXPECT_EQ(none.distance, 10);
    const DefaultFraming room = computeDefaultFraming(box(0, -5, 0, 6, 0, 3), 45, 1.7777778f);
    EXPECT_TRUE(room.framed);
    // Minus 45 degrees in radians.
    EXPECT_FLOAT_EQ(room.azimuth, -0.7853982f);
    EXPECT_NEAR(room.eye[2], 1.6f, 1e-4);  // the eye stays at eye height when not clamped
    // A box 200 high and 1 wide would push the camera very far back. The distance is limited to
    // 200 and the downward angle to 10 degrees (0.1745329 radians).
    const DefaultFraming tower = computeDefaultFraming(box(0, 0, 0, 1, 1, 200), 45, 1.7777778f);
    EXPECT_LE(tower.distance, 200);
    EXPECT_GE(tower.elevation, -0.1745329f);
    const DefaultFraming narrow = computeDefaultFraming(box(0, 0, 0, 1, 1, 1), 0, 1);
    const DefaultFraming wide = computeDefaultFraming(box(0, 0, 0, 1, 1, 1), 1, 1);
    EXPECT_EQ(narrow.distance, wide.distance);  // 0 degrees counts as 1
}

TEST(DefaultFraming, TransformedBoxesCarryCentreAndAbsoluteExtents) {
    // Three rows of four, with the translation last: x' = 10 - y, y' = x, z' = 2z + 1. The box
    // centre (1, 0.5, 0.5) goes to (9.5, 1, 2) and the half extents become (0.5, 1, 1). Without
    // absolute values the -1 would swap the minimum and maximum of x.
    const float rotateZ[12] = {0, -1, 0, 10, 1, 0, 0, 0, 0, 0, 2, 1};
    const Aabb b = transformAabb(rotateZ, box(0, 0, 0, 2, 1, 1));
    EXPECT_FLOAT_EQ(b.min[0], 9);
    EXPECT_FLOAT_EQ(b.max[0], 10);
    EXPECT_FLOAT_EQ(b.min[1], 0);
    EXPECT_FLOAT_EQ(b.max[1], 2);
    EXPECT_FLOAT_EQ(b.max[2], 3);
    EXPECT_FALSE(transformAabb(rotateZ, Aabb{}).valid());
}

TEST(FrameRules, SmallValueRulesTable) {
    // Exact sizes only: 2048 lies between two known sizes and still gives 0.
    for (const auto& [pixels, level] : std::vector<std::pair<std::uint32_t, int>>{
             {128, 1}, {512, 2}, {1024, 3}, {4096, 4}, {2048, 0}, {0, 0}})
        EXPECT_EQ(textureSizeLevel(pixels), level) << pixels;
    for (const auto& [name, ok] : std::vector<std::pair<std::string, bool>>{
             {"key_1", true}, {"Rim-Light", true}, {"", false}, {std::string(32, 'a'), true},
             {std::string(33, 'a'), false}, {"two words", false}, {"caf\xC3\xA9", false}})
        EXPECT_EQ(isValidLightSelectGroupName(name), ok) << name;
}

TEST(FrameRules, HostClippersMergeIntoTheStudioList) {
    const auto clipper = [](const char* name, double x, std::uint32_t mode, std::uint32_t capLayer) {
        SectionPlane c;
        c.present = true;
        c.name = name;
        c.origin.x = x;
        c.listMode = mode;
        if (mode != 0) c.instances = {{3, 2}};
        c.capLayer = capLayer;
        c.capScale = capLayer ? 2.0 : 1.0;
        return c;
    };
    std::vector<SectionPlane> studio{clipper("a", 1, 2, 5), clipper("b", 1, 1, 0)};
    // Brings the studio list to 7. The host replaces "a" and adds "new" as the eighth, which
    // leaves no room for "late".
    for (int i = 0; i < 5; ++i) studio.push_back(clipper(("s" + std::to_string(i)).c_str(), 0, 0, 0));
    const std::vector<SectionPlane> host{clipper("a", 9, 0, 0), clipper("new", 4, 1, 0), clipper("late", 5, 0, 0)};
    const std::vector<SectionPlane> merged = mergeClipperList(studio, host);
    ASSERT_EQ(merged.size(), 8u) << "the ninth clipper is dropped";
    EXPECT_EQ(merged[0].origin.x, 9) << "the host's geometry";
    EXPECT_EQ(merged[0].listMode, 2u) << "the studio's object list";
    EXPECT_EQ(merged[0].instances.size(), 1u);
    EXPECT_EQ(merged[0].capLayer, 5u) << "the studio's cap when the host sends none";
    EXPECT_EQ(merged[0].capScale, 2.0);
    EXPECT_EQ(merged[1].origin.x, 1) << "not sent: kept";
    EXPECT_EQ(merged[7].name, "new");
    // The host sent mode 1 with a span for this clipper. Its object list is discarded for new
    // clippers too, so the clipper applies to every instance.
    EXPECT_EQ(merged[7].listMode, 0u);
    EXPECT_TRUE(merged[7].instances.empty());
}
