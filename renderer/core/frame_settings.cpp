/*
 * Three groups of functions, whose only state is one cached index table. The comparisons and
 * copies of settings share that table, so they agree on which words belong to post-processing. The
 * white balance goes from temperature and tint to a point near the Planckian locus, then to an XYZ
 * white, and finally to a matrix that scales cone responses towards D65. The fog function packs
 * its options into separate bit fields of one word.
 */
#include "renderer/core/frame_settings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr Matrix3d kSrgbToXyz = {0.4123907992659595, 0.35758433938387796, 0.1804807884018343,
                                 0.21263900587151036, 0.7151686787677559, 0.07219231536073371,
                                 0.01933081871559185, 0.11919477979462599, 0.9505321522496607};
constexpr Matrix3d kBradford = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
// kBradford applied to the D65 white; the first entry is about 0.8951 * 0.9505 + 0.2664 - 0.1614 *
// 1.0891 = 0.941. A change to the matrix needs new values here.
constexpr double kD65Cone[3] = {0.9413791793313069, 1.0404363829787235, 1.089766595744681};

// The ranges hold 1 + 1 + 6 + 11 + 4 + 6 + 126 = 155 words, and the writes are not bounds-checked.
// A changed range needs a new array size and, for the last one, new literals in
// samePostOnlySettings.
std::array<int, 155> makePostOnlyWords() {
    std::array<int, 155> words{};
    std::size_t n = 0;
    auto range = [&](int first, int last) {
        for (int w = first; w <= last; ++w) words[n++] = w;
    };
    range(0, 0);
    range(8, 8);
    range(21, 26);
    range(36, 46);
    range(59, 62);
    range(96, 101);
    range(132, 257);
    return words;
}

Matrix3d multiply(const Matrix3d& a, const Matrix3d& b) {
    Matrix3d out;
    multiplyMatrix3x3(out.data(), a.data(), b.data());
    return out;
}

std::array<double, 2> uv(std::array<double, 2> xy) {
    const double d = -2 * xy[0] + 12 * xy[1] + 3;
    return {4 * xy[0] / d, 6 * xy[1] / d};
}

}  // namespace

const std::array<int, 155>& postOnlyWords() {
    static const std::array<int, 155> words = makePostOnlyWords();
    return words;
}

void copyPostOnlySettings(LightingSettings& destination, const LightingSettings& source) {
    for (int w : postOnlyWords()) destination[w] = source[w];
}

bool samePostOnlySettings(const LightingSettings& stored, const LightingSettings& current) {
    for (int w : postOnlyWords())
        if (w <= 101 && !(stored[w] == current[w])) return false;
    // The loop above leaves out words beyond 101 because these 126 are compared as bytes: here a
    // NaN matches the same NaN, and +0 differs from -0.
    return std::memcmp(&stored.words[132], &current.words[132], 126 * sizeof(float)) == 0;
}

// Both blocks are copies, so overwriting their post-only words leaves the callers' settings alone.
bool sameExceptPostOnly(LightingSettings a, LightingSettings b) {
    const LightingSettings defaults;
    copyPostOnlySettings(a, defaults);
    copyPostOnlySettings(b, defaults);
    return std::memcmp(a.words.data(), b.words.data(), sizeof a.words) == 0;
}

// A cubic in 1/t gives x and a cubic in x gives y, with the pieces chosen by temperature. The
// range is not checked; tintedWhiteXyz stays within 1999 to 12001.
std::array<double, 2> planckianXy(double t) {
    const double t2 = t * t, t3 = t2 * t;
    const double x = t <= 4000 ? -2.661239e8 / t3 - 234358.9 / t2 + 877.6956 / t + 0.17991
                               : -3.0258469e9 / t3 + 2107037.9 / t2 + 222.6347 / t + 0.24039;
    const double x2 = x * x, x3 = x2 * x;
    double y;
    if (t <= 2222) y = -1.1063814 * x3 - 1.3481102 * x2 + 2.18555832 * x - 0.20219683;
    else if (t <= 4000) y = -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * x - 0.16748867;
    else y = 3.081758 * x3 - 5.8733867 * x2 + 3.75112997 * x - 0.37001483;
    return {x, y};
}

std::array<double, 3> tintedWhiteXyz(double temperature, double tint) {
    // Non-finite input falls back to the neutral values, because std::clamp would pass a NaN
    // through.
    const double t = std::isfinite(temperature) ? std::clamp(temperature, 2000.0, 12000.0) : 6500.0;
    const double g = std::isfinite(tint) ? std::clamp(tint, -1.0, 1.0) : 0.0;
    // Shifted so that 6500 K lands exactly on the D65 white.
    const std::array<double, 2> white = planckianXy(6500);
    auto shifted = [&](double k) {
        const std::array<double, 2> p = planckianXy(k);
        return std::array<double, 2>{p[0] - white[0] + 0.3127, p[1] - white[1] + 0.329};
    };
    std::array<double, 2> point = uv(shifted(t));
    // The points 1 K to either side give the direction of the curve at t; the tint moves the white
    // at right angles to it.
    const std::array<double, 2> ahead = uv(shifted(t + 1)), behind = uv(shifted(t - 1));
    const double du = ahead[0] - behind[0], dv = ahead[1] - behind[1];
    const double length = std::sqrt(du * du + dv * dv);
    // The sign follows du so that nv is never negative: a positive tint raises v whichever way the
    // curve runs. The shift is at most 0.005.
    const double nu = du >= 0 ? -dv / length : dv / length;
    const double nv = du >= 0 ? du / length : -du / length;
    point[0] += 0.005 * g * nu;
    point[1] += 0.005 * g * nv;
    // Inverts uv() to get back to x and y; the return then scales the white to Y = 1.
    const double d = 2 * point[0] - 8 * point[1] + 4;
    const double x = 3 * point[0] / d, y = 2 * point[1] / d;
    return {x / y, 1.0, (1 - x - y) / y};
}

Matrix3d invertMatrix3x3(const Matrix3d& m) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    const Matrix3d adjugate = {e * i - f * h, c * h - b * i, b * f - c * e, f * g - d * i, a * i - c * g,
                               c * d - a * f, d * h - e * g, b * g - a * h, a * e - b * d};
    // Expands along the first row, reusing the cofactors in the adjugate's first column.
    const double determinant = a * adjugate[0] + b * adjugate[3] + c * adjugate[6];
    Matrix3d out;
    for (int k = 0; k < 9; ++k) out[k] = adjugate[k] / determinant;
    return out;
}

// The destination is cleared before a and b are read, so it must not overlap either of them.
double* multiplyMatrix3x3(double destination[9], const double a[9], const double b[9]) {
    for (int i = 0; i < 9; ++i) destination[i] = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) destination[r * 3 + c] += a[r * 3 + k] * b[k * 3 + c];
    return destination;
}

Matrix3d whiteBalanceMatrix(bool on, double temperature, double tint) {
    // The exact test returns a true identity, where the full calculation could leave rounding
    // errors. A NaN temperature does not match and is treated as 6500 further on.
    if (!on || (temperature == 6500 && tint == 0)) return {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const std::array<double, 3> w = tintedWhiteXyz(temperature, tint);
    double cone[3];
    for (int r = 0; r < 3; ++r) cone[r] = kBradford[r * 3] * w[0] + kBradford[r * 3 + 1] * w[1] + kBradford[r * 3 + 2] * w[2];
    // Each cone response of the tinted white is scaled to that of D65. The products below apply
    // from right to left: sRGB to XYZ, to cones, scale, and back again.
    const Matrix3d scale = {kD65Cone[0] / cone[0], 0, 0, 0, kD65Cone[1] / cone[1], 0, 0, 0, kD65Cone[2] / cone[2]};
    const Matrix3d adapted = multiply(invertMatrix3x3(kBradford), multiply(scale, kBradford));
    return multiply(multiply(invertMatrix3x3(kSrgbToXyz), adapted), kSrgbToXyz);
}

std::uint32_t fogPassOptionWord(const FogPassSettings& o, std::uint32_t parity, std::uint8_t secondBit,
                                std::uint8_t coarseLevel) {
    // Depth and samples saturate, so a depth of 20 becomes 15, while the two exponents are masked
    // and wrap: a blockExponent of 5 becomes 1.
    const std::uint32_t depth = static_cast<std::uint32_t>(std::min(std::max(o.depth, 0), 15));
    const std::uint32_t samples = static_cast<std::uint32_t>(std::min(std::max(o.samples, 0), 3));
    // secondBit is not masked and must be 0 or 1 to stay in bit 1. Bit 14 is inverted: it is set
    // when paths is off. Depth 5, samples 2 and glass, with paths on and the rest zero, give 640 +
    // 4096 + 32768 = 37504.
    return (parity & 1u) | (static_cast<std::uint32_t>(secondBit) * 2u) |
           ((static_cast<std::uint32_t>(o.blockExponent) & 3u) << 2) |
           ((static_cast<std::uint32_t>(o.coarseExponent) & 7u) << 4) | (depth << 7) | (samples << 11) |
           ((coarseLevel ? 1u : 0u) << 13) | ((o.paths ? 0u : 1u) << 14) | ((o.glass ? 1u : 0u) << 15);
}
