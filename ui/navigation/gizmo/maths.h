#pragma once
// The gizmo's shared maths: handle codes, frames (a pivot and three unit axes), the 3 x 4
// row-major affine transforms in doubles (the left 3 x 3 linear, the fourth column the
// translation; compose(A, B) applies B first) and the rotation, scale and snapping builders
// that drags, the type-in and the scripted commands share.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/records/vector3.h"
#include "scene/scene_light.h"

using Transform3x4d = std::array<double, 12>;

inline constexpr Transform3x4d kIdentity3x4d = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// Handle codes: 1-3 axes X, Y, Z; 4 plane XY; 5 YZ; 6 XZ; 7 centre; 8-10 rings X, Y, Z;
// 11 the screen ring; 12 free rotation.
enum GizmoHandle : std::uint8_t {
    kHandleNone = 0, kHandleX = 1, kHandleY = 2, kHandleZ = 3, kHandleXY = 4, kHandleYZ = 5, kHandleXZ = 6,
    kHandleCentre = 7, kHandleRotX = 8, kHandleRotY = 9, kHandleRotZ = 10, kHandleRotScreen = 11, kHandleFree = 12
};
// Gesture tools.
enum GizmoTool : std::uint8_t { kToolMove = 0, kToolRotate = 1, kToolScale = 2 };

// A pivot and three unit axes.
struct GizmoAxes {
    Vec3d pivot;
    Vec3d axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

// 0 for X handles (1, 8), 1 for Y (2, 9), 2 for Z (3, 10), -1 otherwise.
int handleAxisIndex(std::uint8_t handle);
// The handle of a scripted name ("x" ... "free", exact); 0 when none matches.
std::uint8_t gizmoHandleFromName(std::string_view name);

Transform3x4d composeTransforms(const Transform3x4d& a, const Transform3x4d& b);
Transform3x4d translation3x4(Vec3d v);
Vec3d applyPoint(const Transform3x4d& m, Vec3d p);
Vec3d applyVector(const Transform3x4d& m, Vec3d v);
double determinant3x3(const Transform3x4d& m);

// The target's own frame from a world transform: right-handed and orthonormal (scale and
// shear dropped); the world axes when the columns are degenerate.
GizmoAxes frameFromTransform(const std::array<float, 12>& m, Vec3d origin);
// A frame whose Z is the reverse of the direction d, X following the hint when given.
GizmoAxes frameFromNormal(Vec3d origin, Vec3d direction, const Vec3d* hint);
GizmoAxes lightFrame(const SceneLight& light);

// T(p) x M x T(-p).
Transform3x4d transformAboutPivot(const Transform3x4d& m, Vec3d pivot);
// The pure translation by v.x X + v.y Y + v.z Z of the axes.
Transform3x4d translationInFrame(const GizmoAxes& axes, Vec3d v);
Transform3x4d rotationAboutAxis(Vec3d axis, double radians);
Transform3x4d rotationBetween(Vec3d from, Vec3d to);
// Rz x Ry x Rx about the frame's own axes (X applied first), about the pivot.
Transform3x4d rotationFromEulerDegrees(const GizmoAxes& axes, double ax, double ay, double az);
// Scaling along the frame's axes, about the pivot.
Transform3x4d scaleAlongAxes(const GizmoAxes& axes, double sx, double sy, double sz);

struct AxisParameter {
    double t = 0;
    bool valid = false;
};
// Where along the axis (from the axis point, in units of the axis) the axis comes closest to
// the ray; not valid when the ray runs nearly parallel to the axis.
AxisParameter closestAxisParameter(Vec3d rayOrigin, Vec3d rayDirection, Vec3d axisPoint, Vec3d axisDirection);

// Round half away from zero.
double roundHalfAway(double v);

// "%.*f" text (at most 47 characters) and the twelve values with 5 decimals joined by ",".
std::string formatFixed(double value, int decimals);
std::string formatMatrix12(const std::array<float, 12>& m);
std::string formatPoint(Vec3d p, int decimals);
