// Processing a live camera capture into a camera path: refusals, cleaning, still-time trim,
// smoothing, even pace and sign flips of orientations.
#include "animation/flight_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

using anim::FlightOptions;
using anim::FlightSample;

// Sets time and position and leaves the other members at their defaults; the height is the same
// for all samples, so movement is in x and y alone.
FlightSample at(double t, double x, double y = 0.0) {
    FlightSample s;
    s.time = t;
    s.position = {x, y, 1.5};
    return s;
}

// A walk along x, `seconds` long at 100 samples per second; position(t) gives the x.
template <class F>
std::vector<FlightSample> walk(double seconds, F position) {
    std::vector<FlightSample> out;
    // Both ends are included, so 2 s give 201 samples. Rounding keeps the last one when seconds *
    // 100 falls just below a whole number, and dividing i by 100 avoids the drift of adding up
    // 0.01.
    for (int i = 0; i <= static_cast<int>(std::lround(seconds * 100)); ++i) out.push_back(at(i / 100.0, position(i / 100.0)));
    return out;
}

// Returns the message of the refusal, or an empty string if the recording was accepted. Another
// exception type is not caught and fails the test that called.
std::string refusal(std::vector<FlightSample> samples, FlightOptions o) {
    try {
        anim::flightRecordingToPath(std::move(samples), o);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

TEST(FlightPath, RefusesBadRatesAndTooFewSamples) {
    const auto ramp = walk(2.0, [](double t) { return t; });
    std::vector<FlightSample> burst;  // each sample under 0.1 ms after the one before
    // The 50 samples span 2.45 ms in total, yet the expected refusal says fewer than two remain:
    // closeness is judged along the chain of neighbours, not from the first sample.
    for (int i = 0; i < 50; ++i) burst.push_back(at(i * 0.00005, i));
    const std::string rate = "Recording frame rate must be 1..240";
    struct Case {
        double fps;
        std::vector<FlightSample> samples;
        std::string expected;
    };
    // Both limits of the rate are allowed. NaN needs its own case because it compares false with
    // either limit, so a test for "below 1 or above 240" would let it pass. The last recording
    // lasts 0.01 s, less than one frame of 1/30 s.
    const Case cases[] = {
        {1.0, ramp, ""},
        {240.0, ramp, ""},
        {0.5, ramp, rate},
        {241.0, ramp, rate},
        {std::numeric_limits<double>::quiet_NaN(), ramp, rate},
        {30.0, burst, "The recording has fewer than two camera samples"},
        {30.0, {at(0, 0), at(0.01, 1)}, "The recording is shorter than one frame"},
    };
    for (const Case& c : cases) {
        FlightOptions o;
        o.fps = c.fps;
        o.trimIdle = false;
        EXPECT_EQ(refusal(c.samples, o), c.expected) << c.fps;
    }
}

TEST(FlightPath, OrdersSamplesLaterDeliveredWinsAndDropsBrokenOnes) {
    FlightOptions o;
    o.smoothing = 0.0;
    o.trimIdle = false;
    const auto ordered = walk(1.0, [](double t) { return 2.0 * t; });
    auto shuffled = ordered;
    std::reverse(shuffled.begin(), shuffled.end());
    // The reversed list forces a sort by time, and that sort has to remember delivery order for
    // samples of equal time, or the 99 could lose to the earlier sample.
    shuffled.push_back(at(0.5, 99.0));  // same time as a sample before it: this one wins
    shuffled.push_back(at(0.7, std::numeric_limits<double>::infinity()));
    const auto a = anim::flightRecordingToPath(ordered, o);
    const auto b = anim::flightRecordingToPath(shuffled, o);
    ASSERT_EQ(a.samples.size(), 31u);
    ASSERT_EQ(b.samples.size(), 31u);
    // 103 samples went in; the duplicate at 0.5 s and the infinite one at 0.7 s leave 101. The
    // broken sample must go before duplicates are settled, or it would replace the good one at 0.7
    // s.
    EXPECT_EQ(b.rawSampleCount, ordered.size());
    // One second at 30 frames per second gives 31 frames, and frame 15 falls exactly on 0.5 s, so
    // the value comes through unblended.
    EXPECT_DOUBLE_EQ(b.samples[15].position[0], 99.0);
    EXPECT_NEAR(a.samples[15].position[0], 1.0, 1e-9);
    EXPECT_NEAR(a.samples[30].position[0], 2.0, 1e-9);
    EXPECT_EQ(a.samples[0].time, 0.0);
    EXPECT_NEAR(a.duration, 1.0, 1e-12);
}

TEST(FlightPath, TrimsStillEndsKeepingATenthOfASecond) {
    FlightOptions o;
    o.smoothing = 0.0;
    // Still, one short move from 2 s to 2.5 s, still again until 5 s.
    const auto moving = anim::flightRecordingToPath(
        walk(5.0, [](double t) { return std::clamp(t - 2.0, 0.0, 0.5); }), o);
    // trimmedStart and trimmedEnd are lengths cut off, not times. Motion runs from 2.0 to 2.5 s,
    // so 1.9 to 2.6 s is kept: 1.9 s go at the start, 5.0 - 2.6 = 2.4 s at the end, and 0.7 s
    // remain.
    EXPECT_NEAR(moving.trimmedStart, 1.9, 1e-9);
    EXPECT_NEAR(moving.trimmedEnd, 2.4, 1e-9);
    EXPECT_NEAR(moving.duration, 0.7, 1e-9);
    // A move right at the start never trims before the recording.
    const auto early = anim::flightRecordingToPath(walk(3.0, [](double t) { return std::min(t, 0.5); }), o);
    EXPECT_EQ(early.trimmedStart, 0.0);
    EXPECT_NEAR(early.trimmedEnd, 2.4, 1e-9);
    const auto still = anim::flightRecordingToPath(walk(3.0, [](double) { return 4.0; }), o);
    // With no motion to trim around, the whole recording is kept.
    EXPECT_EQ(still.trimmedStart, 0.0);
    EXPECT_EQ(still.trimmedEnd, 0.0);
    EXPECT_NEAR(still.duration, 3.0, 1e-9);
}

TEST(FlightPath, SmoothingUpToOneFrameAt240ChangesNothingAndWiderRemovesJitter) {
    const auto jittery = walk(4.0, [](double t) { return t + 0.01 * std::sin(900.0 * t); });
    FlightOptions o;
    o.trimIdle = false;
    o.smoothing = 0.0;
    const auto none = anim::flightRecordingToPath(jittery, o);
    o.smoothing = 1.0 / 240.0;
    const auto tiny = anim::flightRecordingToPath(jittery, o);
    ASSERT_EQ(none.samples.size(), tiny.samples.size());
    // Exact equality, not a tolerance: a width of 1/240 s has to leave the positions untouched.
    for (std::size_t i = 0; i < none.samples.size(); ++i) EXPECT_EQ(none.samples[i].position, tiny.samples[i].position);
    o.smoothing = 0.25;
    const auto smooth = anim::flightRecordingToPath(jittery, o);
    EXPECT_LT(smooth.smoothStats.maxStepChange, 0.1 * smooth.rawStats.maxStepChange);
    // The walk advances one unit per second, so the mean step at 30 frames per second stays 1/30;
    // smoothing may remove the jitter but not shorten the path.
    EXPECT_NEAR(smooth.smoothStats.meanStep, 1.0 / 30.0, 1e-3);
}

TEST(FlightPath, EvenSpeedSpacesFramesEvenlyOutsideTheEasedEnds) {
    // Slow for two seconds, then five times as fast.
    const auto uneven = walk(4.0, [](double t) { return t < 2.0 ? 0.2 * t : 0.4 + (t - 2.0); });
    FlightOptions o;
    o.trimIdle = false;
    o.smoothing = 0.0;
    o.evenSpeed = true;
    const auto p = anim::flightRecordingToPath(uneven, o);
    const double total = 2.4;
    // The weight rises from 0 to 1 at one end and falls at the other. Each ramp covers half the
    // distance of full pace, so the two together cost one easeSeconds.
    const double pace = total / (p.duration - o.easeSeconds);  // area of the eased weight
    const std::size_t ease = static_cast<std::size_t>(std::ceil(o.easeSeconds * o.fps));
    // The limit is written as a sum because the sizes are unsigned and a subtraction could wrap on
    // a short path.
    for (std::size_t i = ease + 1; i + ease + 1 < p.samples.size(); ++i) {
        const double step = p.samples[i + 1].position[0] - p.samples[i].position[0];
        EXPECT_NEAR(step, pace / o.fps, 0.01 * pace / o.fps) << i;
    }
    EXPECT_NEAR(p.samples.back().position[0], total, 1e-9);
    EXPECT_LT(p.samples[1].position[0] - p.samples[0].position[0], 0.1 * pace / o.fps);
}

TEST(FlightPath, SignFlippedOrientationsDoNotSpin) {
    const anim::Quat q = anim::quatFromFrame({1.0, 2.0, -0.3}, {0.0, 0.0, 1.0});
    // Same orientation as q with the opposite sign. Blending from one to the other without
    // aligning signs first would swing the view between keys, although it is right at the keys
    // themselves.
    const anim::Quat minus{-q.w, -q.x, -q.y, -q.z};
    std::vector<FlightSample> samples;
    std::vector<anim::FlightPose> poses;
    for (int i = 0; i < 6; ++i) {
        samples.push_back(at(i * 0.1, i));
        poses.push_back({samples.back().position, i % 2 ? minus : q, 0.5});
    }
    const auto frame = anim::quatToFrame(q).first;
    for (const anim::FlightPose& p : anim::resampleFlightPoses(samples, poses, 0.0, 0.5, 120.0)) {
        const auto f = anim::flightPoseToSample(p, 0.0).forward;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(f[c], frame[c], 1e-9);
    }
}

TEST(FlightPath, GaussianPassesAStraightRampUnchangedEndsIncluded) {
    std::vector<double> ramp(300);
    // The ends are the hard part: a kernel merely cut off there and rescaled would average values
    // from one side and pull the first and last points inward.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = 3.0 - 0.7 * static_cast<double>(i);
    for (double sigma : {0.6, 4.0, 30.0}) {
        auto v = ramp;
        anim::gaussianSmooth(v, sigma);
        for (std::size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(v[i], ramp[i], 1e-9) << sigma << " " << i;
    }
    std::vector<double> bump(9, 0.0);
    bump[4] = 1.0;
    anim::gaussianSmooth(bump, 0.5);  // at most 0.5: unchanged
    EXPECT_EQ(bump[4], 1.0);
    // The kernel reaches three samples to each side: 1 + 2 · (0.60653 + 0.13534 + 0.01111) =
    // 2.50595, and 1 / 2.50595 = 0.39905. From index 4 of 9 it does not touch the ends.
    anim::gaussianSmooth(bump, 1.0);
    EXPECT_NEAR(bump[4], 0.3990503, 1e-6);  // exp(0) over the truncated kernel's sum
}

}  // namespace
