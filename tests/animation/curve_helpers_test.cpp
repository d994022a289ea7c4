// Curve and rotation helpers against SciPy: shape-preserving slopes, rotations of camera
// frames and spherical interpolation.
#include "animation/curve_helpers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>

#include "support/peer_tools.h"

namespace {

using anim::Quat;
using anim::Vec3;

// Reads one JSON request from argv[1] and answers with SciPy's values.
constexpr const char* kScipy = R"PY(
import json, sys
import numpy as np
from scipy.interpolate import PchipInterpolator
from scipy.spatial.transform import Rotation, Slerp

req = json.loads(sys.argv[1])
out = {}
out["slopes"] = [PchipInterpolator(c["t"], c["v"]).derivative()(c["t"]).tolist() for c in req["slopes"]]

def frame(forward, up):
    f = np.array(forward, float)
    n = np.linalg.norm(f)
    f = f / n if n > 1e-12 else np.array([0.0, 1.0, 0.0])
    r = np.cross(f, up)
    if np.linalg.norm(r) <= 1e-12:
        r = np.cross(f, [0.0, 0.0, 1.0])
    if np.linalg.norm(r) <= 1e-12:
        r = np.array([1.0, 0.0, 0.0])
    r = r / np.linalg.norm(r)
    u = np.cross(r, f)
    return Rotation.from_matrix(np.column_stack([r, u, -f])).as_matrix().tolist()
out["frames"] = [frame(c["forward"], c["up"]) for c in req["frames"]]

def slerp(c):
    a, b = (np.array([q[1], q[2], q[3], q[0]]) for q in (c["a"], c["b"]))
    return Slerp([0.0, 1.0], Rotation.from_quat([a, b]))(c["t"]).as_matrix().tolist()
out["slerps"] = [slerp(c) for c in req["slerps"]]
print(json.dumps(out))
)PY";

using Matrix = std::array<Vec3, 3>;  // rows

// The images of the three unit axes are the columns of the rotation matrix, so the image of axis c
// fills m[0][c] to m[2][c]. Comparing matrices instead of quaternions makes the check blind to
// sign, since q and -q give the same matrix.
Matrix matrixOf(const Quat& q) {
    Matrix m{};
    for (int c = 0; c < 3; ++c) {
        Vec3 axis{0.0, 0.0, 0.0};
        axis[c] = 1.0;
        const Vec3 column = anim::rotateByQuat(q, axis);
        for (int r = 0; r < 3; ++r) m[r][c] = column[r];
    }
    return m;
}

// Both sides hold rows first, as_matrix().tolist() included. An absolute tolerance will do because
// the entries of a rotation matrix lie between -1 and 1.
void expectMatrix(const Matrix& ours, const nlohmann::json& theirs, double tolerance) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(ours[r][c], theirs[r][c].get<double>(), tolerance) << r << "," << c;
}

// Scalar first, from half the angle: a turn of 2.0 rad has w = cos(1) ≈ 0.5403. Callers may pass
// an axis such as {1, 1, 0}; if it were not scaled to length one, the quaternion would not be a
// unit one.
Quat axisAngle(Vec3 axis, double angle) {
    anim::normalize3(axis);
    const double s = std::sin(angle / 2.0);
    return {std::cos(angle / 2.0), axis[0] * s, axis[1] * s, axis[2] * s};
}

}  // namespace

// The three kinds of case travel in one request, so Python starts once. Answers are matched to
// cases by position, so both sides must keep the order of the lists.
TEST(CurveHelpers, AgreeWithScipy) {
    struct Series {
        const char* name;
        std::vector<double> t, v;
    };
    // In the non-monotone series the steps 3, -2, 3, -6, 1 change sign at each inner key, so the
    // slopes there are 0. In the last series the three-point end formula gives (2.1 · 1 + 1 · 8) /
    // 1.1 ≈ 9.18 at the first key; because the secants 1 and -8 differ in sign, it is cut to three
    // times the first, 3.
    const std::vector<Series> series = {
        {"monotone", {0, 1, 2, 3, 4}, {0, 0.5, 2, 2.2, 7}},
        {"non-monotone", {0, 1, 2, 3, 4, 5}, {0, 3, 1, 4, -2, -1}},
        {"flat", {0, 1, 2, 3}, {2, 2, 2, 2}},
        {"two keys", {0.5, 2.0}, {1, -3}},
        {"uneven spacing", {0, 0.1, 0.15, 1.7, 4, 4.05}, {0, 1, 1.2, 5, 5.1, 9}},
        {"end slope limited", {0, 1, 1.1, 3}, {0, 1, 0.2, 0.1}},
    };
    struct Frame {
        const char* name;
        Vec3 forward, up;
    };
    // When forward is parallel to both up and Z, no cross product gives a right vector and +X
    // stands in. Forward (0, 0, 1) then gets the up vector X × forward = (0, -1, 0), and straight
    // down gets (0, 1, 0).
    const std::vector<Frame> frames = {
        {"level", {0, 1, 0}, {0, 0, 1}},
        {"oblique", {1, -2, 0.5}, {0.2, 0.1, 1}},
        {"looking down", {0.1, 0.2, -3}, {0, 0, 1}},
        {"forward parallel to up", {0, 0, 2}, {0, 0, 1}},
        {"straight down, up along -z", {0, 0, -1}, {0, 0, -1}},
        {"zero forward", {0, 0, 0}, {0, 0, 1}},
        {"behind", {-0.3, -1, 0.1}, {0.5, 0, 1}},
    };
    struct Pair {
        Quat a, b;
        double t;
    };
    const std::vector<Pair> pairs = {
        {axisAngle({0, 0, 1}, 0.3), axisAngle({1, 1, 0}, 2.0), 0.25},
        {axisAngle({1, 0, 0}, -1.0), axisAngle({0, 1, 1}, 1.5), 0.6},
        {axisAngle({0, 1, 0}, 0.1), axisAngle({0, 1, 0}, 0.1 + 1e-4), 0.5},  // the near-linear branch
        {Quat{}, axisAngle({1, 2, 3}, 3.0), 0.9},
    };

    nlohmann::json request;
    for (const Series& s : series) request["slopes"].push_back({{"t", s.t}, {"v", s.v}});
    for (const Frame& f : frames) request["frames"].push_back({{"forward", f.forward}, {"up", f.up}});
    // Scalar first here; slerp() in the script moves w to the end, the order Rotation.from_quat
    // reads.
    for (const Pair& p : pairs)
        request["slerps"].push_back({{"a", {p.a.w, p.a.x, p.a.y, p.a.z}}, {"b", {p.b.w, p.b.x, p.b.y, p.b.z}}, {"t", p.t}});
    const nlohmann::json answer = nlohmann::json::parse(peers::python(kScipy, {request.dump()}));

    for (std::size_t i = 0; i < series.size(); ++i) {
        SCOPED_TRACE(series[i].name);
        const std::vector<double> ours = anim::monotoneSlopes(series[i].t, series[i].v);
        const auto& theirs = answer["slopes"][i];
        ASSERT_EQ(ours.size(), theirs.size());
        for (std::size_t k = 0; k < ours.size(); ++k) {
            const double expected = theirs[k].get<double>();
            // Relative above 1 and absolute below it: a slope of 0 still has some slack, and one
            // near 80, as at the last key of the uneven series, is allowed about 8e-11.
            EXPECT_NEAR(ours[k], expected, 1e-12 * std::max(1.0, std::fabs(expected))) << k;
        }
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(frames[i].name);
        expectMatrix(matrixOf(anim::quatFromFrame(frames[i].forward, frames[i].up)), answer["frames"][i], 1e-12);
    }
    // A zero forward looks along +Y.
    const auto [forward, up] = anim::quatToFrame(anim::quatFromFrame({0, 0, 0}, {0, 0, 1}));
    EXPECT_NEAR(forward[1], 1.0, 1e-12);
    EXPECT_NEAR(up[2], 1.0, 1e-12);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        SCOPED_TRACE(i);
        // SciPy takes the shorter way between two rotations, while quatSlerp follows the signs it
        // is given, so the comparison needs a positive dot product.
        ASSERT_GT(anim::quatDot(pairs[i].a, pairs[i].b), 0.0);
        expectMatrix(matrixOf(anim::quatSlerp(pairs[i].a, pairs[i].b, pairs[i].t)), answer["slerps"][i], 1e-9);
    }
}

TEST(CurveHelpers, SlerpOfOppositeSignsTakesTheLongerArc) {
    // 90° about z, stored with a negative scalar part: half way along the longer arc is a turn
    // of 135° away from the identity, the shorter arc's would be 45°.
    const Quat b = axisAngle({0, 0, 1}, std::numbers::pi / 2);
    // Negating all four components keeps the orientation, so just the path differs. As
    // four-vectors the identity and -b are 135° apart; half of that is 67.5°, and doubling it
    // gives the turn of 135°.
    const Quat mid = anim::quatSlerp(Quat{}, {-b.w, -b.x, -b.y, -b.z}, 0.5);
    EXPECT_NEAR(2.0 * std::acos(std::fabs(mid.w)), 0.75 * std::numbers::pi, 1e-12);
    const Quat shorter = anim::quatSlerp(Quat{}, b, 0.5);
    EXPECT_NEAR(2.0 * std::acos(std::fabs(shorter.w)), 0.25 * std::numbers::pi, 1e-12);
}

TEST(CurveHelpers, HermiteAndBoxFilterEdges) {
    // Equal or reversed times give the first value; outside the interval the nearer key's.
    for (double x : {-5.0, 1.0, 7.0}) {
        // The slopes 4 and -2 are not zero, so a curve evaluated past its key would miss the exact
        // value expected here.
        EXPECT_EQ(anim::hermite(1.0, 1.0, 3.0, 9.0, 4.0, -2.0, x), 3.0);
        EXPECT_EQ(anim::hermite(2.0, 1.0, 3.0, 9.0, 4.0, -2.0, x), 3.0);
    }
    EXPECT_EQ(anim::hermite(1.0, 2.0, 3.0, 9.0, 4.0, -2.0, 0.0), 3.0);
    EXPECT_EQ(anim::hermite(1.0, 2.0, 3.0, 9.0, 4.0, -2.0, 5.0), 9.0);

    // Radius wider than the range: the range becomes its mean; the rest never changes.
    std::vector<double> values{100, 1, 2, 6, -100};
    // Both end indices belong to the range: (1 + 2 + 6) / 3 = 3. The 100 and -100 beside it must
    // not enter the mean.
    anim::boxSmoothRange(values, 1, 3, 10, 2);
    EXPECT_EQ(values, (std::vector<double>{100, 3, 3, 3, -100}));
    // Clipped windows divide by the values they hold: [0, 0, 9] with radius 1 → 0, 3, 4.5.
    values = {50, 0, 0, 9, 50};
    anim::boxSmoothRange(values, 1, 3, 1, 1);
    EXPECT_EQ(values, (std::vector<double>{50, 0, 3, 4.5, 50}));
}
