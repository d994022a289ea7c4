/*
 * Inverts 3x4 affine matrices in double precision, as cofactors divided by the determinant of the
 * linear part. The normal transform and linearDeterminant widen their input to double first, so
 * both end in the same determinant code. A singular matrix comes back as an empty optional, which
 * the normal transform turns into its unchanged input direction.
 */
#include "renderer/lights/affine_transform.h"

#include <algorithm>
#include <cmath>

namespace {

double determinant(const Affine3x4d& m) {
    return m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
           m[2] * (m[4] * m[9] - m[5] * m[8]);
}

}  // namespace

std::optional<Affine3x4d> invertAffine3x4(const Affine3x4d& m) {
    const double d = determinant(m);
    double largest = 0;
    for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10}) largest = std::max(largest, std::fabs(m[i]));
    // The cube of the largest element scales as the determinant does, so the test ignores units:
    // shrinking a matrix by 0.001 multiplies both sides by 1e-9. A zero matrix gives 0 > 0 and is
    // rejected too.
    if (!std::isfinite(d) || !(std::fabs(d) > 1e-12 * largest * largest * largest)) return std::nullopt;
    Affine3x4d r{};
    r[0] = (m[5] * m[10] - m[6] * m[9]) / d;
    r[1] = (m[2] * m[9] - m[1] * m[10]) / d;
    r[2] = (m[1] * m[6] - m[2] * m[5]) / d;
    r[4] = (m[6] * m[8] - m[4] * m[10]) / d;
    r[5] = (m[0] * m[10] - m[2] * m[8]) / d;
    r[6] = (m[2] * m[4] - m[0] * m[6]) / d;
    r[8] = (m[4] * m[9] - m[5] * m[8]) / d;
    r[9] = (m[1] * m[8] - m[0] * m[9]) / d;
    r[10] = (m[0] * m[5] - m[1] * m[4]) / d;
    // The inverse translation is minus the inverted linear part times the old translation, so the
    // r entries above must be filled first.
    for (int row = 0; row < 3; ++row)
        r[4 * row + 3] = -(r[4 * row] * m[3] + r[4 * row + 1] * m[7] + r[4 * row + 2] * m[11]);
    return r;
}

Vec3d transformNormalByInverse(const Transform3x4& m, const Vec3f& direction) {
    const Vec3d input{direction.x, direction.y, direction.z};
    Affine3x4d wide;
    for (int i = 0; i < 12; ++i) wide[i] = m[i];
    const auto inverse = invertAffine3x4(wide);
    if (!inverse) return input;
    const Affine3x4d& r = *inverse;
    // Transpose of the inverse: column k of the inverse times the direction.
    const Vec3d n{r[0] * input.x + r[4] * input.y + r[8] * input.z, r[1] * input.x + r[5] * input.y + r[9] * input.z,
                  r[2] * input.x + r[6] * input.y + r[10] * input.z};
    const double length = vec3::length(n);
    if (!(length > 1e-12)) return input;
    return n / length;
}

double linearDeterminant(const Transform3x4& m) {
    Affine3x4d wide;
    for (int i = 0; i < 12; ++i) wide[i] = m[i];
    return determinant(wide);
}
