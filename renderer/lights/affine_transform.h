#pragma once
// 3x4 affine helpers shared by the light transforms and the live instance moves: the
// inverse of a 3x4 matrix and directions carried by the inverse transpose.

#include <array>
#include <optional>

#include "app/records/transform_overrides.h"
#include "app/records/vector3.h"

using Affine3x4d = std::array<double, 12>;  // row-major, translation at 3, 7 and 11

// The inverse, or none when the linear part is singular relative to its largest element
// (|det| <= 1e-12 m^3) or its determinant is not finite.
std::optional<Affine3x4d> invertAffine3x4(const Affine3x4d& m);

// The direction times the transpose of the inverse of the linear part, normalised; the
// input (widened) when the transform cannot be inverted or the result has no length.
Vec3d transformNormalByInverse(const Transform3x4& m, const Vec3f& direction);

// Determinant of the linear part, in double.
double linearDeterminant(const Transform3x4& m);
