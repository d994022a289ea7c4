/*
 * Turns pivots, axes, angles and factors into 3 x 4 transforms and frames, passing everything by
 * value with no shared state. Euler rotations and scalings are built as linear parts about the
 * origin, then transformAboutPivot wraps them between two translations through composeTransforms.
 * The frame builders replace directions too short to normalise with fixed axes, so degenerate
 * input does not lead to a division by zero. closestAxisParameter reports its degenerate case
 * through a flag instead, which callers need to test before using the value.
 */
#include "ui/navigation/gizmo/maths.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using vec3::cross;
using vec3::dot;
using vec3::length;

namespace {

Vec3d unitOr(Vec3d v, Vec3d fallback, double minimum = 1e-12) {
    const double len = length(v);
    return len > minimum ? v / len : fallback;
}

}  // namespace

// Planes, centre, screen ring and free rotation have no single axis and give -1, so check the
// result before indexing GizmoAxes::axis with it.
int handleAxisIndex(std::uint8_t handle) {
    switch (handle) {
    case kHandleX: case kHandleRotX: return 0;
    case kHandleY: case kHandleRotY: return 1;
    case kHandleZ: case kHandleRotZ: return 2;
    default: return -1;
    }
}

std::uint8_t gizmoHandleFromName(std::string_view name) {
    struct Entry { std::string_view name; std::uint8_t handle; };
    static constexpr Entry kNames[] = {{"x", 1}, {"y", 2}, {"z", 3}, {"xy", 4}, {"yz", 5}, {"xz", 6}, {"screen", 7},
                                       {"centre", 7}, {"rotx", 8}, {"roty", 9}, {"rotz", 10}, {"rotscreen", 11},
                                       {"free", 12}};
    for (const Entry& e : kNames)
        if (e.name == name) return e.handle;
    return kHandleNone;
}

Transform3x4d composeTransforms(const Transform3x4d& a, const Transform3x4d& b) {
    Transform3x4d r{};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 4; ++col) {
            // The missing fourth row counts as 0 0 0 1, so a's translation enters the last column
            // only. Moving by 1 after scaling by 2 keeps a translation of 1; scaling after moving
            // gives 2.
            double v = col == 3 ? a[row * 4 + 3] : 0.0;
            for (int k = 0; k < 3; ++k) v += a[row * 4 + k] * b[k * 4 + col];
            r[row * 4 + col] = v;
        }
    }
    return r;
}

Transform3x4d translation3x4(Vec3d v) { return {1, 0, 0, v.x, 0, 1, 0, v.y, 0, 0, 1, v.z}; }

// Leaves the translation out, as directions and offsets need; positions go through applyPoint.
Vec3d applyVector(const Transform3x4d& m, Vec3d v) {
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[4] * v.x + m[5] * v.y + m[6] * v.z,
            m[8] * v.x + m[9] * v.y + m[10] * v.z};
}

Vec3d applyPoint(const Transform3x4d& m, Vec3d p) { return applyVector(m, p) + Vec3d{m[3], m[7], m[11]}; }

// Negative when the transform mirrors, zero when it flattens space and cannot be inverted.
double determinant3x3(const Transform3x4d& m) {
    return m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
           m[2] * (m[4] * m[9] - m[5] * m[8]);
}

GizmoAxes frameFromTransform(const std::array<float, 12>& m, Vec3d origin) {
    GizmoAxes world;
    world.pivot = origin;
    const Vec3d c0{m[0], m[4], m[8]}, c1{m[1], m[5], m[9]}, c2{m[2], m[6], m[10]};
    if (length(c0) < 1e-12 || length(c1) < 1e-12 || length(c2) < 1e-12) return world;
    const Vec3d x = c0 / length(c0);
    // X keeps its direction and Y gives up its part along X: columns (2, 0, 0) and (1, 1, 0) yield
    // Y = (0, 1, 0).
    const Vec3d yRaw = c1 - x * dot(c1, x);
    if (length(yRaw) < 1e-9) return world;
    const Vec3d y = yRaw / length(yRaw);
    GizmoAxes f;
    f.pivot = origin;
    f.axis[0] = x;
    f.axis[1] = y;
    // Z comes from the cross product, not from the third column, so a mirrored transform still
    // yields a right-handed frame.
    f.axis[2] = unitOr(cross(x, y), {0, 0, 1});
    return f;
}

GizmoAxes frameFromNormal(Vec3d origin, Vec3d direction, const Vec3d* hint) {
    const Vec3d n = unitOr(-direction, {0, 0, 1});
    Vec3d x;
    bool haveX = false;
    if (hint) {
        // Only the hint's part across n is usable as X. A hint parallel to n leaves nothing and
        // falls through to the world axis choice below.
        const Vec3d h = *hint - n * dot(*hint, n);
        if (length(h) >= 1e-9) {
            x = h / length(h);
            haveX = true;
        }
    }
    if (!haveX) x = unitOr(std::abs(n.z) < 0.999 ? cross(Vec3d{0, 0, 1}, n) : cross(Vec3d{0, 1, 0}, n), {0, 0, 1});
    GizmoAxes f;
    f.pivot = origin;
    f.axis[0] = x;
    f.axis[1] = unitOr(cross(n, x), {0, 0, 1});
    f.axis[2] = n;
    return f;
}

GizmoAxes lightFrame(const SceneLight& light) {
    const Vec3d p{light.position.x, light.position.y, light.position.z};
    const Vec3d u{light.axisU.x, light.axisU.y, light.axisU.z};
    const Vec3d v{light.axisV.x, light.axisV.y, light.axisV.z};
    const Vec3d d{light.normal.x, light.normal.y, light.normal.z};
    // Types 1 to 3 align X with axisU. Type 5 takes X from axisV and Z from the normal, and relies
    // on these being perpendicular for a unit Y. Other types keep the world axes.
    if (light.type >= 1 && light.type <= 3) return frameFromNormal(p, d, &u);
    GizmoAxes f;
    f.pivot = p;
    if (light.type == 5) {
        f.axis[0] = unitOr(v, {0, 0, 1});
        f.axis[2] = unitOr(d, {0, 0, 1});
        f.axis[1] = cross(f.axis[2], f.axis[0]);
    }
    return f;
}

// Scaling by 2 about x = 3 leaves a translation of 3 - 6 = -3, so 3 stays at 3 and 4 goes to 5.
Transform3x4d transformAboutPivot(const Transform3x4d& m, Vec3d pivot) {
    return composeTransforms(translation3x4(pivot), composeTransforms(m, translation3x4(-pivot)));
}

Transform3x4d translationInFrame(const GizmoAxes& axes, Vec3d v) {
    return translation3x4(axes.axis[0] * v.x + axes.axis[1] * v.y + axes.axis[2] * v.z);
}

// Axis-angle formula for an axis through the origin, right-handed: 90 degrees about Z takes X to
// Y.
Transform3x4d rotationAboutAxis(Vec3d axis, double radians) {
    const Vec3d k = unitOr(axis, {0, 0, 1});
    const double c = std::cos(radians), s = std::sin(radians), t = 1 - c;
    return {t * k.x * k.x + c,       t * k.x * k.y - s * k.z, t * k.x * k.z + s * k.y, 0,
            t * k.x * k.y + s * k.z, t * k.y * k.y + c,       t * k.y * k.z - s * k.x, 0,
            t * k.x * k.z - s * k.y, t * k.y * k.z + s * k.x, t * k.z * k.z + c,       0};
}

Transform3x4d rotationBetween(Vec3d from, Vec3d to) {
    const Vec3d a = unitOr(from, {0, 0, 1}), b = unitOr(to, {0, 0, 1});
    // Rounding can push the dot product of two unit vectors just past 1, where acos returns NaN.
    const double c = std::clamp(dot(a, b), -1.0, 1.0);
    Vec3d axis = cross(a, b);
    // Parallel vectors give no rotation axis. Equal directions need no turn; opposite ones take a
    // half turn about a perpendicular, so Z to -Z turns about Y.
    if (length(axis) < 1e-9) {
        if (c > 0) return kIdentity3x4d;
        axis = std::abs(a.x) < 0.9 ? cross(a, Vec3d{1, 0, 0}) : cross(a, Vec3d{0, 1, 0});
    }
    return rotationAboutAxis(axis, std::acos(c));
}

Transform3x4d rotationFromEulerDegrees(const GizmoAxes& axes, double ax, double ay, double az) {
    constexpr double kRad = 3.14159265358979323846 / 180.0;
    const Transform3x4d rx = rotationAboutAxis(axes.axis[0], ax * kRad);
    const Transform3x4d ry = rotationAboutAxis(axes.axis[1], ay * kRad);
    const Transform3x4d rz = rotationAboutAxis(axes.axis[2], az * kRad);
    return transformAboutPivot(composeTransforms(rz, composeTransforms(ry, rx)), axes.pivot);
}

Transform3x4d scaleAlongAxes(const GizmoAxes& axes, double sx, double sy, double sz) {
    const double s[3] = {sx, sy, sz};
    Transform3x4d m{};
    for (int k = 0; k < 3; ++k) {
        // Sums factor times the outer product of each axis with itself. With orthonormal axes,
        // factors of 1 add up to the identity, and a 2 on one axis stretches only that direction.
        const double a[3] = {axes.axis[k].x, axes.axis[k].y, axes.axis[k].z};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) m[r * 4 + c] += s[k] * a[r] * a[c];
    }
    return transformAboutPivot(m, axes.pivot);
}

AxisParameter closestAxisParameter(Vec3d origin, Vec3d d, Vec3d axisPoint, Vec3d axisDirection) {
    // The ray direction d must already be a unit vector; only the axis is normalised here. A ray
    // from (0, 0, 5) along -Z and an X axis through (-2, 0, 0) give t = 2.
    const Vec3d a = unitOr(axisDirection, {0, 0, 1}, 0.0);
    const double c = dot(a, d);
    const double denom = 1 - c * c;
    // denom is the squared sine of the angle between the two, so the cut-off lies at about 0.06
    // degrees.
    if (denom < 1e-6) return {};
    const Vec3d w = axisPoint - origin;
    return {(dot(w, d) * c - dot(w, a)) / denom, true};
}

double roundHalfAway(double v) { return std::round(v); }

// A small negative value that rounds to zero keeps its sign, as in "-0.00", so compare numbers
// rather than these texts.
std::string formatFixed(double value, int decimals) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

std::string formatMatrix12(const std::array<float, 12>& m) {
    std::string text;
    for (std::size_t i = 0; i < m.size(); ++i) text += (i ? "," : "") + formatFixed(m[i], 5);
    return text;
}

std::string formatPoint(Vec3d p, int decimals) {
    return formatFixed(p.x, decimals) + "," + formatFixed(p.y, decimals) + "," + formatFixed(p.z, decimals);
}
