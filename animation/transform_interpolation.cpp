/*
 * Blends two 3x4 transforms so that a turning object keeps its shape instead of shrinking midway.
 * Each linear part is split into a rotation and a stretch; the rotations are blended as
 * quaternions along the shorter arc, while stretch and translation are blended linearly. The parts
 * are then multiplied back in the order of the split. The work is done in double and narrowed to
 * float at the end.
 */
#include "animation/transform_interpolation.h"

#include <algorithm>
#include <cmath>

namespace anim {
namespace {

using Mat3 = std::array<std::array<double, 3>, 3>;
struct Quat {
    double w = 1.0, x = 0.0, y = 0.0, z = 0.0;
};

// Rows hold four numbers, so the entry at i * 4 + 3 is the translation and is left out here.
Mat3 linearPart(const Transform3x4& m) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = m[i * 4 + j];
    return r;
}

double det(const Mat3& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

Mat3 multiply(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
}

Mat3 transpose(const Mat3& m) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = m[j][i];
    return r;
}

// Polar decomposition M = R·S by the averaging iteration Q ← (Q + Q⁻ᵀ) / 2.
void polarDecompose(const Mat3& m, Mat3& rotation, Mat3& stretch) {
    // A mirrored matrix is negated first, which makes its determinant positive and lets the
    // iteration reach a proper rotation. The mirroring ends up in the stretch, because that is
    // computed from the unchanged m.
    const double sign = det(m) < 0.0 ? -1.0 : 1.0;
    Mat3 q = m;
    for (auto& row : q)
        for (double& v : row) v *= sign;
    for (int iteration = 0; iteration < 30; ++iteration) {
        const double d = det(q);
        if (std::fabs(d) <= 1e-300) break;
        // Q⁻ᵀ is the cofactor matrix divided by the determinant.
        Mat3 cof{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // Cyclic indices give each cofactor its sign without a separate factor.
                const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
                cof[i][j] = q[i1][j1] * q[i2][j2] - q[i1][j2] * q[i2][j1];
            }
        double change = 0.0;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // Each pass pulls the scale towards 1: a uniform scale of 2 becomes (2 + 0.5) / 2
                // = 1.25, then 1.025.
                const double next = 0.5 * (q[i][j] + cof[i][j] / d);
                change += std::fabs(next - q[i][j]);
                q[i][j] = next;
            }
        if (change < 1e-14) break;
    }
    rotation = q;
    // The transpose of a rotation is its inverse, so this solves M = R·S for S.
    stretch = multiply(transpose(rotation), m);
}

// Each branch divides by s, four times a component known to be large, to avoid dividing by nearly
// zero. A half turn about z has trace -1 and reaches the last branch, where s is 4 and z is 1.
Quat toQuat(const Mat3& r) {
    Quat q;
    const double trace = r[0][0] + r[1][1] + r[2][2];
    if (trace > 0.0) {
        const double s = std::sqrt(trace + 1.0) * 2.0;
        q = {0.25 * s, (r[2][1] - r[1][2]) / s, (r[0][2] - r[2][0]) / s, (r[1][0] - r[0][1]) / s};
    } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
        const double s = std::sqrt(1.0 + r[0][0] - r[1][1] - r[2][2]) * 2.0;
        q = {(r[2][1] - r[1][2]) / s, 0.25 * s, (r[0][1] + r[1][0]) / s, (r[0][2] + r[2][0]) / s};
    } else if (r[1][1] > r[2][2]) {
        const double s = std::sqrt(1.0 + r[1][1] - r[0][0] - r[2][2]) * 2.0;
        q = {(r[0][2] - r[2][0]) / s, (r[0][1] + r[1][0]) / s, 0.25 * s, (r[1][2] + r[2][1]) / s};
    } else {
        const double s = std::sqrt(1.0 + r[2][2] - r[0][0] - r[1][1]) * 2.0;
        q = {(r[1][0] - r[0][1]) / s, (r[0][2] + r[2][0]) / s, (r[1][2] + r[2][1]) / s, 0.25 * s};
    }
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (n > 0.0) q = {q.w / n, q.x / n, q.y / n, q.z / n};
    return q;
}

// Expects a unit quaternion; any other length would add scaling to the matrix.
Mat3 toMatrix(const Quat& q) {
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    return Mat3{{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                 {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                 {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}}};
}

Quat slerp(const Quat& a, Quat b, double t) {
    double dot = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
    // A quaternion and its negative are the same rotation, so flipping one selects the shorter
    // arc.
    if (dot < 0.0) {
        b = {-b.w, -b.x, -b.y, -b.z};
        dot = -dot;
    }
    // Rounding can push the dot product just above 1, where acos would return NaN.
    const double d = std::min(dot, 1.0);
    double wa = 1.0 - t, wb = t;
    // For nearly equal rotations sin(theta) approaches zero, so the plain linear weights are kept.
    if (d < 0.9999995) {
        const double theta = std::acos(d);
        const double s = std::sin(theta);
        wa = std::sin((1.0 - t) * theta) / s;
        wb = std::sin(t * theta) / s;
    }
    Quat q{wa * a.w + wb * b.w, wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z};
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (n > 0.0) q = {q.w / n, q.x / n, q.y / n, q.z / n};
    return q;
}

}  // namespace

Transform3x4 interpolateTransform3x4(const Transform3x4& a, const Transform3x4& b, double t) {
    // Both ends are returned exactly as given, without rounding from the split and rebuild.
    if (t <= 0.0 || a == b) return a;
    if (t >= 1.0) return b;

    Mat3 ra, sa, rb, sb;
    polarDecompose(linearPart(a), ra, sa);
    polarDecompose(linearPart(b), rb, sb);
    const Mat3 rotation = toMatrix(slerp(toQuat(ra), toQuat(rb), t));
    Mat3 stretch{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) stretch[i][j] = sa[i][j] + (sb[i][j] - sa[i][j]) * t;
    const Mat3 linear = multiply(rotation, stretch);

    Transform3x4 result{};
    bool finite = true;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) result[i * 4 + j] = static_cast<float>(linear[i][j]);
        result[i * 4 + 3] = static_cast<float>(a[i * 4 + 3] + (static_cast<double>(b[i * 4 + 3]) - a[i * 4 + 3]) * t);
    }
    for (float v : result) finite = finite && std::isfinite(v);
    if (finite) return result;
    // If any entry is not finite, the whole result is replaced by a plain blend of all twelve
    // numbers.
    for (int k = 0; k < 12; ++k) result[k] = static_cast<float>(a[k] + (static_cast<double>(b[k]) - a[k]) * t);
    return result;
}

}  // namespace anim
