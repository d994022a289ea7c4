// The camera flow: speed curves, roll, fixed-position turns, evening out, errors, key poses,
// the path length against NumPy, and progress that never goes back.
#include "animation/camera_flow.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>
#include <iomanip>
#include <random>
#include <stdexcept>

#include "support/peer_tools.h"

namespace {

using anim::CameraFlowEasing;
using anim::CameraFlowKey;
using anim::CameraFlowSettings;
using anim::Vec3;

// Forward need not have unit length; several tests pass unnormalised vectors. By default the
// camera is upright with a 45 degree field of view.
CameraFlowKey key(Vec3 position, Vec3 forward, double fieldOfView = 45.0, Vec3 up = {0, 0, 1}) {
    CameraFlowKey k;
    k.position = position;
    k.forward = forward;
    k.up = up;
    k.fieldOfView = fieldOfView;
    return k;
}

// Sets the easing and the evening-out amount, from 0 for none to 1 for full; the other fields keep
// their defaults.
CameraFlowSettings settings(CameraFlowEasing easing, double equalize = 0.0) {
    CameraFlowSettings s;
    s.easing = easing;
    s.equalize = equalize;
    return s;
}

// Up of a camera looking along +Y rolled by `degrees`.
Vec3 rolledUp(double degrees) {
    // Zero degrees gives +Z and 90 degrees gives -X, both at right angles to the +Y view
    // direction.
    const double r = degrees * std::numbers::pi / 180.0;
    return {-std::sin(r), 0.0, std::cos(r)};
}

double distance(const Vec3& a, const Vec3& b) {
    return std::sqrt(anim::dot3({a[0] - b[0], a[1] - b[1], a[2] - b[2]}, {a[0] - b[0], a[1] - b[1], a[2] - b[2]}));
}

// Visual change between two samples, the measure the evening-out balances.
double change(const anim::CameraFlowSample& a, const anim::CameraFlowSample& b) {
    // Rounding can push the dot product of two unit vectors just past 1, where acos would return
    // NaN.
    const double turn = std::acos(std::clamp(anim::dot3(a.forward, b.forward), -1.0, 1.0));
    // Travel is divided by the viewing distance so that it adds to the turn as an angle. Moving 1
    // unit at distance 10 counts as 0.1 radian, about 5.7 degrees. Progress adds a small share of
    // its own.
    return 57.29577951308232 * (turn + distance(a.position, b.position) / a.distance) +
           0.3 * std::fabs(b.progress - a.progress);
}

}  // namespace

TEST(CameraFlow, TwoKeyEaseReachesTheEndAndCruises) {
    const auto flow = anim::buildCameraFlow({key({0, 0, 0}, {0, 1, 0}), key({10, 0, 0}, {0, 1, 0})}, {2.0, 12.0},
                                            settings(CameraFlowEasing::ends));
    // Exact equality is intended: eased time must meet both key times, or the flow would stop
    // short of its last key.
    EXPECT_EQ(flow.easeTime(12.0), 12.0);
    EXPECT_EQ(flow.easeTime(2.0), 2.0);
    const double h = 1e-4;
    // Central differences measure the speed of eased time. The slow ends lose ground, so the
    // middle has to run at 1.25 to cover the same ten seconds.
    for (double t : {5.0, 7.0, 9.0})
        EXPECT_NEAR((flow.easeTime(t + h) - flow.easeTime(t - h)) / (2 * h), 1.0 / 0.8, 1e-6) << t;
    // At rest at both ends.
    EXPECT_NEAR((flow.easeTime(2.0 + h) - flow.easeTime(2.0)) / h, 0.0, 1e-6);
}

TEST(CameraFlow, RollTakesTheShortWayThroughHalfATurn) {
    // Blending the plain numbers 170 and -170 would pass through 0 and swing the camera 340
    // degrees. The short way is 20 degrees through 180, so halfway the up vector points straight
    // down.
    const auto flow = anim::buildCameraFlow(
        {key({0, 0, 0}, {0, 1, 0}, 45, rolledUp(170)), key({1, 0, 0}, {0, 1, 0}, 45, rolledUp(-170))}, {0.0, 1.0},
        settings(CameraFlowEasing::none));
    const auto mid = flow.sample(0.5);
    EXPECT_NEAR(mid.up[2], -1.0, 1e-9);  // rolled 180°, not 0°
    EXPECT_NEAR(flow.sample(0.0).up[0], rolledUp(170)[0], 1e-9);
}

TEST(CameraFlow, SharedPositionStillTurnsZoomsAndRolls) {
    const Vec3 p{3, -2, 1};
    const auto flow = anim::buildCameraFlow(
        {key(p, {0, 1, 0}, 30), key(p, {1, 0, 0}, 60, {0, 0.3, 1}), key(p, {0, -1, 0.2}, 90, rolledUp(40))},
        {0.0, 1.0, 2.5}, settings(CameraFlowEasing::ends));
    // With no path length, progress cannot be a share of the distance travelled. It is spread
    // evenly over the keys instead: 0, 50, 100, although the times are 0, 1 and 2.5.
    EXPECT_EQ(flow.totalLength(), 0.0);
    EXPECT_EQ(flow.keyProgress(), (std::vector<double>{0.0, 50.0, 100.0}));
    // Steps of 0.125 are exact in binary, so the loop also hits the last key time. The position
    // must match exactly, with no drift from interpolation.
    for (double t = 0.0; t <= 2.5; t += 0.125) EXPECT_EQ(flow.sample(t).position, p) << t;
    const auto a = flow.sample(0.0), b = flow.sample(1.0), c = flow.sample(2.5);
    EXPECT_NEAR(b.forward[0], 1.0, 1e-9);
    EXPECT_NEAR(c.fieldOfView, 90.0, 1e-9);
    EXPECT_NEAR(a.fieldOfView, 30.0, 1e-9);
    // The up vector (0, 0.3, 1) is already at right angles to the +X view, so its normalised y is
    // about 0.29.
    EXPECT_GT(std::fabs(b.up[1]), 0.1);  // the middle key's roll
}

TEST(CameraFlow, EvenOutBuildsTablesOnlyWhenAskedAndEvensTheChange) {
    // Two moves of equal length; the second also turns a quarter.
    const std::vector<CameraFlowKey> keys = {key({0, 0, 0}, {0, 1, 0}), key({1, 0, 0}, {0, 1, 0}),
                                             key({2, 0, 0}, {1, 0, 0})};
    const std::vector<double> times{0.0, 1.0, 2.0};
    const auto plain = anim::buildCameraFlow(keys, times, settings(CameraFlowEasing::none, 0.0));
    const auto even = anim::buildCameraFlow(keys, times, settings(CameraFlowEasing::none, 1.0));
    EXPECT_FALSE(plain.hasEqualization());
    EXPECT_TRUE(even.hasEqualization());
    // Without evening out or easing, equal lengths in equal times put the middle key at half the
    // progress.
    EXPECT_NEAR(plain.sample(1.0).progress, 50.0, 1e-9);
    // Evened fully, the camera spends more time where the view turns: it passes the middle key early,
    // and both halves of the time see about the same change.
    EXPECT_GT(even.sample(1.0).progress, 60.0);
    double first = 0.0, second = 0.0;
    // Each half covers 100 steps of 0.01 seconds, and their summed changes may differ by 15
    // percent.
    for (int k = 0; k < 200; ++k) {
        const double c = change(even.sample(k / 100.0), even.sample((k + 1) / 100.0));
        (k < 100 ? first : second) += c;
    }
    EXPECT_NEAR(first / second, 1.0, 0.15);
    // Evening out shifts time between the keys but leaves the first and last positions in place.
    EXPECT_EQ(even.sample(0.0).position, plain.sample(0.0).position);
    EXPECT_NEAR(distance(even.sample(2.0).position, {2, 0, 0}), 0.0, 1e-9);
}

TEST(CameraFlow, RefusesBadInputWithOneSentence) {
    struct Case {
        std::vector<CameraFlowKey> keys;
        std::vector<double> times;
        const char* message;
    };
    // Each bad key is this one with a single field spoiled, so a refusal can only come from that
    // field.
    const CameraFlowKey good = key({0, 0, 0}, {0, 1, 0});
    CameraFlowKey far = good;
    far.position[1] = std::numeric_limits<double>::infinity();
    CameraFlowKey blind = good;
    blind.fieldOfView = std::nan("");
    // Empty lists match in size but are still refused. Times 1e-10 apart do not count as
    // increasing, and a NaN time is refused even for a single key.
    const std::vector<Case> cases = {
        {{}, {}, "Camera flow needs one time per shot"},
        {{good, good}, {0.0}, "Camera flow needs one time per shot"},
        {{good, good}, {1.0, 1.0 + 1e-10}, "Camera flow shot times must increase"},
        {{good}, {std::nan("")}, "Camera flow shot times must increase"},
        {{good, far}, {0.0, 1.0}, "Camera flow shot is not finite"},
        {{blind, good}, {0.0, 1.0}, "Camera flow shot is not finite"},
    };
    for (const Case& c : cases) {
        try {
            anim::buildCameraFlow(c.keys, c.times, CameraFlowSettings{});
            // Reached only when nothing was thrown; another exception type escapes the handler and
            // fails the test by itself.
            ADD_FAILURE() << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(CameraFlow, KeyTimesGiveTheKeysAndTheLengthMatchesNumpy) {
    // The third and fourth keys are 0.0000001 apart, which drives the path through its handling of
    // nearly equal positions while the view still turns and zooms.
    std::vector<CameraFlowKey> keys = {key({0, 0, 0}, {0, 1, 0}, 40), key({4, 1, 0.5}, {1, 1, -0.2}, 55, {0.1, 0, 1}),
                                       key({5, 5, 0}, {-1, 0.5, 0}, 30), key({5, 5.0000001, 0}, {0, -1, 0}, 70),
                                       key({-2, 8, 3}, {0.2, 1, 0.3}, 50)};
    const std::vector<double> times{1.0, 2.5, 3.0, 4.0, 6.5};
    // Easing may change the speed between keys, but each key must still be met at its own time.
    for (auto easing : {CameraFlowEasing::none, CameraFlowEasing::ends, CameraFlowEasing::everyKey}) {
        const auto flow = anim::buildCameraFlow(keys, times, settings(easing));
        for (std::size_t i = 0; i < keys.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "easing " << int(easing) << " key " << i);
            const auto s = flow.sample(times[i]);
            Vec3 f = keys[i].forward;
            // Samples carry a unit forward, so the key's raw vector is normalised before
            // comparing.
            anim::normalize3(f);
            EXPECT_NEAR(distance(s.position, keys[i].position), 0.0, 1e-9);
            EXPECT_NEAR(distance(s.forward, f), 0.0, 1e-9);
            EXPECT_NEAR(s.fieldOfView, keys[i].fieldOfView, 1e-9);
        }
    }

    // The same centripetal Hermite segments summed over 10,000 steps each by NumPy.
    nlohmann::json points;
    for (const auto& k : keys) points.push_back(k.position);
    // The points travel as a JSON argument. Segments shorter than 0.000001 get the fixed step
    // 0.001, which avoids dividing by nearly zero. The script prints the total with repr, which
    // keeps full double precision for stod.
    const double numpyLength = std::stod(peers::python(R"PY(
import json, sys
import numpy as np
P = np.array(json.loads(sys.argv[1]), float)
n = len(P)
h = np.zeros(n)
for i in range(1, n):
    d = np.linalg.norm(P[i] - P[i - 1])
    h[i] = np.sqrt(d) if d > 1e-6 else 0.001
T = np.zeros_like(P)
T[0] = (P[1] - P[0]) / h[1]
T[-1] = (P[-1] - P[-2]) / h[-1]
for i in range(1, n - 1):
    T[i] = ((P[i + 1] - P[i]) * h[i] / h[i + 1] + (P[i] - P[i - 1]) * h[i + 1] / h[i]) / (h[i] + h[i + 1])
s = np.linspace(0.0, 1.0, 10001)[:, None]
total = 0.0
for k in range(n - 1):
    c = (P[k] * (2*s**3 - 3*s**2 + 1) + h[k+1] * T[k] * (s**3 - 2*s**2 + s)
         + P[k+1] * (3*s**2 - 2*s**3) + h[k+1] * T[k+1] * (s**3 - s**2))
    total += np.linalg.norm(np.diff(c, axis=0), axis=1).sum()
print(repr(float(total)))
)PY", {points.dump()}));
    const auto flow = anim::buildCameraFlow(keys, times, settings(CameraFlowEasing::none));
    // Both sides approximate the curve length, so the tolerance is 0.1 percent of it.
    EXPECT_NEAR(flow.totalLength(), numpyLength, 0.001 * numpyLength);
}

TEST(CameraFlow, ProgressNeverGoesBack) {
    // The fixed seed repeats the same runs with a given standard library, so the run and step in a
    // failure message can be reproduced.
    std::mt19937 random(104);
    std::uniform_real_distribution<double> coordinate(-20.0, 20.0), unit(0.0, 1.0);
    for (int run = 0; run < 40; ++run) {
        // Gives 2 to 7 keys.
        const std::size_t n = 2 + random() % 6;
        std::vector<CameraFlowKey> keys;
        std::vector<double> times;
        double t = coordinate(random);
        for (std::size_t i = 0; i < n; ++i) {
            // Some keys repeat the previous position.
            const Vec3 p = i > 0 && unit(random) < 0.2 ? keys.back().position
                                                       : Vec3{coordinate(random), coordinate(random), coordinate(random)};
            keys.push_back(key(p, {coordinate(random), coordinate(random), coordinate(random)}, 10 + 100 * unit(random)));
            times.push_back(t);
            // The gap is at least 0.01 seconds, which keeps the times increasing. After the loop t
            // lies one gap beyond the last key.
            t += 0.01 + 3.0 * unit(random);
        }
        // The cast covers the three easing modes, and about half of the runs skip evening out.
        CameraFlowSettings s = settings(static_cast<CameraFlowEasing>(random() % 3), unit(random) < 0.5 ? 0.0 : unit(random));
        s.easeStart = unit(random) < 0.7;
        s.easeEnd = unit(random) < 0.7;
        const auto flow = anim::buildCameraFlow(keys, times, s);
        double previous = -1.0;
        // The sweep starts before the first key and, since t is past the last one, runs well
        // beyond the end. Progress has to hold there too.
        for (int k = -10; k <= 1010; ++k) {
            const double progress = flow.sample(times.front() + (t - times.front()) * k / 1000.0).progress;
            // Rounding of the cubic may wobble by an ulp where two keys share a position.
            ASSERT_GE(progress, previous - 1e-9) << std::setprecision(17) << "run " << run << " step " << k;
            // Keeping the highest value so far stops tiny drops, each within the tolerance, from
            // adding up to a real step back.
            previous = std::max(previous, progress);
        }
        // Progress must also arrive at the full 100, which a flow stuck at one value would fail.
        EXPECT_DOUBLE_EQ(previous, 100.0);
    }
}
