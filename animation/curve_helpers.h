#pragma once
// The small numeric toolkit of camera moves and flight recording: cubic Hermite values,
// shape-preserving slopes, an in-place box filter and unit-quaternion operations.
// Camera frame convention: local −Z looks forward, +Y is up, +X is right; world up is +Z.
// Everything is 64-bit, keeps no state and never fails: degenerate input gives a fixed value.

#include <cstddef>
#include <utility>
#include <vector>

#include "app/records/animation_camera_view.h"

namespace anim {

struct Quat {
    double w = 1.0;  // scalar part
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// Value between keys (ta, va, slope ma) and (tb, vb, slope mb) at x; va when tb ≤ ta.
// Slopes are per unit of time; x outside the interval gives the nearer key's value.
double hermite(double ta, double tb, double va, double vb, double ma, double mb, double x);

// One slope per key: the shape-preserving piecewise cubic scheme (Fritsch–Butland weights).
std::vector<double> monotoneSlopes(const std::vector<double>& times, const std::vector<double>& values);

// Replaces values[first..last] by `passes` rounds of a moving mean of the given radius; the
// window is clipped to the range, so values outside it are neither read nor written.
void boxSmoothRange(std::vector<double>& values, std::size_t first, std::size_t last, std::size_t radius,
                    int passes);

double quatDot(const Quat& a, const Quat& b);
Quat quatConjugate(const Quat& q);
Quat quatMultiply(const Quat& a, const Quat& b);  // Hamilton product a ⊗ b
Vec3 quatLog(const Quat& q);
Quat quatExp(const Vec3& v);
Quat quatNormalized(const Quat& q);  // the identity when the norm is at most 1e-15
Quat quatFromFrame(const Vec3& forward, const Vec3& up);
Vec3 rotateByQuat(const Quat& q, const Vec3& v);
// (forward, up) of an orientation.
std::pair<Vec3, Vec3> quatToFrame(const Quat& q);
// No hemisphere flip: a·b < 0 takes the longer arc.
Quat quatSlerp(const Quat& a, const Quat& b, double t);

}  // namespace anim
