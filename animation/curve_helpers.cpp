/*
 * Supplies stateless arithmetic for curves and orientations. For curves, monotoneSlopes derives
 * one slope per key, in value per unit of time, which is the unit hermite expects for its end
 * slopes. For orientations, quatFromFrame turns a forward and up pair into a unit quaternion and
 * quatToFrame turns it back, while quatLog and quatExp are a matching pair on half-angle vectors.
 * Tests written as !(x > 0) also catch NaN, which a plain x <= 0 would let through.
 */
#include "animation/curve_helpers.h"

#include <algorithm>
#include <cmath>

namespace anim {
namespace {

bool positive(double v) { return v > 0.0; }

// Slope at an end key from its interval (h0, d0) and the next one inward (h1, d1).
double endSlope(double h0, double h1, double d0, double d1) {
    // Three-point estimate from the two nearest intervals: with h0 = h1 = 1, d0 = 2 and d1 = 1 it
    // gives (3 · 2 − 1) / 2 = 2.5.
    double m = ((2.0 * h0 + h1) * d0 - h0 * d1) / (h0 + h1);
    // A slope against the direction of its own interval would make the curve overshoot the end
    // key, so it becomes flat.
    if (d0 == 0.0 || positive(m) != positive(d0)) return 0.0;
    // When the data turn at the next key, the slope is held to three times d0: d0 = 1 and d1 = −5
    // estimate 4, which becomes 3.
    if (positive(d0) != positive(d1) && std::fabs(m) > 3.0 * std::fabs(d0)) m = 3.0 * d0;
    return m;
}

Quat scaled(const Quat& q, double s) { return {q.w * s, q.x * s, q.y * s, q.z * s}; }
Quat added(const Quat& a, const Quat& b) { return {a.w + b.w, a.x + b.x, a.y + b.y, a.z + b.z}; }

}  // namespace

double hermite(double ta, double tb, double va, double vb, double ma, double mb, double x) {
    const double d = tb - ta;
    if (!(d > 0.0)) return va;
    const double s = std::clamp((x - ta) / d, 0.0, 1.0);
    const double s2 = s * s, s3 = s2 * s;
    // The slopes are multiplied by d because the cubic runs over s in 0 … 1, not over time.
    return va * (2.0 * s3 - 3.0 * s2 + 1.0) + d * ma * (s3 - 2.0 * s2 + s) + vb * (3.0 * s2 - 2.0 * s3) +
           d * mb * (s3 - s2);
}

std::vector<double> monotoneSlopes(const std::vector<double>& times, const std::vector<double>& values) {
    const std::size_t n = std::min(times.size(), values.size());
    std::vector<double> m(n, 0.0);
    if (n < 2) return m;
    std::vector<double> h(n - 1), d(n - 1);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        h[k] = times[k + 1] - times[k];
        // A zero or negative interval counts as flat, which avoids the division and makes the
        // slopes next to it zero.
        d[k] = h[k] > 0.0 ? (values[k + 1] - values[k]) / h[k] : 0.0;
    }
    // Two keys give a straight line; endSlope below needs a second interval.
    if (n == 2) {
        m[0] = m[1] = d[0];
        return m;
    }
    for (std::size_t k = 1; k + 1 < n; ++k) {
        // A peak, a dip or a flat side keeps slope 0, so the curve does not pass beyond the key.
        if (d[k - 1] * d[k] <= 0.0) continue;
        const double w1 = h[k - 1] + 2.0 * h[k], w2 = 2.0 * h[k - 1] + h[k];
        // Weighted harmonic mean, drawn towards the gentler side: equal intervals with d = 1 and 3
        // give 6 / (3 + 1) = 1.5, not 2.
        m[k] = (w1 + w2) / (w1 / d[k - 1] + w2 / d[k]);
    }
    m[0] = endSlope(h[0], h[1], d[0], d[1]);
    m[n - 1] = endSlope(h[n - 2], h[n - 3], d[n - 2], d[n - 3]);
    return m;
}

void boxSmoothRange(std::vector<double>& values, std::size_t first, std::size_t last, std::size_t radius,
                    int passes) {
    if (values.empty() || first > last || last >= values.size()) return;
    std::vector<double> previous;
    for (int p = 0; p < passes; ++p) {
        // Each pass reads a snapshot; otherwise means already written would leak into later
        // windows.
        previous.assign(values.begin() + static_cast<std::ptrdiff_t>(first),
                        values.begin() + static_cast<std::ptrdiff_t>(last) + 1);
        for (std::size_t k = first; k <= last; ++k) {
            // Compared before subtracting, since k − radius could wrap below zero. The divisor is
            // the clipped window's size: radius 1 turns {0, 3, 6} into {1.5, 3, 4.5}.
            const std::size_t lo = k - first > radius ? k - radius : first;
            const std::size_t hi = std::min(last, k + radius);
            double sum = 0.0;
            for (std::size_t j = lo; j <= hi; ++j) sum += previous[j - first];
            values[k] = sum / static_cast<double>(hi - lo + 1);
        }
    }
}

double quatDot(const Quat& a, const Quat& b) { return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z; }

Quat quatConjugate(const Quat& q) { return {q.w, -q.x, -q.y, -q.z}; }

Quat quatMultiply(const Quat& a, const Quat& b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

Vec3 quatLog(const Quat& q) {
    const Vec3 v{q.x, q.y, q.z};
    const double len = length3(v);
    if (len < 1e-12) return v;
    // The result is the axis times half the turn: 90° about Z gives (0, 0, π/4). This holds for
    // unit input.
    const double s = std::atan2(len, q.w) / len;
    return {v[0] * s, v[1] * s, v[2] * s};
}

Quat quatExp(const Vec3& v) {
    const double len = length3(v);
    if (len < 1e-12) return quatNormalized({1.0, v[0], v[1], v[2]});
    const double s = std::sin(len) / len;
    return {std::cos(len), v[0] * s, v[1] * s, v[2] * s};
}

Quat quatNormalized(const Quat& q) {
    const double len = std::sqrt(quatDot(q, q));
    if (!(len > 1e-15)) return {};
    return scaled(q, 1.0 / len);
}

Quat quatFromFrame(const Vec3& forward, const Vec3& up) {
    Vec3 f = forward;
    if (!normalize3(f)) f = {0.0, 1.0, 0.0};
    Vec3 r = cross3(f, up);
    if (!normalize3(r)) {
        // With up parallel to forward, the right vector comes from forward × world up; for a
        // vertical forward that vanishes too, and +X is used.
        r = {f[1], -f[0], 0.0};
        if (!normalize3(r)) r = {1.0, 0.0, 0.0};
    }
    // Up is rebuilt from the other two axes, so a slanted input up still gives an orthogonal
    // frame.
    const Vec3 u = cross3(r, f);
    // Rotation matrix with columns r, u, −f.
    const double m00 = r[0], m01 = u[0], m02 = -f[0];
    const double m10 = r[1], m11 = u[1], m12 = -f[1];
    const double m20 = r[2], m21 = u[2], m22 = -f[2];
    const double trace = m00 + m11 + m22;
    Quat q;
    // Each branch divides by four times a component that is large enough to divide by. Forward +Y
    // with up +Z has trace 1, so s = 2√2 and w = x ≈ 0.707, a quarter turn about X.
    if (trace > 0.0) {
        const double s = 2.0 * std::sqrt(trace + 1.0);
        q = {0.25 * s, (m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s};
    } else if (m00 > m11 && m00 > m22) {
        const double s = 2.0 * std::sqrt(1.0 + m00 - m11 - m22);
        q = {(m21 - m12) / s, 0.25 * s, (m01 + m10) / s, (m02 + m20) / s};
    } else if (m11 > m22) {
        const double s = 2.0 * std::sqrt(1.0 + m11 - m00 - m22);
        q = {(m02 - m20) / s, (m01 + m10) / s, 0.25 * s, (m12 + m21) / s};
    } else {
        const double s = 2.0 * std::sqrt(1.0 + m22 - m00 - m11);
        q = {(m10 - m01) / s, (m02 + m20) / s, (m12 + m21) / s, 0.25 * s};
    }
    return quatNormalized(q);
}

Vec3 rotateByQuat(const Quat& q, const Vec3& v) {
    // Keeps the length of v only for a unit q; otherwise the result is scaled by the squared norm.
    const Quat p = quatMultiply(quatMultiply(q, {0.0, v[0], v[1], v[2]}), quatConjugate(q));
    return {p.x, p.y, p.z};
}

std::pair<Vec3, Vec3> quatToFrame(const Quat& q) {
    return {rotateByQuat(q, {0.0, 0.0, -1.0}), rotateByQuat(q, {0.0, 1.0, 0.0})};
}

Quat quatSlerp(const Quat& a, const Quat& b, double t) {
    const double d = quatDot(a, b);
    // Nearly equal orientations blend linearly, because sin θ in the divisor below approaches
    // zero.
    if (d > 0.9995) return quatNormalized(added(a, scaled(added(b, scaled(a, -1.0)), t)));
    const double theta = std::acos(std::clamp(d, -1.0, 1.0));
    const double s = std::sin(theta);
    return quatNormalized(added(scaled(a, std::sin((1.0 - t) * theta) / s), scaled(b, std::sin(t * theta) / s)));
}

}  // namespace anim
