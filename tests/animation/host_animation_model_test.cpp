/*
 * Exercises the host animation model from time-to-frame mapping through track sampling and
 * blending to the merging of split transfers and the choice between host and timeline per row.
 * Small helpers build minimal tracks, ranges and transfer parts, so a test sets just the fields it
 * is about. The transfer tests depend on call order: one HostAnimationAssembly carries state from
 * merge to merge, a result appears only when the last part is in, and a refused merge must leave
 * nothing behind. The last test builds up one timeline step by step, so its expectations hold only
 * in the order written.
 */
#include "animation/host_animation_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

HostInstanceTrack instanceTrack(std::uint32_t id) {
    HostInstanceTrack t;
    t.instance = id;
    return t;
}

HostLightTrack lightTrack(std::uint32_t id) {
    HostLightTrack t;
    t.id = id;
    return t;
}

HostAnimation range(std::int64_t start, std::int64_t end, OutOfRangeMode before, OutOfRangeMode after) {
    HostAnimation host;
    host.start = start;
    host.end = end;
    host.outOfRange = {before, after};
    return host;
}

TEST(HostAnimationModel, TimeToFrameSnapsNearWholeFrames) {
    HostAnimation host;
    // EXPECT_EQ asks for exactly 1.0, so rounding noise in seconds times rate would fail here. The
    // half frame below must stay fractional, which shows that only near-whole results snap.
    EXPECT_EQ(timeToFrame(host, 1.0 / 30.0), 1.0);
    EXPECT_DOUBLE_EQ(timeToFrame(host, 0.5 / 30.0), 0.5);
}

TEST(HostAnimationModel, OutOfRangeFramesLoopPingPongAndHold) {
    using M = OutOfRangeMode;
    const struct Case {
        M before, after;
        // The track's own setting wins over the range's modes, side by side for before and after;
        // inherit falls back to the range.
        OutOfRange track;
        double frame, expected;
    } cases[] = {
        {M::loop, M::loop, OutOfRange::inherited(), 13, 3},
        {M::loop, M::loop, OutOfRange::inherited(), -2, 8},
        {M::pingpong, M::pingpong, OutOfRange::inherited(), 13, 7},
        {M::pingpong, M::pingpong, OutOfRange::inherited(), 23, 3},
        {M::pingpong, M::pingpong, OutOfRange::inherited(), -2, 2},
        {M::hold, M::hold, OutOfRange::inherited(), 13, 13},
        {M::hold, M::loop, {M::inherit, M::inherit}, 13, 3},
        {M::inherit, M::inherit, OutOfRange::inherited(), 13, 13},
        {M::loop, M::loop, {M::hold, M::pingpong}, 13, 7},
        {M::loop, M::loop, {M::hold, M::pingpong}, -2, -2},
        {M::loop, M::loop, OutOfRange::inherited(), 5.25, 5.25},
    };
    for (const Case& c : cases) {
        // The range 0 to 10 has a period of 10. Loop maps 13 to 3 and -2 to 8. Ping-pong mirrors
        // odd passes, so 13 becomes 20 - 13 = 7, while 23 is in the next forward pass and becomes
        // 3. Hold leaves 13 as it is.
        const HostTrackFrame f = hostTrackFrame(range(0, 10, c.before, c.after), c.frame, c.track);
        EXPECT_DOUBLE_EQ(static_cast<double>(f.frame) + f.fraction, c.expected) << c.frame;
    }
    // A range of one frame is never remapped.
    EXPECT_EQ(hostTrackFrame(range(4, 4, M::loop, M::loop), 9.0, OutOfRange::inherited()).frame, 9);
}

TEST(HostAnimationModel, TracksHoldTheirEndsAndBlendBetweenSamples) {
    HostAnimation host = range(0, 100, OutOfRangeMode::hold, OutOfRangeMode::hold);
    HostChannelTrack track;
    track.channel = 20;  // exposure
    // The three samples belong to frames 10, 11 and 12. Frames 9.5 and 12.5 lie outside and take
    // the nearest end value; 11.25 gives 2 + 0.25 * (3 - 2) = 2.25.
    track.start = 10;
    track.samples = {1.0f, 2.0f, 3.0f};
    EXPECT_EQ(*hostChannelAt(host, track, 9.5), 1.0f);
    EXPECT_EQ(*hostChannelAt(host, track, 12.5), 3.0f);
    EXPECT_FLOAT_EQ(*hostChannelAt(host, track, 11.25), 2.25f);
    // A track without samples yields no value rather than zero, so callers must test the optional
    // before reading it.
    EXPECT_FALSE(hostChannelAt(host, HostChannelTrack{}, 1.0).has_value());

    const struct {
        std::size_t channel;
        float a, b, expected;
    } blends[] = {
        {5, 350.0f, 10.0f, 0.0f},   // environmentRotation: the shorter arc
        {13, 0.0f, 2.0f, 0.0f},     // skyMode: discrete, held
        {20, 10.0f, 30.0f, 16.0f},  // exposure: blended, then clamped
    };
    // All three blend halfway. From 350 to 10 the short way is 20 degrees up, so the middle is
    // 360, wrapped to 0. Channel 13 keeps its first value instead of 1, and the mean of 10 and 30
    // is 20, which the clamp cuts to 16.
    for (const auto& b : blends)
        EXPECT_FLOAT_EQ(interpolateHostChannelValue(b.channel, b.a, b.b, 0.5), b.expected) << b.channel;
}

TEST(HostAnimationModel, SampleBlendsKeepDirectionsUnitAndLightRecordTypes) {
    HostCameraSample a, b;
    b.eye = {2, 0, 0};
    b.forward = {1, 0, 0};
    b.focusDistance = 4;
    const HostCameraSample mid = interpolateHostCameraSample(a, b, 0.5);
    EXPECT_FLOAT_EQ(mid.eye[0], 1.0f);
    // A plain average of two unit vectors that point apart is shorter than 1, so this passes only
    // if the blend normalises its result.
    EXPECT_NEAR(std::hypot(mid.forward[0], mid.forward[1]), 1.0, 1e-6);
    EXPECT_FLOAT_EQ(mid.focusDistance, 2.0f);
    // Opposite directions blend to nothing: the earlier direction stays.
    EXPECT_EQ(lerpDirection({0, 1, 0}, {0, -1, 0}, 0.5), (std::array<float, 3>{0, 1, 0}));

    HostLightSample la, lb;
    la.present = lb.present = kHostLightRecord | kHostLightIntensityScale;
    la.record[kLightRecordType] = lb.record[kLightRecordType] = 2;
    la.record[kLightRecordNormal] = 1;
    lb.record[kLightRecordNormal + 1] = 1;
    la.record[kLightRecordFlags] = 3;
    lb.record[kLightRecordFlags] = 5;
    lb.intensityScale = 3;
    HostLightSample lm = interpolateHostLightSample(la, lb, 0.5);
    EXPECT_FLOAT_EQ(lm.intensityScale, 2.0f);
    // Flags are not numbers to average: 3 and 5 must give the earlier 3, not 4. The normals (1, 0,
    // 0) and (0, 1, 0) do blend, and normalising makes both components the root of 0.5.
    EXPECT_FLOAT_EQ(lm.record[kLightRecordFlags], 3.0f);
    EXPECT_NEAR(lm.record[kLightRecordNormal], std::sqrt(0.5), 1e-6);
    // With differing record types the slots cannot be blended, so the earlier record is kept and
    // its normal stays at 1.
    lb.record[kLightRecordType] = 1;
    lm = interpolateHostLightSample(la, lb, 0.5);
    EXPECT_FLOAT_EQ(lm.record[kLightRecordNormal], 1.0f);

    HostInstanceSample ia{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, ib = ia;
    ib[3] = 10;
    // The matrices differ only in element 3, an offset of 10, so a quarter of the way is 2.5
    // whichever way the last argument selects.
    EXPECT_FLOAT_EQ(interpolateInstanceSample(ia, ib, 0.25, false)[3], 2.5f);
    EXPECT_FLOAT_EQ(interpolateInstanceSample(ia, ib, 0.25, true)[3], 2.5f);
}

// All parts share the transfer id and the range end, because parts that disagree on the range are
// refused. The single camera sample is default-made; the source name tells the tracks apart.
HostAnimationPart part(std::uint32_t index, std::uint32_t count, const std::string& source) {
    HostAnimationPart p;
    p.transferId = "t1";
    p.part = index;
    p.parts = count;
    p.host.end = 10;
    HostCameraTrack track;
    track.source = source;
    track.samples.resize(1);
    p.host.cameras.push_back(track);
    return p;
}

TEST(HostAnimationModel, SplitTransfersAssembleInAnyOrder) {
    HostAnimationAssembly assembly;
    EXPECT_FALSE(mergeHostAnimationParts(assembly, part(1, 2, "b")).has_value());
    HostAnimationPart first = part(0, 2, "a");
    // Only this part sets onDemand, and it arrives second, so the flag must survive the merge
    // whichever part carries it.
    first.host.onDemand = true;
    auto done = mergeHostAnimationParts(assembly, std::move(first));
    ASSERT_TRUE(done.has_value());
    ASSERT_EQ(done->cameras.size(), 2u);
    EXPECT_EQ(done->cameras[0].source, "a");
    EXPECT_TRUE(done->onDemand);
    EXPECT_TRUE(assembly.received.empty());

    EXPECT_FALSE(mergeHostAnimationParts(assembly, part(0, 2, "a")).has_value());
    try {
        // The refusal also has to drop the part 0 already stored. If it stayed, the part 1 sent
        // next would complete the transfer and return a value.
        mergeHostAnimationParts(assembly, part(0, 2, "a"));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Duplicate host animation part");
    }
    // The next part 1 starts a new assembly.
    EXPECT_FALSE(mergeHostAnimationParts(assembly, part(1, 2, "b")).has_value());

    HostAnimationPart other = part(0, 2, "a");
    other.host.fps = 24;
    try {
        mergeHostAnimationParts(assembly, std::move(other));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Host animation parts disagree on the range or camera");
    }
    // An empty transfer id shows that the disagreement, too, discarded the waiting part 1.
    EXPECT_TRUE(assembly.transferId.empty());
}

TEST(HostAnimationModel, CompletedTransfersAreCheckedAndBudgeted) {
    const struct {
        const char* second;
        const char* active;
        const char* message;
    } cases[] = {
        {"a", "", "Duplicate host animation camera track"},
        {"b", "c", "Host animation active camera has no track"},
    };
    for (const auto& c : cases) {
        HostAnimationAssembly assembly;
        HostAnimationPart p0 = part(0, 2, "a"), p1 = part(1, 2, c.second);
        p0.host.activeCamera = p1.host.activeCamera = c.active;
        // This merge stands outside the try block because it must succeed: "c" has no track yet,
        // but that can be judged only when all parts are in.
        mergeHostAnimationParts(assembly, std::move(p0));
        try {
            mergeHostAnimationParts(assembly, std::move(p1));
            FAIL() << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }

    // Parts that each fit the sample budget may not add up beyond it.
    HostAnimationAssembly assembly;
    HostAnimationPart big0 = part(0, 2, "a"), big1 = part(1, 2, "b");
    // Each part: one camera sample (11 values) and half the budget of channel values.
    big0.host.environment.push_back(HostChannelTrack{20, 0, std::vector<float>(kHostAnimationValueBudget / 2)});
    big1.host.environment.push_back(HostChannelTrack{21, 0, std::vector<float>(kHostAnimationValueBudget / 2)});
    mergeHostAnimationParts(assembly, std::move(big0));
    // The sum is two halves of the budget plus 2 * 11 camera values, so it exceeds the budget
    // although neither part does alone.
    EXPECT_THROW(mergeHostAnimationParts(assembly, std::move(big1)), std::runtime_error);
    EXPECT_TRUE(assembly.host.cameras.empty());
}

TEST(HostAnimationModel, NormalizeSortsByUtf16CodeUnits) {
    HostAnimation host;
    for (const char* s : {"b", "a", "ab", "\xEF\xBD\x81" /* U+FF41 */, "\xF0\x9F\x98\x80" /* U+1F600 */}) {
        HostCameraTrack t;
        t.source = s;
        host.cameras.push_back(t);
    }
    // Instances are ordered by their numeric id, so 2 must come before 9.
    host.instances = {instanceTrack(9), instanceTrack(2)};
    normalizeHostAnimation(host);
    std::vector<std::string> order;
    for (const auto& t : host.cameras) order.push_back(t.source);
    // A surrogate pair (D83D …) sorts before U+FF41 in UTF-16 order, unlike in UTF-8 byte order.
    EXPECT_EQ(order, (std::vector<std::string>{"a", "ab", "b", "\xF0\x9F\x98\x80", "\xEF\xBD\x81"}));
    EXPECT_EQ(host.instances[0].instance, 2u);

    host.lights = {lightTrack(4), lightTrack(4)};
    EXPECT_THROW(normalizeHostAnimation(host), std::runtime_error);
}

TEST(HostAnimationModel, GroupFlagsAndHeldHostCamera) {
    const auto sun = static_cast<std::size_t>(anim::ChannelGroup::sun);
    const auto camera = static_cast<std::size_t>(anim::ChannelGroup::camera);
    const auto lights = static_cast<std::size_t>(anim::ChannelGroup::lights);

    AnimationTimeline t;
    HostChannelTrack azimuth;
    azimuth.channel = anim::kSunAzimuth;
    azimuth.samples = {10.0f};
    t.host.environment.push_back(azimuth);
    EXPECT_TRUE(hostDrivenTimelineRows(t)[sun]);
    // The date-driven sun together with an hour key hands the sun row from the host to the
    // timeline, although the host's azimuth track is still there.
    t.sun.enabled = true;
    t.channels[anim::kSunHour].push_back({0.0, 12.0f});
    EXPECT_FALSE(hostDrivenTimelineRows(t)[sun]);
    LivePrecedenceState state = anim::resetLivePrecedence();
    EXPECT_TRUE(animatedTimelineRows(t, state)[sun]);

    HostCameraTrack track;
    track.source = "cam";
    track.samples.resize(1);
    t.host.cameras.push_back(track);
    t.host.activeCamera = "cam";
    EXPECT_TRUE(hostDrivenTimelineRows(t)[camera]);
    EXPECT_FALSE(animatedTimelineRows(t, state)[camera]);

    // Without shots the call returns true. Once the timeline has a shot it returns false, and the
    // state then holds a view marked as held back.
    EXPECT_TRUE(holdLiveHostCamera(t, CameraView{}, state));
    t.shots.push_back({});
    EXPECT_FALSE(holdLiveHostCamera(t, CameraView{}, state));
    EXPECT_TRUE(state.cameraHeld && state.hostCamera.has_value());
    EXPECT_FALSE(hostDrivenTimelineRows(t)[camera]);
    EXPECT_TRUE(animatedTimelineRows(t, state)[camera]);

    t.host.lights.push_back(lightTrack(7));
    EXPECT_TRUE(hostDrivenTimelineRows(t)[lights]);
    EXPECT_FALSE(animatedTimelineRows(t, state)[lights]);
    // One enabled key for light 7 is enough to make the lights row count as animated by the
    // timeline, even with a host track for the same light.
    t.findOrAddLightTrack(7, "").enabled.push_back({});
    EXPECT_TRUE(animatedTimelineRows(t, state)[lights]);
}

}  // namespace
