// A frame range as a sequence job: the range rules, frame output names, the shutter keys of
// motion blur, what the document holds and refuses, and the batch renderer's limits.
#include "animation/sequence_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "animation/sequence_frame_path.h"

namespace {

using Json = nlohmann::json;

// Runs f and gives back the message of a std::exception, or an empty string when f returns
// normally. A comparison with "" therefore checks that nothing was thrown, and anything not
// derived from std::exception still reaches the test framework.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// Reduces a sequence to its frame numbers, so that one comparison covers count, order and values.
std::vector<std::int64_t> framesOf(const anim::AnimationSequence& s) {
    std::vector<std::int64_t> out;
    for (const anim::SequenceFrame& f : s.frames) out.push_back(f.frame);
    return out;
}

// An end left as nullopt is not filled in here; buildSequenceFrames takes it from the timeline's
// own start or end frame.
anim::SequenceRequest range(std::optional<std::int64_t> first, std::optional<std::int64_t> last, std::int64_t step) {
    anim::SequenceRequest r;
    r.first = first;
    r.last = last;
    r.step = step;
    return r;
}

// Key times count in timeline frames from the moment the frame is sampled, negative before it.
std::vector<double> keyTimes(const anim::MotionBlurSteps& m) {
    std::vector<double> out;
    for (const anim::MotionKey& k : m.keys) out.push_back(k.t);
    return out;
}

// One instance with a single sample, whose twelve numbers read row by row as a 3 by 4 identity.
// The tests vary nothing but the rate, which decides where host frames fall between timeline
// frames.
HostAnimation hostAt(double fps) {
    HostAnimation h;
    h.fps = fps;
    h.end = 100;
    h.instances = {{3, 0, {HostInstanceSample{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}}, OutOfRange::inherited()}};
    return h;
}

// The two ends of the 64-bit range show up arithmetic that overflows while stepping through frames
// or formatting a number.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

}  // namespace

// Covers ends taken from the timeline and steps that do not land on the last frame: 0 to 10 by 3
// stops at 9, since 12 would pass the end.
TEST(SequenceFrames, FollowTheRequestedRange) {
    AnimationTimeline t;
    t.startFrame = 4;
    t.endFrame = 7;
    const struct {
        anim::SequenceRequest request;
        std::vector<std::int64_t> frames;
    } cases[] = {
        {range(5, 5, 1), {5}},
        {range(0, 10, 3), {0, 3, 6, 9}},
        {range(std::nullopt, std::nullopt, 1), {4, 5, 6, 7}},
        {range(6, std::nullopt, 2), {6}},
        {range(kMin, kMax, kMax), {kMin, -1, kMax - 1}},
    };
    // In the last case the span from kMin to kMax does not fit a signed 64-bit integer. Two steps
    // of kMax lead from kMin to -1 and then to kMax - 1; a third must not be computed, as it would
    // overflow.
    for (const auto& c : cases) EXPECT_EQ(framesOf(anim::buildSequenceFrames(t, c.request)), c.frames);

    // Refused are a step of zero, an end before the start, and too many frames. Both 0 to
    // 1,000,000 by 1 and 0 to 10,000,000 by 10 give 1,000,001 frames, so the limit counts frames
    // and not the span. The last range holds 2^64 frames, a count that wraps to zero in 64 bits.
    const anim::SequenceRequest refused[] = {range(0, 10, 0), range(3, 2, 1), range(0, 1000000, 1),
                                             range(0, 10000000, 10), range(kMin, kMax, 1)};
    for (const auto& r : refused)
        EXPECT_EQ(errorOf([&] { anim::buildSequenceFrames(t, r); }), "Invalid sequence frame range");
}

// The largest sequence: 999,999 steps give 1,000,000 frames.
TEST(SequenceFrames, AcceptsAMillionFrames) {
    const anim::AnimationSequence s = anim::buildSequenceFrames(AnimationTimeline{}, range(-5, 999994, 1));
    ASSERT_EQ(s.frames.size(), 1000000u);
    EXPECT_EQ(s.frames.back().frame, 999994);
    // Compared exactly, which holds when the time is the frame number divided by the rate. Adding
    // 1/30 s a million times would gather rounding error.
    EXPECT_EQ(s.frames.back().time, 999994.0 / 30.0);
}

// The last run of # in the file name gives way to the frame number, padded to the length of the
// run. Without a run, an underscore and four digits go before the extension. Directories are left
// alone, so neither a # nor a dot in them counts.
TEST(SequenceFrames, NameEachFrameFromThePattern) {
    const struct {
        const char* pattern;
        std::int64_t frame;
        const char* name;
    } cases[] = {
        {"shot_####.png", 12, "shot_0012.png"},
        {"a#b", 7, "a7b"},
        {"out\\a#b\\img.png", 7, "out\\a#b\\img_0007.png"},
        {"out/a#b/img", 7, "out/a#b/img_0007"},
        {"img_###.exr", -5, "img_-005.exr"},
        {"shot_##.png", 1234, "shot_1234.png"},
        {"v##_##.png", 3, "v##_03.png"},
        {"out.png", 12, "out_0012.png"},
        {"out", 12, "out_0012"},
        {"dir.v2/out", 12, "dir.v2/out_0012"},
        {"#", kMin, "-9223372036854775808"},
        {"f_#.png", kMax, "f_9223372036854775807.png"},
    };
    // The run sets the least number of digits, with the sign on top: -5 in ### becomes -005. A
    // longer number is not cut, so 1234 in ## stays 1234.
    for (const auto& c : cases) EXPECT_EQ(anim::sequenceFramePath(c.pattern, c.frame), c.name) << c.pattern;
    // The magnitude of kMin has no positive 64-bit counterpart, so negating it first would
    // overflow. Its 19 digits are padded to 21 and the sign comes extra.
    EXPECT_EQ(anim::formatFrameNumber(kMin, 21), "-009223372036854775808");
}

TEST(MotionBlurSteps, PlaceKeysInsideTheShutter) {
    // Builds the keys for a frame at 0 s. Without hostFps the timeline has no host animation, and
    // steps of 0 leaves the number of keys to buildMotionBlurSteps.
    const auto build = [](double exposure, int steps, std::optional<double> hostFps, double center = 0.0) {
        AnimationTimeline t;
        if (hostFps) t.host = hostAt(*hostFps);
        MotionBlurSettings m;
        m.enabled = true;
        m.exposure = exposure;
        m.steps = steps;
        m.intervalCenter = center;
        return anim::buildMotionBlurSteps(t, m, 0.0);
    };
    // At 30 fps, 1/60 s is half a frame, centred on zero, with a key every eighth of a frame. A
    // host at 30 fps adds nothing, because its only frame inside the shutter is 0, already a key.
    EXPECT_EQ(keyTimes(build(1.0 / 60.0, 0, std::nullopt)), (std::vector<double>{-0.25, -0.125, 0, 0.125, 0.25}));
    EXPECT_EQ(keyTimes(build(1.0 / 60.0, 0, 30.0)), (std::vector<double>{-0.25, -0.125, 0, 0.125, 0.25}));
    // A quarter frame holds two intervals of an eighth, hence three keys. Ten frames would need 80
    // intervals but stop at 64, so 65 keys, and an explicit 200 steps meets the same limit.
    EXPECT_EQ(build(0.25 / 30.0, 0, std::nullopt).keys.size(), 3u);
    EXPECT_EQ(build(10.0 / 30.0, 0, std::nullopt).keys.size(), 65u);
    EXPECT_EQ(build(10.0 / 30.0, 200, std::nullopt).keys.size(), 65u);
    // The shutter is half a frame wide, so opening at 0.75 puts its centre at 1: the 5.0 asked for
    // has been held there.
    EXPECT_EQ(build(1.0 / 60.0, 3, std::nullopt, 5.0).open, 0.75);

    // 0.1 s is three timeline frames, which gives 25 evenly spaced keys. A host frame at 25 fps
    // lasts 1.2 timeline frames, so -1.2 and 1.2 fall between those keys and are added, making 27.
    const anim::MotionBlurSteps host25 = build(0.1, 0, 25.0);
    EXPECT_EQ(host25.open, -1.5);
    EXPECT_EQ(host25.close, 1.5);
    const std::vector<double> times = keyTimes(host25);
    ASSERT_EQ(times.size(), 27u);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    // Each host frame must be there exactly once; a second key within 1e-9 would be a duplicate.
    for (double hostFrame : {-1.2, 1.2})
        EXPECT_EQ(std::count_if(times.begin(), times.end(), [&](double x) { return std::fabs(x - hostFrame) < 1e-9; }), 1);
    // Every key carries the host instance; no host time without an on-demand host.
    for (const anim::MotionKey& k : host25.keys) {
        // A timeline with a host animation that is not on demand stores the instance's transform
        // in the key and marks the host time as NaN.
        EXPECT_EQ(k.transforms.size(), 1u);
        EXPECT_TRUE(std::isnan(k.hostTime));
    }
    EXPECT_EQ(build(0.0, 0, std::nullopt).keys.size(), 3u);  // held at the shortest shutter
    EXPECT_TRUE(build(1.0 / 60.0, 0, std::nullopt, std::numeric_limits<double>::quiet_NaN()).keys.empty());
}

// An on-demand host animation gives each key its host frame number.
TEST(MotionBlurSteps, OnDemandKeysCarryTheirHostTime) {
    AnimationTimeline t;
    t.host = hostAt(24.0);
    t.host.onDemand = true;
    MotionBlurSettings m;
    m.enabled = true;
    const anim::MotionBlurSteps steps = anim::buildMotionBlurSteps(t, m, 2.0);
    // Without this check an empty key list would pass the loop below untested.
    ASSERT_FALSE(steps.keys.empty());
    // Dividing the key's offset by 30 turns frames into seconds, and 24 turns seconds into host
    // frames. A key at 0.25 gives (2 + 0.25 / 30) * 24 = 48.2.
    for (const anim::MotionKey& k : steps.keys) EXPECT_DOUBLE_EQ(k.hostTime, (2.0 + k.t / 30.0) * 24.0);
}

TEST(SequenceJob, WritesWhatTheFramesHold) {
    AnimationTimeline t;
    t.sun.enabled = true;
    // Channels 68 and 69 have keys, yet neither appears in the lighting checked below.
    t.channels[68] = {{0.0, 100.0f}};
    t.channels[69] = {{0.0, 13.0f}};
    t.findOrAddLightTrack(5, "lamp").multiplier = {{0.0, 2.5f}};
    anim::SequenceRequest r = range(0, 1, 1);
    r.output = "out/f_##.png";
    r.width = 64;
    r.height = 36;
    // An empty timeline gives the sparse form: lighting stays as an empty object, while camera and
    // motionBlur are left out.
    const Json plain = Json::parse(anim::writeSequenceFile(anim::buildSequenceFrames(AnimationTimeline{}, r)));
    EXPECT_EQ(plain["format"], "K4PentraxSequence");
    EXPECT_EQ(plain["frameCount"], 2);
    EXPECT_EQ(plain["frames"][1]["output"], "out/f_01.png");
    EXPECT_TRUE(plain["frames"][0]["lighting"].is_object() && plain["frames"][0]["lighting"].empty());
    EXPECT_FALSE(plain["frames"][0].contains("camera"));
    EXPECT_FALSE(plain.contains("motionBlur"));

    const Json sunny = Json::parse(anim::writeSequenceFile(anim::buildSequenceFrames(t, r)));
    const Json& lighting = sunny["frames"][0]["lighting"];
    EXPECT_EQ(lighting.size(), 3u);  // the date-and-time sun's three channels, never its day and hour
    for (const char* name : {"sunIntensity", "sunAzimuth", "sunElevation"}) EXPECT_TRUE(lighting.contains(name)) << name;
    // The whole array is compared, so a member written for a light property without keys would
    // fail here.
    EXPECT_EQ(sunny["frames"][0]["lights"], Json::parse(R"([{"id":5,"source":"lamp","multiplier":2.5}])"));
}

TEST(SequenceJob, RefusesValuesItCannotSave) {
    anim::SequenceRequest r = range(0, 0, 1);
    AnimationTimeline t;
    // A timeline without a camera writes no camera member, so this key is needed for the roll
    // below to be part of the document.
    t.cameraKeys = {CameraKey{}};
    const anim::AnimationSequence good = anim::buildSequenceFrames(t, r);
    const struct {
        const char* what;
        std::function<void(anim::AnimationSequence&)> spoil;
        const char* error;
    } cases[] = {
        {"time", [](auto& s) { s.frames[0].time = NAN; }, "Cannot save a non-finite animation value"},
        {"fps", [](auto& s) { s.fps = INFINITY; }, "Cannot save a non-finite animation value"},
        {"camera", [](auto& s) { s.frames[0].camera.roll = NAN; }, "Cannot save a non-finite animation value"},
        {"transform",
         [](auto& s) { s.frames[0].transforms = {{1, {NAN, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}}}; },
         "Cannot save a non-finite animation value"},
        {"motion eye",
         [](auto& s) {
             anim::MotionKey k;
             k.hasView = true;
             k.eye[1] = INFINITY;
             s.frames[0].motion = {-0.5, 0.5, {k, anim::MotionKey{}}, {}};
         },
         "Cannot save a non-finite animation value"},
        {"lighting above", [](auto& s) { s.frames[0].lighting[6] = 9000.01f; s.frames[0].lightingMask.set(6); },
         "Invalid lighting value for temperature"},
        {"lighting nan", [](auto& s) { s.frames[0].lighting[0] = NAN; s.frames[0].lightingMask.set(0); },
         "Invalid lighting value for sunIntensity"},
    };
    // Each case spoils its own copy of the good sequence, so an error can come only from that one
    // change. Lighting cases set the mask bit along with the value, and a NaN there is reported
    // under the channel's name instead of the general message.
    for (const auto& c : cases) {
        anim::AnimationSequence s = good;
        c.spoil(s);
        EXPECT_EQ(errorOf([&] { anim::writeSequenceFile(s); }), c.error) << c.what;
    }
    // Within the tolerance is written as it is.
    anim::AnimationSequence near = good;
    near.frames[0].lighting[6] = 9000.00005f;
    near.frames[0].lightingMask.set(6);
    EXPECT_EQ(errorOf([&] { anim::writeSequenceFile(near); }), "");
}

// What the batch renderer would refuse is named before a job is queued, with its own sentence.
TEST(SequenceJob, NamesWhatTheBatchRendererRefuses) {
    AnimationTimeline t;
    // The batch limit is a tenth of what buildSequenceFrames accepts: 0 to 99999 is exactly
    // 100,000 frames, and one more still builds but is refused here.
    EXPECT_EQ(anim::sequenceBatchProblem(anim::buildSequenceFrames(t, range(0, 99999, 1))), "");
    EXPECT_EQ(anim::sequenceBatchProblem(anim::buildSequenceFrames(t, range(0, 100000, 1))),
              "Sequence needs 1..100000 frames");
    EXPECT_EQ(anim::sequenceBatchProblem(anim::AnimationSequence{}), "Sequence needs 1..100000 frames");

    t.fps = 60;
    anim::SequenceRequest r = range(0, 2, 1);
    r.motionBlur.enabled = true;
    r.motionBlur.exposure = 1.0;  // ±30 frames at 60 fps
    const anim::AnimationSequence wide = anim::buildSequenceFrames(t, r);
    EXPECT_EQ(anim::sequenceBatchProblem(wide), "Invalid motion blur shutter interval");
    EXPECT_NE(anim::writeSequenceFile(wide), "");  // the writer itself still writes it
    r.motionBlur.exposure = 32.0 / 60.0;  // ±16 frames: the widest the batch renderer takes
    EXPECT_EQ(anim::sequenceBatchProblem(anim::buildSequenceFrames(t, r)), "");
    // The width stays at 32 frames but is no longer centred on zero, so one end passes 16: the
    // limit holds for each end, not for the width alone.
    r.motionBlur.intervalCenter = 0.5;
    EXPECT_EQ(anim::sequenceBatchProblem(anim::buildSequenceFrames(t, r)), "Invalid motion blur shutter interval");

    const anim::AnimationSequence small = anim::buildSequenceFrames(AnimationTimeline{}, range(0, 0, 1));
    // The second argument is the document's size in bytes, so the limit of 64 * 1024 * 1024 =
    // 67,108,864 can be tested without writing a document that large.
    EXPECT_EQ(anim::sequenceBatchProblem(small, 67108864), "");
    EXPECT_EQ(anim::sequenceBatchProblem(small, 67108865), "Sequence file exceeds 64 MiB");
}
