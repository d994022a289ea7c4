// The timeline at one time: camera precedence, keyed channels against shot lenses and the
// host, the date-and-time sun and its fade, orbit and eye-target camera keys, light tracks,
// and the sun's place checked against the solar function and an ephemeris.
#include "animation/timeline_sampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

#include "animation/channel_table.h"
#include "animation/shot_path.h"
#include "support/peer_tools.h"

namespace {

using anim::kSunAzimuth;
using anim::kSunDayOfYear;
using anim::kSunElevation;
using anim::kSunHour;
using anim::kSunIntensity;

// Channel indices, used alike for the timeline's key lists and for the sample's values and masks.
// They must follow the order of the channel table.
constexpr std::size_t kFStop = 41;
constexpr std::size_t kEnvironmentIntensity = 4, kEnvironmentRotation = 5;

ChannelKey key(double time, float value, anim::Interpolation i = anim::Interpolation::smooth) {
    return {time, value, static_cast<std::uint8_t>(i), false, false};
}

// Linear interpolation without easing makes the blend factor equal the fraction of time passed, so
// a sample at 0.5 between keys at 0 and 1 is an exact halfway blend. eyeKey relies on the same.
CameraKey orbitKey(double time, float azimuth, float distance) {
    CameraKey k;
    k.time = time;
    k.view.azimuth = azimuth;
    k.view.distance = distance;
    k.interpolation = static_cast<std::uint8_t>(anim::Interpolation::linear);
    return k;
}

CameraKey eyeKey(double time, std::array<float, 3> eye, std::array<float, 3> forward) {
    CameraKey k;
    k.time = time;
    k.view.isExplicit = true;
    k.view.eye = eye;
    k.view.forward = forward;
    // The distance fixes the target: it lies 10 units from the eye along forward, so an eye at the
    // origin looking along +y has its target at (0, 10, 0).
    k.view.distance = 10.0f;
    k.interpolation = static_cast<std::uint8_t>(anim::Interpolation::linear);
    return k;
}

CameraShot shot(float x, float fStop) {
    CameraShot s;
    s.view.isExplicit = true;
    s.view.eye = {x, 0.0f, 1.5f};
    s.view.distance = 10.0f;
    // The lens is present with a focus distance of 3.0, the value the f-stop case expects in
    // channel 40.
    s.lens = {true, 3.0f, fStop, 0.0f, 0.0f};
    return s;
}

// One active camera with a single sample, on a host range ending at frame 10. activeCamera has to
// match the track's source for the camera to be found.
HostAnimation hostWithCamera(float focusDistance) {
    HostAnimation h;
    h.end = 10;
    h.activeCamera = "cam";
    HostCameraTrack track;
    track.source = "cam";
    HostCameraSample sample;
    sample.eye = {4.0f, 5.0f, 6.0f};
    sample.focusDistance = focusDistance;
    track.samples.push_back(sample);
    h.cameras.push_back(track);
    return h;
}

// The hour at which the timeline's sun, on its default day, stands at the wanted elevation
// in the morning.
double hourAtElevation(const AnimationTimeline& t, double wanted) {
    // Bisection over the morning. It assumes the sun climbs from hour 0 to hour 12 and that the
    // wanted elevation is reached in between; otherwise the result just runs to one end of the
    // interval.
    double lo = 0.0, hi = 12.0;
    // Each pass halves the interval: if the sun at hour 6 is still too low, lo becomes 6 and the
    // next probe is 9. Eighty halvings of 12 hours go beyond double precision, so no tolerance is
    // needed.
    for (int i = 0; i < 80; ++i) {
        const double mid = 0.5 * (lo + hi);
        (anim::sunAtDayOfYear(t.sun, 172, mid).elevation < wanted ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// The timeline comes from a function, so each case builds its own. The check receives it along
// with the sample and can derive expected values from it.
struct SampleCase {
    const char* what;
    std::function<AnimationTimeline()> timeline;
    double time;
    std::function<void(const AnimationTimeline&, const TimelineSample&)> check;
};

}  // namespace

TEST(TimelineSampling, FollowsItsPrecedenceRules) {
    const std::vector<SampleCase> cases = {
        {"shots win over camera keys",
         [] {
             AnimationTimeline t;
             t.shots = {shot(1.0f, 11.0f), shot(5.0f, 11.0f)};
             // This key sits at the sampled time, so both sources could supply a camera and the
             // result shows which one takes precedence.
             t.cameraKeys = {orbitKey(0.0, 1.0f, 3.0f)};
             return t;
         },
         0.0,
         [](const AnimationTimeline& t, const TimelineSample& s) {
             EXPECT_TRUE(s.hasCamera);
             EXPECT_EQ(s.camera, anim::shotPathCamera(t, 0.0).view);
         }},
        {"no camera at all", [] { return AnimationTimeline{}; }, 1.0,
         [](const AnimationTimeline&, const TimelineSample& s) {
             EXPECT_FALSE(s.hasCamera);
             // With no camera the sample still holds a default view, so callers have to look at
             // hasCamera to tell it from a real one.
             EXPECT_EQ(s.camera, CameraView{});
             EXPECT_TRUE(s.setMask.none());
             EXPECT_EQ(s.values, anim::defaultChannelValues());
         }},
        {"a keyed f-stop wins over the shot lens",
         [] {
             AnimationTimeline t;
             t.shots = {shot(1.0f, 11.0f)};
             // The shot's lens says 11 and the key says 4 for the same channel. The lens still
             // supplies the focus distance, so precedence is settled per channel and not for the
             // lens as a whole.
             t.channels[kFStop] = {key(0.0, 4.0f)};
             return t;
         },
         0.0,
         [](const AnimationTimeline&, const TimelineSample& s) {
             EXPECT_EQ(s.values[kFStop], 4.0f);
             EXPECT_EQ(s.values[40], 3.0f);  // the unkeyed focus distance comes from the lens
             EXPECT_TRUE(s.setMask.test(40));
         }},
        {"only the hour keyed places the sun on the default day",
         [] {
             AnimationTimeline t;
             t.sun.enabled = true;
             t.channels[kSunHour] = {key(0.0, 12.0f)};
             // A keyed azimuth that the computed sun has to replace; 17 must not show up in the
             // sample.
             t.channels[kSunAzimuth] = {key(0.0, 17.0f)};
             return t;
         },
         0.0,
         [](const AnimationTimeline& t, const TimelineSample& s) {
             // Day 172 of 2026 is the 21st of June.
             const sky::SolarAngles p = sky::solarPosition(
                 {t.sun.latitude, t.sun.longitude, t.sun.timeZone, 2026, 6, 21, 12.0, t.sun.northOffset});
             EXPECT_TRUE(s.sunComputed);
             // Exact equality holds because noon is representable as a float, so the keyed hour
             // reaches the solar function unchanged.
             EXPECT_EQ(s.solarElevation, p.elevation);
             EXPECT_FLOAT_EQ(s.values[kSunAzimuth], static_cast<float>(p.sceneAzimuth));
             EXPECT_NE(s.values[kSunAzimuth], 17.0f);
             for (std::size_t c : {kSunIntensity, kSunAzimuth, kSunElevation, kSunHour}) EXPECT_TRUE(s.setMask.test(c)) << c;
             // The default day is used for the calculation but not reported as set, because
             // nothing keyed it.
             EXPECT_FALSE(s.setMask.test(kSunDayOfYear));
         }},
        {"sun off with the day keyed", [] {
             AnimationTimeline t;
             t.channels[kSunDayOfYear] = {key(0.0, 30.0f)};
             // The same azimuth key as in the case before, but with the sun disabled it has to
             // come through unchanged, and the keyed day must not start the calculation.
             t.channels[kSunAzimuth] = {key(0.0, 17.0f)};
             return t;
         },
         0.0,
         [](const AnimationTimeline&, const TimelineSample& s) {
             EXPECT_FALSE(s.sunComputed);
             EXPECT_EQ(s.values[kSunAzimuth], 17.0f);
             EXPECT_FALSE(s.setMask.test(kSunIntensity));
         }},
        {"orbit azimuths 3.0 and -3.0 pass through pi",
         [] {
             AnimationTimeline t;
             t.cameraKeys = {orbitKey(0.0, 3.0f, 10.0f), orbitKey(1.0, -3.0f, 10.0f)};
             return t;
         },
         0.5,
         [](const AnimationTimeline&, const TimelineSample& s) {
             // The short way from 3.0 to -3.0 is about 0.28 radians across pi, while a plain
             // average would give 0 and a cosine of 1. Testing the cosine accepts both pi and -pi.
             EXPECT_NEAR(std::cos(s.camera.azimuth), -1.0, 1e-6);
             EXPECT_FALSE(s.camera.isExplicit);
         }},
        {"orbit distance interpolates geometrically",
         [] {
             AnimationTimeline t;
             t.cameraKeys = {orbitKey(0.0, 0.0f, 1.0f), orbitKey(1.0, 0.0f, 100.0f)};
             return t;
         },
         0.5,
         [](const AnimationTimeline&, const TimelineSample& s) {
             // The halfway distance is the square root of 1 times 100, which is 10; a linear blend
             // would give 50.5.
             EXPECT_NEAR(s.camera.distance, 10.0f, 1e-4f);
             // The explicit description is filled: the eye stands that far from the focus.
             const float gap = std::hypot(s.camera.eye[0] - s.camera.focus[0], s.camera.eye[1] - s.camera.focus[1],
                                          s.camera.eye[2] - s.camera.focus[2]);
             EXPECT_NEAR(gap, 10.0f, 1e-3f);
         }},
        {"eye and target swapped give the earlier key's view",
         [] {
             AnimationTimeline t;
             t.cameraMode = 1;
             // The first key looks from (0, 0, 0) at (0, 10, 0) and the second the other way
             // round. Halfway, eye and target both land on (0, 5, 0), which leaves no viewing
             // direction, so the earlier key's view is expected.
             t.cameraKeys = {eyeKey(0.0, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}),
                             eyeKey(1.0, {0.0f, 10.0f, 0.0f}, {0.0f, -1.0f, 0.0f})};
             return t;
         },
         0.5,
         [](const AnimationTimeline& t, const TimelineSample& s) { EXPECT_EQ(s.camera, t.cameraKeys[0].view); }},
        {"eye-target keys move the eye", [] {
             AnimationTimeline t;
             t.cameraMode = 1;
             // The targets are (0, 10, 0) and (4, 10, 0). Halfway the eye is at (2, 0, 0) and the
             // target at (2, 10, 0), so the direction stays +y.
             t.cameraKeys = {eyeKey(0.0, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}),
                             eyeKey(1.0, {4.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f})};
             return t;
         },
         0.5,
         [](const AnimationTimeline&, const TimelineSample& s) {
             EXPECT_TRUE(s.camera.isExplicit);
             EXPECT_NEAR(s.camera.eye[0], 2.0f, 1e-5f);
             EXPECT_NEAR(s.camera.forward[1], 1.0f, 1e-6f);
         }},
        {"an enabled-only light track", [] {
             AnimationTimeline t;
             LightTrack& l = t.findOrAddLightTrack(7, "lamp");
             l.enabled = {key(0.0, 0.0f)};
             // Adding a track may move the existing ones, so the reference l must not be used
             // after this call. This track has no keys and therefore must not appear in the
             // sample.
             t.findOrAddLightTrack(9, "unkeyed");
             return t;
         },
         0.0,
         [](const AnimationTimeline&, const TimelineSample& s) {
             // Guards the index below. A failure returns from this lambda only, so the remaining
             // cases still run.
             ASSERT_EQ(s.lights.size(), 1u);
             // The key value 0.0 reads as disabled, and the multiplier stays at 1.0 because that
             // list has no keys.
             EXPECT_EQ(s.lights[0], (anim::TimelineLightValue{7, "lamp", false, true, 1.0f, false}));
         }},
        {"an environment track under an own key", [] {
             AnimationTimeline t;
             t.channels[kEnvironmentIntensity] = {key(0.0, 2.0f)};
             t.host.end = 10;
             // Intensity has both an own key and a host track, rotation only a host track, so one
             // sample shows both outcomes.
             t.host.environment = {{kEnvironmentIntensity, 0, {5.0f}, OutOfRange::inherited()},
                                   {kEnvironmentRotation, 0, {30.0f}, OutOfRange::inherited()}};
             return t;
         },
         0.0,
         [](const AnimationTimeline&, const TimelineSample& s) {
             EXPECT_EQ(s.values[kEnvironmentIntensity], 2.0f);
             EXPECT_FALSE(s.hostMask.test(kEnvironmentIntensity));
             EXPECT_EQ(s.values[kEnvironmentRotation], 30.0f);
             // A channel supplied by the host is marked in both masks, whereas an own key leaves
             // its hostMask bit clear.
             EXPECT_TRUE(s.hostMask.test(kEnvironmentRotation) && s.setMask.test(kEnvironmentRotation));
         }},
        {"a host focus distance of 0", [] {
             AnimationTimeline t;
             t.host = hostWithCamera(0.0f);
             return t;
         },
         0.0,
         [](const AnimationTimeline&, const TimelineSample& s) {
             EXPECT_TRUE(s.cameraFromHost);
             // A focus distance of 0 cannot serve as a viewing distance, so the view has 10 while
             // hostFocusDistance still reports the raw 0.
             EXPECT_EQ(s.camera.distance, 10.0f);
             EXPECT_EQ(s.hostFocusDistance, 0.0f);
             EXPECT_EQ(s.camera.eye, (std::array<float, 3>{4.0f, 5.0f, 6.0f}));
         }},
        {"a host focus distance of 500", [] {
             AnimationTimeline t;
             t.host = hostWithCamera(500.0f);
             return t;
         },
         0.0,
         [](const AnimationTimeline&, const TimelineSample& s) {
             // The view's distance is limited to 200, but the unclamped 500 is kept in
             // hostFocusDistance.
             EXPECT_EQ(s.camera.distance, 200.0f);
             EXPECT_EQ(s.hostFocusDistance, 500.0f);
         }},
        {"keys keep the host camera out", [] {
             AnimationTimeline t;
             t.host = hostWithCamera(5.0f);
             t.cameraKeys = {orbitKey(0.0, 1.0f, 3.0f)};
             return t;
         },
         0.0,
         [](const AnimationTimeline& t, const TimelineSample& s) {
             EXPECT_FALSE(s.cameraFromHost);
             EXPECT_EQ(s.camera, t.cameraKeys[0].view);
         }},
    };
    // Cases run in order under their own trace label, and a failed expectation does not stop the
    // ones after it.
    for (const SampleCase& c : cases) {
        SCOPED_TRACE(c.what);
        const AnimationTimeline t = c.timeline();
        c.check(t, anim::sample(t, c.time));
    }
}

// Host instance transforms blend along the rotation arc only when asked to (motion-blur keys).
TEST(TimelineSampling, PreciseTransformsKeepTheRotation) {
    AnimationTimeline t;
    t.host.end = 10;
    // Row-major 3 by 4 matrices: the identity at frame 0, then a quarter turn about z with a
    // translation of 4 along x at frame 1.
    t.host.instances = {{9, 0, {HostInstanceSample{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0},
                                HostInstanceSample{0, -1, 0, 4, 1, 0, 0, 0, 0, 0, 1, 0}},
                         OutOfRange::inherited()}};
    // Half a frame at 30 frames per second, which relies on the host's default rate being 30.
    const double half = 0.5 / 30.0;
    const auto column = [](const TimelineSample& s) {
        const auto& m = s.instances.at(0).worldFromObject;
        // Length of the first column, which a pure rotation keeps at 1. Blending the entries
        // linearly gives (0.5, 0.5, 0) with length 0.707, so the object would shrink in mid-turn.
        return std::hypot(m[0], m[4], m[8]);
    };
    EXPECT_NEAR(column(anim::sampleTimeline(t, half, true)), 1.0f, 1e-5f);
    EXPECT_NEAR(column(anim::sampleTimeline(t, half, false)), std::sqrt(0.5f), 1e-5f);
    // The translation is halfway between 0 and 4.
    EXPECT_EQ(anim::sample(t, half).instances.at(0).worldFromObject[3], 2.0f);
}

TEST(TimelineSampling, CameraAtFollowsOnlyTheShots) {
    AnimationTimeline t;
    t.cameraKeys = {orbitKey(0.0, 1.0f, 3.0f)};
    // The key would give sample() a camera, but cameraAt ignores it and returns the default view
    // because there are no shots.
    EXPECT_EQ(anim::cameraAt(t, 0.0), CameraView{});
}

// The sun fades in between 0.5° below and 3° above the horizon; a keyed intensity is what fades.
TEST(TimelineSampling, SunFadesNearTheHorizon) {
    AnimationTimeline t;
    t.sun.enabled = true;
    t.channels[kSunIntensity] = {key(0.0, 4.0f)};
    const struct {
        double elevation;
        // At 1.25 degrees the fade is at its middle, (1.25 + 0.5) / 3.5 = 0.5, so a keyed 4
        // becomes 2. The entries at -3 and 20 lie outside the ramp and must stay at its ends.
        float intensity;
    } cases[] = {{-0.5, 0.0f}, {-3.0, 0.0f}, {1.25, 2.0f}, {3.0, 4.0f}, {20.0, 4.0f}};
    for (const auto& c : cases) {
        t.channels[kSunHour] = {key(0.0, static_cast<float>(hourAtElevation(t, c.elevation)))};
        const TimelineSample s = anim::sample(t, 0.0);
        // Confirms that the hour found by bisection survived its conversion to float. If the
        // elevation were off, the intensity check below would say nothing about the fade.
        ASSERT_NEAR(s.solarElevation, c.elevation, 1e-3);
        EXPECT_NEAR(s.values[kSunIntensity], c.intensity, 0.005f) << c.elevation;
        EXPECT_EQ(s.sunAboveHorizon, c.elevation > 0) << c.elevation;
        // The elevation channel never drops below 1, even for a sun at -3 degrees; the true angle
        // is in solarElevation.
        EXPECT_GE(s.values[kSunElevation], 1.0f);
    }
}

// Keyed day-and-hour pairs at ten places: the sampled sun is the solar function's for that
// calendar date and the ephemeris's within a degree where the sun stands well up.
TEST(TimelineSampling, SunMatchesTheSolarFunctionAndTheEphemeris) {
    // The date is stored twice: dayOfYear keys the timeline, while month and day feed the solar
    // query. The two must agree for the given year: day 60 is 29 February in 2024 (31 + 29) but
    // would be 1 March in a common year.
    struct Place {
        const char* what;
        double latitude, longitude, timeZone, northOffset;
        int year, dayOfYear, month, day;
        double hour;
    };
    // Tromso has to remain last, because the polar-night checks below read samples.back().
    const Place places[] = {
        {"Saigon midsummer", 10.7769, 106.7009, 7, 0, 2026, 172, 6, 21, 10.5},
        {"Sydney winter", -33.87, 151.21, 10, 0, 2025, 182, 7, 1, 13.25},
        {"Reykjavik spring", 64.15, -21.94, 0, 15, 2026, 100, 4, 10, 14.0},
        {"Samoa across the date line", -13.83, -171.76, 13, 0, 2026, 1, 1, 1, 11.0},
        {"Kiritimati", 1.87, -157.4, 14, 0, 2026, 300, 10, 27, 9.5},
        {"Honolulu", 21.31, -157.86, -10, -40, 2027, 45, 2, 14, 15.75},
        {"Paris on a leap day", 48.85, 2.35, 1, 0, 2024, 60, 2, 29, 12.5},
        {"Paris the day after", 48.85, 2.35, 1, 0, 2024, 61, 3, 1, 12.5},
        {"Ushuaia summer", -54.8, -68.3, -3, 90, 2026, 355, 12, 21, 17.0},
        {"Tromso polar night", 69.65, 18.96, 1, 0, 2026, 355, 12, 21, 12.0},
    };
    std::ostringstream input;
    // Seventeen significant digits carry a double through text unchanged, so the ephemeris gets
    // the same inputs.
    input.precision(17);
    std::vector<TimelineSample> samples;
    for (const Place& p : places) {
        AnimationTimeline t;
        t.sun = {true, p.latitude, p.longitude, p.timeZone, p.northOffset, p.year, 1.0f};
        t.channels[kSunDayOfYear] = {key(0.0, static_cast<float>(p.dayOfYear))};
        // The hours are multiples of a quarter, which float holds exactly, so the key adds no
        // rounding of its own.
        t.channels[kSunHour] = {key(0.0, static_cast<float>(p.hour))};
        const TimelineSample s = anim::sample(t, 0.0);
        sky::SolarQuery q{p.latitude, p.longitude, p.timeZone, p.year, p.month, p.day, p.hour, p.northOffset};
        const sky::SolarAngles expected = sky::solarPosition(q);
        EXPECT_NEAR(s.solarElevation, expected.elevation, 0.02) << p.what;
        // The compass azimuth is independent of northOffset, which affects only the scene azimuth
        // checked next. That is why the offset is not sent to the ephemeris.
        EXPECT_NEAR(s.solarCompassAzimuth, expected.azimuth, 0.02) << p.what;
        EXPECT_NEAR(s.values[kSunAzimuth], expected.sceneAzimuth, 0.02) << p.what;
        samples.push_back(s);
        input << p.latitude << ' ' << p.longitude << ' ' << p.timeZone << ' ' << p.year << ' ' << p.month << ' '
              << p.day << ' ' << p.hour << '\n';
    }
    EXPECT_FALSE(samples.back().sunAboveHorizon);  // no sun at noon in the polar night
    EXPECT_EQ(samples.back().values[kSunIntensity], 0.0f);

    const std::string python = peers::pythonWithModule("ephem");
    // A missing ephemeris module fails the test instead of skipping it, so the comparison cannot
    // silently drop out.
    ASSERT_FALSE(python.empty()) << "python3-ephem is not installed (scripts/install.sh installs it)";
    const test_support::ProcessResult r = peers::ephemSunPositions(python, input.str());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream out(r.out);
    int compared = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        double azimuth = 0, elevation = 0;
        // The output holds one azimuth and elevation pair per place, in input order, which keeps
        // index i valid for samples and places alike.
        ASSERT_TRUE(out >> azimuth >> elevation);
        // Low suns are skipped only after their pair has been read; skipping earlier would shift
        // the later pairs onto the wrong places.
        if (elevation < 5.0) continue;
        ++compared;
        EXPECT_NEAR(samples[i].solarElevation, elevation, 1.0) << places[i].what;
        // The remainder wraps the difference into -180 to 180, so 359.8 against 0.2 counts as 0.4
        // degrees and not 359.6.
        EXPECT_LT(std::fabs(std::remainder(samples[i].solarCompassAzimuth - azimuth, 360.0)), 1.0) << places[i].what;
    }
    // At least seven of the ten places must really have been compared, or the skip above could
    // empty the test unnoticed.
    EXPECT_GE(compared, 7);
}
