#pragma once
// The cloud model drawn into the environment, shared by the CPU cloud bake
// (renderer/sky/clouds) and the GPU cloud bake's kernels (kernels/sky): integer-hashed
// gradient noise, the density of the cumulus slab and the depth of the cirrus sheet, the
// march that composites them over the clear sky, and the sunlight they let through. Lengths
// are metres and the arithmetic is double precision; the device bake takes the same march
// eight texels at a time in float lanes (kernels/sky/cloud_march_lanes.h), so it draws the
// clouds of the CPU bake within float rounding. Header only; it needs nothing beyond the
// standard library.

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

namespace cloud_model {

using Vec3 = std::array<double, 3>;

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kEarthRadius = 6360000.0;
inline constexpr double kCirrusAltitude = 8000.0;

// The noise's integer hash of 32-bit words: one, or a vector of them for the device bake's lanes.
template <typename Words>
inline Words lowbiasWords(Words x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

inline std::uint32_t lowbias(std::uint32_t x) { return lowbiasWords(x); }

// The per-texel jitter of the cloud march: a hash of the row and column, 0..1.
inline double texelJitter(std::uint32_t row, std::uint32_t column) {
    const std::uint32_t h = lowbias((column * 0x8DA6B343u) ^ (row * 0xD8163841u) ^ 0xDD6B7A48u);
    return static_cast<double>(h >> 8) * (1.0 / 16777216.0);
}

namespace detail {

inline double fade(double t) { return t * t * t * (t * (6.0 * t - 15.0) + 10.0); }
inline double smooth(double t) { return t * t * (3.0 - 2.0 * t); }

inline double henyeyGreenstein(double g, double mu) {
    const double e = std::max(1.0 + g * g - 2.0 * g * mu, 1e-9);
    return (1.0 - g * g) / (4.0 * kPi * e * std::sqrt(e));
}

struct Gradients2 {
    double x[16], y[16];
    Gradients2() {
        for (int i = 0; i < 16; ++i) {
            x[i] = std::cos((i + 0.5) * kPi / 8.0);
            y[i] = std::sin((i + 0.5) * kPi / 8.0);
        }
    }
};

inline const Gradients2& gradients2() {
    static const Gradients2 g;
    return g;
}

inline constexpr int kGradients3[12][3] = {{1, 1, 0},  {-1, 1, 0},  {1, -1, 0}, {-1, -1, 0}, {1, 0, 1},  {-1, 0, 1},
                                           {1, 0, -1}, {-1, 0, -1}, {0, 1, 1},  {0, -1, 1},  {0, 1, -1}, {0, -1, -1}};

inline std::uint32_t cell(double v) { return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::floor(v))); }

// std::floor without the library call (the noise takes several per sample): the same value,
// the sign of a zero included. At 2^52 and beyond every double is whole; NaN and the
// infinities come back as they are.
[[gnu::always_inline]] inline double floorOf(double v) {
    if (!(std::fabs(v) < 4503599627370496.0)) return v;
    double t = static_cast<double>(static_cast<std::int64_t>(v));
    if (t > v) t -= 1.0;
    return t == 0.0 ? std::copysign(0.0, v) : t;
}

// One lattice coordinate: the floor, its cell and the offset in the cell.
struct Lattice {
    std::uint32_t cell;
    double offset;
};
[[gnu::always_inline]] inline Lattice lattice(double v) {
    const double f = floorOf(v);
    return {static_cast<std::uint32_t>(static_cast<std::int64_t>(f)), v - f};
}

// The 3D gradients as doubles (the same values as kGradients3's integers).
inline constexpr double kGradients3d[12][3] = {{1, 1, 0},  {-1, 1, 0},  {1, -1, 0}, {-1, -1, 0}, {1, 0, 1},  {-1, 0, 1},
                                               {1, 0, -1}, {-1, 0, -1}, {0, 1, 1},  {0, -1, 1},  {0, 1, -1}, {0, -1, -1}};

// The 2D noise with its gradient table given (the fbm looks the table up once).
[[gnu::always_inline]] inline double gradientNoise2With(const Gradients2& g, double x, double y, std::uint32_t seed) {
    const Lattice lx = lattice(x), ly = lattice(y);
    const double fx = lx.offset, fy = ly.offset;
    const std::uint32_t k = seed * 0xCB1AB31Fu + 0x9E3779B9u;
    const std::uint32_t hx0 = lx.cell * 0x8DA6B343u, hx1 = (lx.cell + 1u) * 0x8DA6B343u;
    const std::uint32_t hy0 = (ly.cell * 0xD8163841u) ^ k, hy1 = ((ly.cell + 1u) * 0xD8163841u) ^ k;
    const std::uint32_t i00 = lowbias(hx0 ^ hy0) & 15u, i10 = lowbias(hx1 ^ hy0) & 15u;
    const std::uint32_t i01 = lowbias(hx0 ^ hy1) & 15u, i11 = lowbias(hx1 ^ hy1) & 15u;
    const double c00 = g.x[i00] * (fx - 0) + g.y[i00] * (fy - 0);
    const double c10 = g.x[i10] * (fx - 1) + g.y[i10] * (fy - 0);
    const double c01 = g.x[i01] * (fx - 0) + g.y[i01] * (fy - 1);
    const double c11 = g.x[i11] * (fx - 1) + g.y[i11] * (fy - 1);
    const double u = fade(fx), v = fade(fy);
    const double n0 = c00 + (c10 - c00) * u;
    const double n1 = c01 + (c11 - c01) * u;
    return (n0 + (n1 - n0) * v) * 1.41421356;
}

[[gnu::always_inline]] inline double gradientNoise3At(double x, double y, double z, std::uint32_t seed) {
    const Lattice lx = lattice(x), ly = lattice(y), lz = lattice(z);
    const double fx = lx.offset, fy = ly.offset, fz = lz.offset;
    const std::uint32_t hx[2] = {lx.cell * 0x8DA6B343u, (lx.cell + 1u) * 0x8DA6B343u};
    double corners[2][2][2];
    for (std::uint32_t c = 0; c < 2; ++c) {
        const std::uint32_t Z = lz.cell + c;
        const std::uint32_t zKey = ((Z * 0x85EBCA6Bu) ^ seed) * 0xCB1AB31Fu + 0x9E3779B9u;
        const std::uint32_t zMix = Z * 0x9E3779B1u;
        const double dz = fz - c;
        for (std::uint32_t b = 0; b < 2; ++b) {
            const std::uint32_t yzKey = zKey ^ (((ly.cell + b) ^ zMix) * 0xD8163841u);
            const double dy = fy - b;
            for (std::uint32_t a = 0; a < 2; ++a) {
                const double* gr = kGradients3d[lowbias(yzKey ^ hx[a]) % 12u];
                corners[c][b][a] = gr[0] * (fx - a) + gr[1] * dy + gr[2] * dz;
            }
        }
    }
    const double u = fade(fx), v = fade(fy), w = fade(fz);
    auto alongX = [&](std::uint32_t b, std::uint32_t c) { return corners[c][b][0] + (corners[c][b][1] - corners[c][b][0]) * u; };
    auto alongY = [&](std::uint32_t c) { return alongX(0, c) + (alongX(1, c) - alongX(0, c)) * v; };
    return alongY(0) + (alongY(1) - alongY(0)) * w;
}

#if defined(__x86_64__)
// gradientNoise3At with its eight corners in vector lanes (lane a + 2b + 4c): each lane does
// the scalar corner's integer hash and floating-point operations in the same order, and the
// lerps pair the lanes as the scalar lerps pair the corners, so the value is the same bits.
// Only where the processor has AVX2 (wideNoise3).
typedef std::uint32_t Words8 __attribute__((vector_size(32)));

[[gnu::target("avx2")]] inline double gradientNoise3Wide(double x, double y, double z, std::uint32_t seed) {
    const Lattice lx = lattice(x), ly = lattice(y), lz = lattice(z);
    const double fx = lx.offset, fy = ly.offset, fz = lz.offset;
    const Words8 a = {0, 1, 0, 1, 0, 1, 0, 1}, b = {0, 0, 1, 1, 0, 0, 1, 1}, c = {0, 0, 0, 0, 1, 1, 1, 1};
    const Words8 Z = lz.cell + c;
    const Words8 key = (((Z * 0x85EBCA6Bu) ^ seed) * 0xCB1AB31Fu + 0x9E3779B9u) ^
                       (((ly.cell + b) ^ (Z * 0x9E3779B1u)) * 0xD8163841u) ^ ((lx.cell + a) * 0x8DA6B343u);
    // lowbias, lane by lane.
    Words8 h = key;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    // h % 12 by the multiply-high of h / 12 (exact for every 32-bit h).
    const __m256i hv = reinterpret_cast<__m256i>(h);
    const __m256i magic = _mm256_set1_epi32(static_cast<int>(0xAAAAAAABu));
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(hv, magic), 35);
    const __m256i odd = _mm256_slli_epi64(_mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(hv, 32), magic), 35), 32);
    const Words8 q = reinterpret_cast<Words8>(_mm256_or_si256(even, odd));
    const __m256i index = reinterpret_cast<__m256i>(h - q * 12u);
    // The gradients' components of each lane's index (kGradients3's rows 0-7, then 8-11 by the
    // index's low bits), as doubles.
    const __m256i upper = _mm256_cmpgt_epi32(index, _mm256_set1_epi32(7));
    const __m256i gxi = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(_mm256_setr_epi32(1, -1, 1, -1, 1, -1, 1, -1), index),
                                           _mm256_setzero_si256(), upper);
    const __m256i gyi = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(_mm256_setr_epi32(1, 1, -1, -1, 0, 0, 0, 0), index),
                                           _mm256_permutevar8x32_epi32(_mm256_setr_epi32(1, -1, 1, -1, 0, 0, 0, 0), index), upper);
    const __m256i gzi = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(_mm256_setr_epi32(0, 0, 0, 0, 1, 1, -1, -1), index),
                                           _mm256_permutevar8x32_epi32(_mm256_setr_epi32(1, 1, -1, -1, 0, 0, 0, 0), index), upper);
    const __m256d dxLow = _mm256_sub_pd(_mm256_set1_pd(fx), _mm256_setr_pd(0, 1, 0, 1));
    const __m256d dyLow = _mm256_sub_pd(_mm256_set1_pd(fy), _mm256_setr_pd(0, 0, 1, 1));
    const __m256d dz[2] = {_mm256_set1_pd(fz - 0.0), _mm256_set1_pd(fz - 1.0)};
    // Corners of c = 0 (lanes 0-3) and of c = 1 (lanes 4-7).
    __m256d corners[2];
    for (int half = 0; half < 2; ++half) {
        const __m256d gx = _mm256_cvtepi32_pd(half == 0 ? _mm256_castsi256_si128(gxi) : _mm256_extracti128_si256(gxi, 1));
        const __m256d gy = _mm256_cvtepi32_pd(half == 0 ? _mm256_castsi256_si128(gyi) : _mm256_extracti128_si256(gyi, 1));
        const __m256d gz = _mm256_cvtepi32_pd(half == 0 ? _mm256_castsi256_si128(gzi) : _mm256_extracti128_si256(gzi, 1));
        corners[half] = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(gx, dxLow), _mm256_mul_pd(gy, dyLow)),
                                      _mm256_mul_pd(gz, dz[half]));
    }
    const __m256d c0 = corners[0], c1 = corners[1];
    const double u = fade(fx), v = fade(fy), w = fade(fz);
    // Along x: lanes (b, c) = (0, 0), (0, 1), (1, 0), (1, 1).
    const __m256d at0 = _mm256_unpacklo_pd(c0, c1), at1 = _mm256_unpackhi_pd(c0, c1);
    const __m256d alongX = _mm256_add_pd(at0, _mm256_mul_pd(_mm256_sub_pd(at1, at0), _mm256_set1_pd(u)));
    // Along y: lanes c = 0, 1.
    const __m128d y0 = _mm256_castpd256_pd128(alongX), y1 = _mm256_extractf128_pd(alongX, 1);
    const __m128d alongY = _mm_add_pd(y0, _mm_mul_pd(_mm_sub_pd(y1, y0), _mm_set1_pd(v)));
    const double z0 = _mm_cvtsd_f64(alongY), z1 = _mm_cvtsd_f64(_mm_unpackhi_pd(alongY, alongY));
    return z0 + (z1 - z0) * w;
}

inline const bool wideNoise3 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// The 3D noise, in lanes where the processor allows.
[[gnu::always_inline]] inline double gradientNoise3Fast(double x, double y, double z, std::uint32_t seed) {
#if defined(__x86_64__)
    if (wideNoise3) return gradientNoise3Wide(x, y, z, seed);
#endif
    return gradientNoise3At(x, y, z, seed);
}

}  // namespace detail

inline double gradientNoise2(double x, double y, std::uint32_t seed) {
    return detail::gradientNoise2With(detail::gradients2(), x, y, seed);
}

inline double gradientNoise3(double x, double y, double z, std::uint32_t seed) {
    return detail::gradientNoise3At(x, y, z, seed);
}

// The 2D noise's largest size (its gradients are unit vectors: 1 / sqrt 2 at most, scaled by
// sqrt 2), with room for rounding.
inline constexpr double kNoise2Bound = 1.01;

// The fbm of the 2D noise into `out` where it may end above `floor`; false, `out` not set, once
// the octaves still to come cannot lift it to `floor` (each adds at most its weight times
// kNoise2Bound). Where it gives a value, it is the whole fbm's: the same sums in the same order.
inline bool fbmNoise2Reaches(double x, double y, double octaves, std::uint32_t seed, double floor, double& out) {
    const int n = static_cast<int>(std::ceil(std::max(octaves, 1.0)));
    double amplitude = 1, total = 0;
    for (int i = 0; i < n; ++i) {
        total += amplitude * std::clamp(octaves - i, 0.0, 1.0);
        amplitude *= 0.5;
    }
    const double scale = 0.5 / std::max(total, 1e-9);
    const detail::Gradients2& g = detail::gradients2();
    const double r = 0.6435, cr = std::cos(r), sr = std::sin(r);
    double sum = 0, left = total;
    amplitude = 1;
    for (int i = 0; i < n; ++i) {
        const double w = amplitude * std::clamp(octaves - i, 0.0, 1.0);
        sum += detail::gradientNoise2With(g, x, y, seed + 101u * static_cast<std::uint32_t>(i)) * w;
        left -= w;
        if ((sum + kNoise2Bound * std::max(left, 0.0)) * scale + 0.5 < floor) return false;
        amplitude *= 0.5;
        const double nx = (x * cr - y * sr) * 2.03 + 17.1;
        const double ny = (x * sr + y * cr) * 2.03 - 9.7;
        x = nx;
        y = ny;
    }
    out = std::clamp(sum * 0.5 / std::max(total, 1e-9) + 0.5, 0.0, 1.0);
    return true;
}

// Octaves of the 2D noise, each a rotated, doubled copy of the last at half the weight, in
// [0, 1]; a fractional octave count weighs the last octave by its fraction.
inline double fbmNoise2(double x, double y, double octaves, std::uint32_t seed) {
    double out = 0;
    fbmNoise2Reaches(x, y, octaves, seed, -std::numeric_limits<double>::infinity(), out);
    return out;
}

// The light that reaches the clouds (linear RGB).
struct Light {
    Vec3 sun{};              // sunlight on the clouds
    Vec3 sunDir{0, 0, 1};    // toward the sun
    Vec3 ambient{};          // clear-sky irradiance / pi
    Vec3 ground{};           // light from the ground below the slab
    double turbidity = 2.5;
};

// What one march asks for beyond the direction: the step angle (radians per texel), the
// texel's jitter, the quality (steps per feature), the most steps it may take, and whether
// the density takes its detail octaves (domain warp and erosion).
struct March {
    double stepAngle = 0;
    double jitter = 0.5;
    double quality = 1;
    int maxSteps = INT_MAX;
    bool detail = true;
};

// The slab's and the sheet's derived parameters.
struct Slab {
    std::uint32_t seed = 12345u + 1u * 0x9E3779B1u;
    double base = 1500, top = 2400, featureSize = 1000, extinction = 0.03, topFade = 0.2, windX = 0, windY = 0;
    double coverageFraction = 0.35;  // as given (the density clamps it to 0..1)
    double softnessFraction = 0.5;   // clamped to 0..1
    double cirrusAmount = 0;         // as given
    double windCos = 0, windSin = 1; // of the wind direction

    // Distance along d from the ground to the shell at this altitude.
    static double shellDistance(const Vec3& d, double altitude) {
        const double b = d[2] * kEarthRadius;
        const double r = kEarthRadius + altitude;
        return std::sqrt(std::max(r * r + b * b - kEarthRadius * kEarthRadius, 0.0)) - b;
    }
    static double altitudeOf(const Vec3& p) {
        return std::sqrt(p[0] * p[0] + p[1] * p[1] + (p[2] + kEarthRadius) * (p[2] + kEarthRadius)) - kEarthRadius;
    }

    // Density 0..1 at a horizontal position, a height fraction (0 base, 1 top), octaves and
    // detail octaves (0: no domain warp and no erosion).
    double density(double x, double y, double h, double o, double e) const {
        if (h < 0.0 || h > 1.0) return 0.0;
        const double soft = softnessFraction;
        if (e > 0.0) {
            const double s = 1.3 / featureSize;
            const double u = (x - windX) * s, v = (y - windY) * s, w = (top - base) * h * s;
            const double a = featureSize * 0.22 * h;
            const double dx = detail::gradientNoise3Fast(u + 7.1, v - 3.3, w, seed ^ 0x68E31DA4u) * a;
            const double dy = detail::gradientNoise3Fast(u - 11.7, v + 5.9, w + 17.3, seed ^ 0xB5297A4Du) * a;
            x += dx;
            y += dy;
        }
        const double c = std::clamp(coverageFraction, 0.0, 1.0);
        // An fbm at or below 0.5 + (0.5 - c) / 2.4 leaves no cloud (g below is 0 there). Higher
        // in the slab it needs more: the cloud's top, g^0.65, must pass h (b below is 0 until
        // then), so g must pass h^(1 / 0.65), which is at least h^2 on 0..1, and the fbm
        // 0.5 + (0.5 - c + h^2 max(c, 0.08)) / 2.4. Where its octaves cannot reach that (less
        // margins far above the rounding), the density is the 0 it would be.
        double fbm = 0.0;
        const double above = std::max(h * h - 1e-6, 0.0) * std::max(c, 0.08);
        if (c > 0.0 && !fbmNoise2Reaches((x - windX) / featureSize, (y - windY) / featureSize, o, seed,
                                         0.5 + (0.5 - c + above) / 2.4 - 1e-6, fbm))
            return 0.0;
        if (!(c > 0.0)) fbm = fbmNoise2((x - windX) / featureSize, (y - windY) / featureSize, o, seed);
        const double n = (fbm - 0.5) * 2.4 + 0.5;
        const double g = c <= 0.0 ? 0.0 : std::clamp((std::clamp(n, 0.0, 1.0) - (1.0 - c)) / std::max(c, 0.08), 0.0, 1.0);
        if (g <= 0.0) return 0.0;
        const double a = std::clamp(h / (soft * 0.15 + 0.05), 0.0, 1.0);
        const double b = std::clamp((std::pow(g, 0.65) - h) / topFade, 0.0, 1.0);
        const double d = detail::smooth(a) * detail::smooth(b) * std::min(3.0 * g, 1.0);
        if (d <= 0.0) return 0.0;
        if (e <= 0.0) return d;
        const double s = 3.2 / featureSize;
        double X = (x - windX) * s + 31.4, Y = (y - windY) * s - 12.9, Z = (top - base) * s * h;
        const int octaves = static_cast<int>(std::ceil(std::max(e, 1.0)));
        double amplitude = 1, sum = 0, total = 0;
        for (int i = 0; i < octaves; ++i) {
            const double w = amplitude * std::clamp(e - i, 0.0, 1.0);
            sum += detail::gradientNoise3Fast(X, Y, Z, (seed ^ 0x5BD1E995u) + 131u * static_cast<std::uint32_t>(i)) * w;
            total += w;
            Z = Z * 2.01 + 7.7;
            amplitude *= 0.5;
            const double nx = (0.8 * X - 0.6 * Y) * 2.01 + 5.3;
            const double ny = (0.6 * X + 0.8 * Y) * 2.01 - 3.1;
            X = nx;
            Y = ny;
        }
        const double N = std::clamp(sum * 0.5 / std::max(total, 1e-9) + 0.5, 0.0, 1.0);
        const double M = (0.8 - 0.4 * soft) * (1.0 - 0.5 * d) * (0.4 * h + 0.6);
        return std::clamp((d - (1.0 - N) * M) / std::max(1.0 - 0.6 * M, 0.001), 0.0, 1.0);
    }

    // Optical depth of the cirrus sheet along a unit direction.
    double cirrusDepth(const Vec3& d, double o) const {
        if (!(cirrusAmount > 0.0) || d[2] <= 0.0) return 0.0;
        const double t = shellDistance(d, kCirrusAltitude);
        // Cirrus drifts 1.6 times faster, in streaks four times longer along the wind.
        const double px = t * d[0] - 1.6 * windX, py = t * d[1] - 1.6 * windY;
        const double u = (windCos * py + windSin * px) / (6.0 * featureSize);
        const double v = (windSin * py - windCos * px) / (1.5 * featureSize);
        const double f = fbmNoise2(u, v, o, seed ^ 0x27D4EB2Du);
        return cirrusAmount * 0.35 * std::clamp((f - 0.45) * 3.0, 0.0, 1.0) * detail::smooth(std::clamp(d[2] / 0.08, 0.0, 1.0));
    }

    // Replaces the clear-sky RGB of a view direction by the sky seen through and with the clouds.
    void composite(const Light& L, const Vec3& d, const March& m, float rgb[3]) const {
        if (d[2] <= 0.0) return;
        const double mu = d[0] * L.sunDir[0] + d[1] * L.sunDir[1] + d[2] * L.sunDir[2];
        // Scattering orders k = 0, 1, 2: phase, depth scale 0.4^k and weight 0.45^k.
        constexpr double kHalf[3] = {1.0, 0.5, 0.25};
        constexpr double kDepthScale[3] = {1.0, 0.4, 0.4 * 0.4};
        constexpr double kOrderWeight[3] = {1.0, 0.45, 0.45 * 0.45};
        double phase[3];
        for (int k = 0; k < 3; ++k)
            phase[k] = 0.8 * detail::henyeyGreenstein(0.75 * kHalf[k], mu) + 0.2 * detail::henyeyGreenstein(-0.25 * kHalf[k], mu);

        // Cirrus sheet.
        double cirrusT = 1.0;
        Vec3 cirrusLight = {0, 0, 0};
        {
            const double t = shellDistance({d[0], d[1], std::max(d[2], 0.0)}, kCirrusAltitude);
            const double footprint = t * m.stepAngle / std::max(0.03, d[2]);
            const double o = std::clamp(std::log2(1.5 * featureSize / std::max(1.0, footprint)) - 0.5, 1.0, 6.0);
            const double tau = cirrusDepth(d, o);
            if (tau > 0.0) {
                cirrusT = std::exp(-tau);
                const double ph = 0.7 * detail::henyeyGreenstein(0.75, mu) + 0.3 * detail::henyeyGreenstein(0.1, mu);
                for (int c = 0; c < 3; ++c) cirrusLight[c] = (ph * L.sun[c] + 0.9 * L.ambient[c]) * (1.0 - cirrusT);
            }
        }

        // Cumulus slab, ray-marched between its base and top shells.
        double X = 1.0;
        Vec3 I = {0, 0, 0};
        double haze = 0.0;
        if (coverageFraction > 0.0 && extinction > 0.0) {
            const double t0 = shellDistance(d, base), t1 = shellDistance(d, top);
            haze = std::exp(-(t0 + t1) * 0.5 / (300000.0 / std::clamp(L.turbidity, 1.7, 10.0)));
            if (haze > 0.002) {
                const double q = m.quality;
                const int n = std::min(std::clamp(static_cast<int>(std::ceil((t1 - t0) * q / std::max(30.0, 0.08 * featureSize))),
                                                  static_cast<int>(std::floor(16.0 * q)), static_cast<int>(std::floor(64.0 * q))),
                                       m.maxSteps);
                const double delta = (t1 - t0) / n;
                const Vec3& sd = L.sunDir;
                const double slab = top - base;
                for (int i = 0; X > 0.003 && i < n; ++i) {
                    const double s = (i + m.jitter) * delta + t0;
                    const Vec3 p = {s * d[0], s * d[1], s * d[2]};
                    const double h = (altitudeOf(p) - base) / slab;
                    const double f =
                        std::max(0.6 * delta, s * m.stepAngle / std::max(0.02, d[2] * kEarthRadius / (base + kEarthRadius) + s / (2.0 * kEarthRadius)));
                    const double o = std::clamp(std::log2(featureSize / std::max(1.0, f)) - 0.5, 1.0, 8.0);
                    const double detailOctaves = m.detail ? std::clamp(o - 3.0, 0.0, 3.0) : 0.0;
                    const double rho = density(p[0], p[1], h, o, detailOctaves);
                    if (!(rho > 0.0)) continue;
                    const double sigma = rho * extinction;
                    // Light march toward the sun.
                    const double a = std::min(std::max(1.0 - h, 0.0) * slab / std::max(0.05, sd[2]) + 150.0, 3000.0);
                    double depth = 0.0, previous = 0.0;
                    for (double fraction : {0.06, 0.16, 0.34, 0.7}) {
                        const Vec3 qp = {p[0] + fraction * a * sd[0], p[1] + fraction * a * sd[1], p[2] + fraction * a * sd[2]};
                        const double rq = density(qp[0], qp[1], (altitudeOf(qp) - base) / slab, std::min(4.0, o), 0.0);
                        depth += rq * extinction * (fraction - previous) * a;
                        previous = fraction;
                    }
                    // Scattering of this step.
                    double ms = 0.0;
                    for (int k = 0; k < 3; ++k) ms += std::exp(-depth * kDepthScale[k]) * kOrderWeight[k] * phase[k];
                    const double hb = std::clamp(h, 0.0, 1.0);
                    const double groundW = (1.0 - hb) * 0.6;
                    const double ambientW = 0.7 * hb + 0.3;
                    const double stepT = std::exp(-sigma * delta);
                    const double powder = 1.0 - 0.4 * std::exp(-150.0 * sigma);
                    const double sunW =
                        powder * ms + (std::max(0.0, sd[2]) / kPi) / (depth * std::max(0.05, sd[2]) * 0.1125 + 1.0) * 0.45;
                    for (int c = 0; c < 3; ++c)
                        I[c] += (ambientW * L.ambient[c] + sunW * L.sun[c] + groundW * L.ground[c]) * X * (1.0 - stepT);
                    X *= stepT;
                }
            }
        }

        for (int c = 0; c < 3; ++c) {
            const double through = (rgb[c] * cirrusT + cirrusLight[c]) * (1.0 - (1.0 - X) * haze) + I[c] * haze;
            rgb[c] = static_cast<float>(std::max(through, 0.0));
        }
    }

    // Sunlight let through toward a direction, 0..1, from a ground point (x, y) (the slab's
    // shells are taken over that point).
    double sunTransmittance(const Vec3& d, double turbidity, double x = 0.0, double y = 0.0) const {
        if (d[2] <= 0.0) return 1.0;
        const double cirrusT = std::exp(-cirrusDepth(d, 5.0));
        if (coverageFraction <= 0.0 || extinction <= 0.0) return cirrusT;
        const double t0 = shellDistance(d, base), t1 = shellDistance(d, top);
        const double step = (t1 - t0) / 32.0;
        double depth = 0.0;
        for (int i = 0; i < 32; ++i) {
            const double s = (i + 0.5) * step + t0;
            const Vec3 p = {s * d[0], s * d[1], s * d[2]};
            depth += density(p[0] + x, p[1] + y, (altitudeOf(p) - base) / (top - base), 6.0, 2.0) * extinction * step;
        }
        const double haze = std::exp(-(t0 + t1) * 0.5 / (300000.0 / std::clamp(turbidity, 1.7, 10.0)));
        return cirrusT * (1.0 - haze * (1.0 - std::exp(-depth)));
    }
};

}  // namespace cloud_model
