// The pure helpers of final frames: key intervals, interpolation, element pass samples,
// upscale sizes, name patterns, sequence frame names, crop framing, cloud styles, scene-state
// resolution and transform checks, each as a table of cases.
#include "batch/batch_setup.h"
#include "batch/batch_state.h"
#include "batch/frame_helpers.h"
#include "batch/output_names.h"
#include "batch/scene_state_resolution.h"
#include "batch/transform_helpers.h"

#include <gtest/gtest.h>

#include <cmath>

#include "renderer/sky/cloud_styles.h"
#include "renderer/sky/presets.h"

namespace lw = lighting::word;

// findKeyInterval turns a time into the index of the key that opens its interval and the fraction
// of the way to the next key. A time outside the keys is clamped to an end, so nothing
// extrapolates.
TEST(FrameHelpers, KeyIntervalsOfATime) {
    struct Case {
        std::vector<double> keys;
        double time;
        std::uint64_t index;
        double fraction;
    };
    // No key or a single key gives interval 0 at fraction 0. Time 2 on keys 0 and 1 stays in
    // interval 0 at fraction 1 instead of naming an interval past the end. With keys 0, 1, 1, 2,
    // time 1 lands in interval 2, past the zero-length one between the equal keys. Time 3 on 0, 2,
    // 4 is (3 - 2) / (4 - 2) = 0.5 into interval 1.
    const Case cases[] = {
        {{}, 5, 0, 0},          {{1}, 5, 0, 0},           {{0, 1}, -1, 0, 0},     {{0, 1}, 2, 0, 1},
        {{0, 1, 1, 2}, 1, 2, 0}, {{0, 2, 4}, 3, 1, 0.5}, {{0, 2, 4}, 0.5, 0, 0.25},
    };
    for (const Case& c : cases) {
        const batch::KeyInterval k = batch::findKeyInterval(c.keys, c.time);
        EXPECT_EQ(k.index, c.index) << c.time;
        EXPECT_DOUBLE_EQ(k.fraction, c.fraction) << c.time;
    }
}

TEST(FrameHelpers, PositiveInterpolationElementPassesAndMasks) {
    // Two positive ends are blended by ratio: halfway from 1 to 100 is sqrt(1 * 100) = 10, not
    // 50.5. An end at or below zero has no logarithm, so the blend is linear there: -2 to 2 at a
    // quarter gives -1.
    EXPECT_FLOAT_EQ(batch::interpolatePositive(1, 100, 0.5f), 10);
    EXPECT_FLOAT_EQ(batch::interpolatePositive(0, 10, 0.5f), 5);
    EXPECT_FLOAT_EQ(batch::interpolatePositive(-2, 2, 0.25f), -1);
    // A row holds the element, the samples asked for and the samples its pass gets. Elements 17
    // and 14 get none, 7 and 63 are capped at 256 but not raised to it (100 stays 100), and 2, 0
    // and 40 get the full count.
    const std::uint32_t passes[][3] = {{17, 1000, 0}, {7, 1000, 256}, {7, 100, 100}, {2, 1000, 1000},
                                       {63, 300, 256}, {14, 50, 0},   {0, 64, 64},   {40, 512, 512}};
    for (const auto& p : passes) EXPECT_EQ(batch::elementPassSamples(p[0], p[1]), p[2]) << p[0];
    // Bit 32 has to be ruled out before the shift, since shifting a 32-bit value by its full width
    // is undefined in C++.
    EXPECT_FALSE(batch::maskHasBit(0xFFFFFFFFu, 32));
    EXPECT_TRUE(batch::maskHasBit(0x8u, 3));
}

TEST(FrameHelpers, UpscaleRenderSizes) {
    struct Case {
        std::uint32_t w, h;
        float factor;
        std::uint32_t rw, rh;
        float outFactor;
        double ratio;
    };
    // A factor of 0 with ratio 1 in the result means no upscaling, as for 1.2, NaN or an empty
    // frame. 100 x 40 at factor 4 would be 25 x 10 and is raised to 64 x 32; the ratio then comes
    // from the sizes really used, 4000 / 2048, not from 4 squared.
    const Case cases[] = {
        {1920, 1080, 2, 960, 540, 2, 4}, {1920, 1080, 1.2f, 1920, 1080, 0, 1}, {100, 40, 4, 64, 32, 4, 100.0 * 40 / (64 * 32)},
        {1920, 1080, NAN, 1920, 1080, 0, 1}, {0, 1080, 2, 0, 1080, 0, 1},
    };
    for (const Case& c : cases) {
        const batch::UpscalePlanSize s = batch::upscaleRenderSize(c.w, c.h, c.factor);
        EXPECT_EQ(s.renderWidth, c.rw);
        EXPECT_EQ(s.renderHeight, c.rh);
        EXPECT_EQ(s.factor, c.outFactor);
        EXPECT_DOUBLE_EQ(s.pixelRatio, c.ratio);
    }
}

TEST(FrameHelpers, ComposedTransformsApplyTheRightOneFirst) {
    const batch::Transform3x4d move = {1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0};
    const batch::Transform3x4d scale = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 1};
    // The matrices are three rows of four, with the translation in elements 3, 7 and 11. x becomes
    // 2 * (x + 5) = 2x + 10, hence 10 in element 3; the opposite order would leave 5 there.
    const batch::Transform3x4d ab = batch::composeTransforms(scale, move);  // move, then scale
    EXPECT_EQ(ab[3], 10);
    EXPECT_EQ(ab[11], 1);
    double v[3] = {3, 0, 4};
    batch::normalizeVector3(v);
    EXPECT_DOUBLE_EQ(v[2], 0.8);
    // A zero vector has no direction and must come back as zero, not as the NaN that dividing by
    // its length would give.
    double zero[3] = {0, 0, 0};
    batch::normalizeVector3(zero);
    EXPECT_EQ(zero[0], 0);
}

TEST(FrameHelpers, LabelsJoinedWithDots) {
    std::vector<SceneState> states(1);
    states[0].name = "Day";
    EXPECT_EQ(batch::joinWithDots({"Cam", "", "Day", "x"}), "Cam \xC2\xB7 Day \xC2\xB7 x");
    // Given the list of states, a name that none of them bears is kept and marked with a question
    // mark. Empty parts vanish together with their dot.
    EXPECT_EQ(batch::joinWithDots({"Day", "Night", "", ""}, &states), "Day \xC2\xB7 Night ?");
}

TEST(OutputNames, NamePatternTokensAndSeparators) {
    struct Case {
        const char* pattern;
        const char* name;
        const char* element;
        std::optional<std::int64_t> frame;
        std::uint32_t padding;
        const char* expected;
    };
    // An empty token takes one neighbouring separator with it, so a missing element gives
    // hall_0007 and not hall__0007, while a doubled separator is left alone. The padding counts
    // digits without the sign: -12 at 4 is -0012. Unknown, unclosed or differently cased tokens
    // stay as literal text.
    const Case cases[] = {
        {"<name>_<element>_<frame>", "hall", "diffuse", 7, 4, "hall_diffuse_0007"},
        {"<name>_<element>_<frame>", "hall", "", 7, 4, "hall_0007"},
        {"<name>_<element>_<frame>", "hall", "diffuse", std::nullopt, 4, "hall_diffuse"},
        {"<name>.<camera>", "hall", "x", 1, 4, "hall.<camera>"},
        {"frame_<frame>", "", "", -12, 4, "frame_-0012"},
        {"frame_<frame>", "", "", -12, 1, "frame_-12"},
        {"<name>-<element>", "", "zdepth", 1, 4, "zdepth"},
        {"<name>__<element>", "a", "", 1, 4, "a__"},
        {"a<name", "x", "y", 1, 4, "a<name"},
        {"<Name>", "x", "y", 1, 4, "<Name>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(batch::expandNamePattern(c.pattern, c.name, c.element, c.frame, c.padding), c.expected) << c.pattern;
}

TEST(OutputNames, SequenceFramesElementsAndVideos) {
    // A run of two or more # is replaced wherever it stands and sets the least number of digits;
    // 123456 is not cut to four. A single # counts only at the end of the stem, so a#b.png keeps
    // it and, like a name without any, gets _0007 before the extension.
    const std::pair<const char*, std::int64_t> frames[] = {{"out_####.png", 7},  {"out_####.png", 123456},
                                                           {"out_####.png", -3}, {"out.png", 7},
                                                           {"a#b.png", 7},       {"shot#.png", 7},
                                                           {"x##y.png", 7}};
    const char* expected[] = {"out_0007.png", "out_123456.png", "out_-0003.png", "out_0007.png",
                              "a#b_0007.png", "shot7.png",      "x07y.png"};
    for (std::size_t i = 0; i < std::size(frames); ++i)
        EXPECT_EQ(batch::sequenceFramePath(std::string("/r/") + frames[i].first, frames[i].second),
                  std::string("/r/") + expected[i]);
    OutputOptions options;
    EXPECT_EQ(batch::namedElementPath("/r/shot.png", "normals", ".exr", options), "/r/shot.normals.exr");
    options.namingPattern = "<name>_<element>";
    EXPECT_EQ(batch::namedElementPath("/r/shot.png", "normals", ".exr", options), "/r/shot_normals.exr");
    options.namingPattern = "<name>_<element>_<frame>";
    // The name token is the sequence pattern without its # run and the separator before it, here
    // "render"; the four # also give the frame token its padding.
    EXPECT_EQ(batch::sequenceNamedOutputPath("/r/render_####.exr", "/r/render_0003.exr", 3, "zdepth", ".exr", options),
              "/r/render_zdepth_0003.exr");
    EXPECT_EQ(batch::videoExtensionForCodec(VideoCodec::ProRes4444), ".mov");
    EXPECT_EQ(batch::videoExtensionForCodec(VideoCodec::Hevc), ".mp4");
}

TEST(CropFraming, TheRectangleBecomesTheWholeView) {
    LightingSettings s;
    s[lw::fieldOfView] = 90;
    s[lw::dofFStop] = 4;
    s[lw::orthoWidth] = 10;
    s[lw::lensShiftX] = 0.1f;
    // Off: bit for bit.
    EXPECT_EQ(batch::cropFramedSettings(s, {}).words, s.words);
    // The full frame changes nothing.
    const LightingSettings full = batch::cropFramedSettings(s, {true, 0, 0, 1000, 500, 1000, 500});
    // Only near 90, because the angle goes through a tangent and back.
    EXPECT_NEAR(full[lw::fieldOfView], 90, 1e-4);
    EXPECT_FLOAT_EQ(full[lw::lensShiftX], 0.1f);
    EXPECT_FLOAT_EQ(full[lw::lensShiftY], 0);
    // The left half of a 1000 x 500 frame.
    const LightingSettings left = batch::cropFramedSettings(s, {true, 0, 0, 500, 500, 1000, 500});
    // The crop scales the tangent of the half angle, not the angle: tan(45°) = 1 becomes 0.5,
    // about 53.13° in all.
    EXPECT_NEAR(left[lw::fieldOfView], 2 * std::atan(0.5) * 180 / M_PI, 1e-4);
    // The crop's centre lies 250 of 1000 pixels left of the frame's, a shift of -0.25 in frame
    // widths; dividing by 0.5 restates it in crop widths, giving -0.3.
    EXPECT_FLOAT_EQ(left[lw::lensShiftX], (0.1f - 0.25f) / 0.5f);
    EXPECT_FLOAT_EQ(left[lw::lensShiftY], 0);
    // Half the view means twice the focal length for the same sensor, so the f-number doubles to
    // keep the same lens opening and the same blur.
    EXPECT_FLOAT_EQ(left[lw::dofFStop], 8);
    EXPECT_FLOAT_EQ(left[lw::orthoWidth], 5);
    // The top-left quarter lifts the vertical shift.
    const LightingSettings quarter = batch::cropFramedSettings(s, {true, 0, 0, 500, 250, 1000, 500});
    // The vertical shift is measured in widths too: the centre is 125 pixels higher, 125 / 1000 =
    // 0.125, which over the width ratio 0.5 gives 0.25.
    EXPECT_FLOAT_EQ(quarter[lw::lensShiftY], 0.125f / 0.5f);
}

TEST(CloudStyles, LookupAndTheWordsTheyWrite) {
    EXPECT_EQ(sky::cloudStyleIndexByName("overcast"), 1);
    EXPECT_EQ(sky::cloudStyleIndexByName("HIGH CIRRUS"), 2);
    EXPECT_EQ(sky::cloudStyleIndexByName("Fair weather cumulus"), -1);
    const float codes[] = {1, 59, 1, 33, 37};
    for (int i = 0; i < 5; ++i) {
        LightingSettings s;
        // Cleared first, so that the 1 expected below can only come from applyCloudStyle.
        s[lw::cloudsEnabled] = 0;
        sky::applyCloudStyle(i, s);
        EXPECT_EQ(s[lw::cloudShadows], codes[i]) << i;
        EXPECT_EQ(s[lw::cloudsEnabled], 1);
        EXPECT_EQ(s[lw::skyMode], 1);
    }
    EXPECT_EQ(sky::lightingPresetIndex("Sunset"), 5);
}

TEST(SceneStateResolution, SlotsContributeTheirPartsInOrder) {
    std::vector<SceneState> states(3);
    states[0].name = "Look";  // post only
    // With these two parts off, the sun intensity of 9 must stay out of the result although the
    // state stores it.
    states[0].environment = states[0].lightsPart = false;
    states[0].lighting[lw::exposure] = 2;
    states[0].lighting[lw::sunIntensity] = 9;
    states[1].name = "Lamps";  // lights and environment
    states[1].post = false;
    states[1].lights = {LightOverride{}};
    states[1].lighting[lw::localLightGain] = 3;
    states[1].lighting[lw::sunIntensity] = 5;
    states[2].name = "Layout";  // lights only, bound to the layout slot: nothing
    states[2].environment = states[2].post = false;
    LightingSettings base;
    std::vector<std::string> missing;
    // The position in the list is the slot, and the slot decides which parts of a state are read.
    // Layout does carry lights, but the layout slot does not take them.
    const batch::ResolvedSceneState r =
        batch::resolveSceneStates({"Look", "Lamps", "Layout", "none"}, states, base, {}, &missing);
    EXPECT_EQ(r.lighting[lw::exposure], 2);
    EXPECT_EQ(r.lighting[lw::sunIntensity], 5);  // the lighting slot wins over the scene slot
    EXPECT_EQ(r.lighting[lw::localLightGain], 3);
    EXPECT_EQ(r.lightOverrides.size(), 1u);
    EXPECT_EQ(r.appliedParts, batch::kPostPart | batch::kEnvironmentPart | batch::kLightsPart);
    EXPECT_EQ(missing, std::vector<std::string>{"none"});
    // No value at all means that no state spoke about hidden objects, which differs from an empty
    // list.
    EXPECT_FALSE(r.hiddenObjects.has_value());
    EXPECT_EQ(batch::findStateByName(states, "look"), -1);
    EXPECT_EQ(batch::findStateByName(states, ""), -1);
    LightingSettings post;
    post[lw::physicalIso] = 400;
    LightingSettings into;
    batch::copyPostSettings(post, into);
    EXPECT_EQ(into[lw::physicalIso], 400);
}

TEST(TransformHelpers, UsableTransformsAndMotionTracks) {
    const std::array<double, 12> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    EXPECT_TRUE(batch::isUsableTransform(identity));
    std::array<double, 12> mirrored = identity;
    mirrored[0] = -1;
    EXPECT_FALSE(batch::isUsableTransform(mirrored));
    std::array<double, 12> huge = identity;
    // A uniform scale keeps the matrix invertible and unmirrored, so it is the size alone that is
    // refused here.
    huge[0] = huge[5] = huge[10] = 1001;
    EXPECT_FALSE(batch::isUsableTransform(huge));
    std::array<double, 12> far = identity;
    far[3] = 2e7;
    EXPECT_FALSE(batch::isUsableTransform(far));
    EXPECT_TRUE(batch::isUsableTransformF(batch::toFloatTransform(identity)));

    std::vector<batch::MotionKey> track(2);
    track[0].time = 0;
    track[1].time = 1;
    InstanceTransform a{3, batch::toFloatTransform(identity)};
    InstanceTransform only{5, batch::toFloatTransform(identity)};
    InstanceTransform b = a;
    b.worldFromObject[3] = 4;
    track[0].transforms = {a, only};
    track[1].transforms = {b};
    // Keys are matched by instance, not by position. Instance 3 moves from 0 to 4 and stands at 2
    // halfway; instance 5, present in one key only, keeps that key's transform instead of dropping
    // out.
    const auto mid = batch::instanceTransformsAtTime(track, 0.5);
    ASSERT_EQ(mid.size(), 2u);
    EXPECT_FLOAT_EQ(mid[0].worldFromObject[3], 2);
    EXPECT_EQ(mid[1].worldFromObject, only.worldFromObject);
    EXPECT_TRUE(batch::instanceTransformsAtTime({}, 1).empty());
    // One frame with a host frame is enough, even if it is not the first.
    EXPECT_TRUE(batch::sequenceUsesLiveEdits(nlohmann::json::parse(R"({"frames":[{},{"hostFrame":"f.json"}]})")));
    EXPECT_FALSE(batch::sequenceUsesLiveEdits(nlohmann::json::parse(R"({"frames":[{}]})")));
    EXPECT_THROW(batch::sequenceUsesLiveEdits(nlohmann::json::parse(R"({"frames":3})")), std::exception);
}
