/*
 * Builds one 3x3 matrix that turns colours seen under a tinted white into colours seen under D65,
 * in linear sRGB. Temperature and tint become a chromaticity beside the Planckian locus, then an
 * XYZ white, then Bradford cone responses whose ratios to D65 give three gains. Those gains sit
 * between the conversions into and out of cone space. No state is shared; results depend on the
 * arguments and the constants below.
 */
#include "renderer/white_balance.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr Matrix3x3 kSrgbToXyz = {0.4123907992659595,  0.35758433938387796, 0.1804807884018343,
                                  0.21263900587151036, 0.7151686787677559,  0.07219231536073371,
                                  0.01933081871559185, 0.11919477979462599, 0.9505321522496607};
constexpr Matrix3x3 kBradford = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
constexpr std::array<double, 3> kD65Cone = {0.9413791793313069, 1.0404363829787235, 1.089766595744681};

// A . B, each element summed in the order k = 0, 1, 2 from 0.
Matrix3x3 product(const Matrix3x3& a, const Matrix3x3& b) {
    Matrix3x3 out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += a[i * 3 + k] * b[k * 3 + j];
            out[i * 3 + j] = s;
        }
    return out;
}

// CIE 1960 uv, where the tint offset is measured at right angles to the locus.
std::array<double, 2> uv(const std::array<double, 2>& xy) {
    const double d = -2.0 * xy[0] + 12.0 * xy[1] + 3.0;
    return {4.0 * xy[0] / d, 6.0 * xy[1] / d};
}

}  // namespace

std::array<double, 2> planckianXy(double t) {
    const double t2 = t * t, t3 = t2 * t;
    const double x = t <= 4000.0 ? -2.661239e8 / t3 - 234358.9 / t2 + 877.6956 / t + 0.17991
                                 : -3.0258469e9 / t3 + 2107037.9 / t2 + 222.6347 / t + 0.24039;
    const double x2 = x * x, x3 = x2 * x;
    const double y = t <= 2222.0   ? -1.1063814 * x3 - 1.3481102 * x2 + 2.18555832 * x - 0.20219683
                     : t <= 4000.0 ? -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * x - 0.16748867
                                   : 3.081758 * x3 - 5.8733867 * x2 + 3.75112997 * x - 0.37001483;
    return {x, y};
}

std::array<double, 3> tintedWhiteXyz(double temperature, double tint) {
    // The finite test comes first because clamp lets NaN through; an infinite temperature
    // therefore becomes 6500, not 12000.
    const double t = std::isfinite(temperature) ? std::clamp(temperature, 2000.0, 12000.0) : 6500.0;
    const double n = std::isfinite(tint) ? std::clamp(tint, -1.0, 1.0) : 0.0;
    // Shifted so that 6500 K lands exactly on the D65 white.
    const std::array<double, 2> origin = planckianXy(6500.0);
    auto shifted = [&](double k) {
        const std::array<double, 2> p = planckianXy(k);
        return std::array<double, 2>{p[0] - origin[0] + 0.3127, p[1] - origin[1] + 0.329};
    };
    std::array<double, 2> point = uv(shifted(t));
    // A central difference gives the direction of the locus; its 2 K step cancels in the division
    // by length.
    const std::array<double, 2> ahead = uv(shifted(t + 1.0)), behind = uv(shifted(t - 1.0));
    const double du = ahead[0] - behind[0], dv = ahead[1] - behind[1];
    const double length = std::sqrt(du * du + dv * dv);
    // The tint moves across the locus, toward green for positive values.
    const std::array<double, 2> normal = du >= 0 ? std::array<double, 2>{-dv / length, du / length}
                                                 : std::array<double, 2>{dv / length, -du / length};
    // The normal's v part is |du| / length whichever way the locus runs, so the sign of the tint
    // keeps its meaning. Tint 0.5 moves the point by 0.0025.
    point[0] += 0.005 * n * normal[0];
    point[1] += 0.005 * n * normal[1];
    // Inverse of uv(), back to xy.
    const double d = 2.0 * point[0] - 8.0 * point[1] + 4.0;
    const double x = 3.0 * point[0] / d, y = 2.0 * point[1] / d;
    return {x / y, 1.0, (1.0 - x - y) / y};
}

Matrix3x3 invertMatrix3x3(const Matrix3x3& m) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    // First-row cofactors, used for the determinant and again as the first column of the result. m
    // must not be singular, since det divides every element.
    const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const double det = a * A + b * B + c * C;
    return {A / det, -(b * i - c * h) / det, (b * f - c * e) / det,
            B / det, (a * i - c * g) / det,  -(a * f - c * d) / det,
            C / det, -(a * h - b * g) / det, (a * e - b * d) / det};
}

Matrix3x3 whiteBalanceMatrix(bool on, double temperature, double tint) {
    if (!on || (temperature == 6500.0 && tint == 0.0)) return {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const std::array<double, 3> w = tintedWhiteXyz(temperature, tint);
    std::array<double, 3> c{};
    for (int i = 0; i < 3; ++i) c[i] = kBradford[i * 3] * w[0] + kBradford[i * 3 + 1] * w[1] + kBradford[i * 3 + 2] * w[2];
    // One gain per cone: a light with c[2] = 0.5449 gets 1.0898 / 0.5449 = 2 there.
    const Matrix3x3 diagonal = {kD65Cone[0] / c[0], 0, 0, 0, kD65Cone[1] / c[1], 0, 0, 0, kD65Cone[2] / c[2]};
    // Built from the right, in the order a colour column meets the factors.
    const Matrix3x3 db = product(diagonal, kBradford);
    const Matrix3x3 back = product(invertMatrix3x3(kBradford), db);
    const Matrix3x3 left = product(invertMatrix3x3(kSrgbToXyz), back);
    return product(left, kSrgbToXyz);
}
