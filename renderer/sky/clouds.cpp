#include "renderer/sky/clouds.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "renderer/sky/preetham.h"

namespace sky {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kR = kEarthRadius;

double fade(double t) { return t * t * t * (t * (6.0 * t - 15.0) + 10.0); }
double smooth(double t) { return t * t * (3.0 - 2.0 * t); }

double henyeyGreenstein(double g, double mu) {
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

constexpr int kGradients3[12][3] = {{1, 1, 0},  {-1, 1, 0},  {1, -1, 0}, {-1, -1, 0}, {1, 0, 1},  {-1, 0, 1},
                                    {1, 0, -1}, {-1, 0, -1}, {0, 1, 1},  {0, -1, 1},  {0, 1, -1}, {0, -1, -1}};

std::uint32_t cell(double v) { return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::floor(v))); }

}  // namespace

std::uint32_t lowbias(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

double gradientNoise2(double x, double y, std::uint32_t seed) {
    static const Gradients2 g;
    const double fx = x - std::floor(x), fy = y - std::floor(y);
    const std::uint32_t ix = cell(x), iy = cell(y);
    const std::uint32_t k = seed * 0xCB1AB31Fu + 0x9E3779B9u;
    auto corner = [&](std::uint32_t a, std::uint32_t b) {
        const std::uint32_t i = lowbias(((ix + a) * 0x8DA6B343u) ^ ((iy + b) * 0xD8163841u) ^ k) & 15u;
        return g.x[i] * (fx - a) + g.y[i] * (fy - b);
    };
    const double u = fade(fx), v = fade(fy);
    const double n0 = corner(0, 0) + (corner(1, 0) - corner(0, 0)) * u;
    const double n1 = corner(0, 1) + (corner(1, 1) - corner(0, 1)) * u;
    return (n0 + (n1 - n0) * v) * 1.41421356;
}

double gradientNoise3(double x, double y, double z, std::uint32_t seed) {
    const double fx = x - std::floor(x), fy = y - std::floor(y), fz = z - std::floor(z);
    const std::uint32_t ix = cell(x), iy = cell(y), iz = cell(z);
    auto corner = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        const std::uint32_t Z = iz + c;
        const std::uint32_t key = (((Z * 0x85EBCA6Bu) ^ seed) * 0xCB1AB31Fu + 0x9E3779B9u) ^
                                  (((iy + b) ^ (Z * 0x9E3779B1u)) * 0xD8163841u) ^ ((ix + a) * 0x8DA6B343u);
        const int* gr = kGradients3[lowbias(key) % 12u];
        return gr[0] * (fx - a) + gr[1] * (fy - b) + gr[2] * (fz - c);
    };
    const double u = fade(fx), v = fade(fy), w = fade(fz);
    auto alongX = [&](std::uint32_t b, std::uint32_t c) { return corner(0, b, c) + (corner(1, b, c) - corner(0, b, c)) * u; };
    auto alongY = [&](std::uint32_t c) { return alongX(0, c) + (alongX(1, c) - alongX(0, c)) * v; };
    return alongY(0) + (alongY(1) - alongY(0)) * w;
}

double fbmNoise2(double x, double y, double octaves, std::uint32_t seed) {
    const int n = static_cast<int>(std::ceil(std::max(octaves, 1.0)));
    const double r = 0.6435, cr = std::cos(r), sr = std::sin(r);
    double amplitude = 1, sum = 0, total = 0;
    for (int i = 0; i < n; ++i) {
        const double w = amplitude * std::clamp(octaves - i, 0.0, 1.0);
        sum += gradientNoise2(x, y, seed + 101u * static_cast<std::uint32_t>(i)) * w;
        total += w;
        amplitude *= 0.5;
        const double nx = (x * cr - y * sr) * 2.03 + 17.1;
        const double ny = (x * sr + y * cr) * 2.03 - 9.7;
        x = nx;
        y = ny;
    }
    return std::clamp(sum * 0.5 / std::max(total, 1e-9) + 0.5, 0.0, 1.0);
}

CloudField::CloudField(const SkyBakeParams& p)
    : clouds(p.clouds), coverage(p.coverage), densityParameter(p.density), height(p.height), thickness(p.thickness),
      scale(p.scale), variety(p.variety), softness(p.softness), cirrus(p.cirrus), windDirection(p.windDirection),
      windSpeed(p.windSpeed), offsetX(p.offsetX), offsetY(p.offsetY), cloudTime(p.cloudTime),
      shadowsSun(p.shadowsSun), shadowStrength(p.shadowStrength), shadowBit1Clear(p.shadowBit1Clear) {
    const double v = std::isnan(variety) ? 0.0 : std::clamp(static_cast<double>(variety), 0.0, 1e6);
    seed = 12345u + static_cast<std::uint32_t>(std::llround(v)) * 0x9E3779B1u;
    base = std::clamp(static_cast<double>(height), 50.0, 20000.0);
    top = base + std::clamp(static_cast<double>(thickness), 20.0, 8000.0);
    featureSize = std::clamp(static_cast<double>(scale), 0.05, 50.0) * 1000.0;
    extinction = std::clamp(static_cast<double>(densityParameter), 0.0, 4.0) * 0.04;
    topFade = std::clamp(static_cast<double>(softness), 0.0, 1.0) * 0.36 + 0.04;
    const double w = windDirection * kPi / 180.0;
    const double travel = static_cast<double>(windSpeed) * cloudTime;
    windX = std::sin(w) * travel + offsetX;
    windY = std::cos(w) * travel + offsetY;
}

double CloudField::shellDistance(const Vec3d& d, double altitude) {
    const double b = d[2] * kR;
    const double r = kR + altitude;
    return std::sqrt(std::max(r * r + b * b - kR * kR, 0.0)) - b;
}

double CloudField::density(double x, double y, double h, double o, double e) const {
    if (h < 0.0 || h > 1.0) return 0.0;
    const double soft = std::clamp(static_cast<double>(softness), 0.0, 1.0);
    // Domain warp.
    if (e > 0.0) {
        const double s = 1.3 / featureSize;
        const double u = (x - windX) * s, v = (y - windY) * s, w = (top - base) * h * s;
        const double a = featureSize * 0.22 * h;
        const double dx = gradientNoise3(u + 7.1, v - 3.3, w, seed ^ 0x68E31DA4u) * a;
        const double dy = gradientNoise3(u - 11.7, v + 5.9, w + 17.3, seed ^ 0xB5297A4Du) * a;
        x += dx;
        y += dy;
    }
    // Coverage.
    const double n = (fbmNoise2((x - windX) / featureSize, (y - windY) / featureSize, o, seed) - 0.5) * 2.4 + 0.5;
    const double c = std::clamp(static_cast<double>(coverage), 0.0, 1.0);
    const double g = c <= 0.0 ? 0.0 : std::clamp((std::clamp(n, 0.0, 1.0) - (1.0 - c)) / std::max(c, 0.08), 0.0, 1.0);
    if (g <= 0.0) return 0.0;
    // Height shape.
    const double a = std::clamp(h / (soft * 0.15 + 0.05), 0.0, 1.0);
    const double b = std::clamp((std::pow(g, 0.65) - h) / topFade, 0.0, 1.0);
    const double d = smooth(a) * smooth(b) * std::min(3.0 * g, 1.0);
    if (d <= 0.0) return 0.0;
    if (e <= 0.0) return d;
    // Erosion.
    const double s = 3.2 / featureSize;
    double X = (x - windX) * s + 31.4, Y = (y - windY) * s - 12.9, Z = (top - base) * s * h;
    const int octaves = static_cast<int>(std::ceil(std::max(e, 1.0)));
    double amplitude = 1, sum = 0, total = 0;
    for (int i = 0; i < octaves; ++i) {
        const double w = amplitude * std::clamp(e - i, 0.0, 1.0);
        sum += gradientNoise3(X, Y, Z, (seed ^ 0x5BD1E995u) + 131u * static_cast<std::uint32_t>(i)) * w;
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

double CloudField::cirrusDepth(const Vec3d& d, double o) const {
    if (!(cirrus > 0.0f) || d[2] <= 0.0) return 0.0;
    const double t = shellDistance(d, kCirrusAltitude);
    // Cirrus drifts 1.6 times faster, in streaks four times longer along the wind.
    const double px = t * d[0] - 1.6 * windX, py = t * d[1] - 1.6 * windY;
    const double w = windDirection * kPi / 180.0;
    const double u = (std::cos(w) * py + std::sin(w) * px) / (6.0 * featureSize);
    const double v = (std::sin(w) * py - std::cos(w) * px) / (1.5 * featureSize);
    const double f = fbmNoise2(u, v, o, seed ^ 0x27D4EB2Du);
    return cirrus * 0.35 * std::clamp((f - 0.45) * 3.0, 0.0, 1.0) * smooth(std::clamp(d[2] / 0.08, 0.0, 1.0));
}

void CloudField::composite(const CloudLighting& L, const Vec3d& d, double alpha, double jitter, float rgb[3],
                           double quality) const {
    if (d[2] <= 0.0) return;
    const double mu = d[0] * L.sunDir[0] + d[1] * L.sunDir[1] + d[2] * L.sunDir[2];
    // Scattering orders k = 0, 1, 2: phase, depth scale 0.4^k and weight 0.45^k.
    constexpr double kHalf[3] = {1.0, 0.5, 0.25};
    constexpr double kDepthScale[3] = {1.0, 0.4, 0.4 * 0.4};
    constexpr double kOrderWeight[3] = {1.0, 0.45, 0.45 * 0.45};
    double phase[3];
    for (int k = 0; k < 3; ++k)
        phase[k] = 0.8 * henyeyGreenstein(0.75 * kHalf[k], mu) + 0.2 * henyeyGreenstein(-0.25 * kHalf[k], mu);

    // Cirrus sheet.
    double cirrusT = 1.0;
    Vec3d cirrusLight = {0, 0, 0};
    {
        const double t = shellDistance({d[0], d[1], std::max(d[2], 0.0)}, kCirrusAltitude);
        const double footprint = t * alpha / std::max(0.03, d[2]);
        const double o = std::clamp(std::log2(1.5 * featureSize / std::max(1.0, footprint)) - 0.5, 1.0, 6.0);
        const double tau = cirrusDepth(d, o);
        if (tau > 0.0) {
            cirrusT = std::exp(-tau);
            const double ph = 0.7 * henyeyGreenstein(0.75, mu) + 0.3 * henyeyGreenstein(0.1, mu);
            for (int c = 0; c < 3; ++c) cirrusLight[c] = (ph * L.sun[c] + 0.9 * L.ambient[c]) * (1.0 - cirrusT);
        }
    }

    // Cumulus slab, ray-marched between its base and top shells.
    double X = 1.0;
    Vec3d I = {0, 0, 0};
    double haze = 0.0;
    if (coverage > 0.0f && extinction > 0.0) {
        const double t0 = shellDistance(d, base), t1 = shellDistance(d, top);
        haze = std::exp(-(t0 + t1) * 0.5 / (300000.0 / std::clamp(L.turbidity, 1.7, 10.0)));
        if (haze > 0.002) {
            const int n = std::clamp(static_cast<int>(std::ceil((t1 - t0) * quality / std::max(30.0, 0.08 * featureSize))),
                                     static_cast<int>(std::floor(16.0 * quality)), static_cast<int>(std::floor(64.0 * quality)));
            const double delta = (t1 - t0) / n;
            const Vec3d& sd = L.sunDir;
            const double slab = top - base;
            for (int i = 0; X > 0.003 && i < n; ++i) {
                const double s = (i + jitter) * delta + t0;
                const Vec3d p = {s * d[0], s * d[1], s * d[2]};
                const double altitude = std::sqrt(p[0] * p[0] + p[1] * p[1] + (p[2] + kR) * (p[2] + kR)) - kR;
                const double h = (altitude - base) / slab;
                const double f = std::max(0.6 * delta, s * alpha / std::max(0.02, d[2] * kR / (base + kR) + s / (2.0 * kR)));
                const double o = std::clamp(std::log2(featureSize / std::max(1.0, f)) - 0.5, 1.0, 8.0);
                const double detail = std::clamp(o - 3.0, 0.0, 3.0);
                const double rho = density(p[0], p[1], h, o, detail);
                if (!(rho > 0.0)) continue;
                const double sigma = rho * extinction;
                // Light march toward the sun.
                const double a = std::min(std::max(1.0 - h, 0.0) * slab / std::max(0.05, sd[2]) + 150.0, 3000.0);
                double depth = 0.0, previous = 0.0;
                for (double fraction : {0.06, 0.16, 0.34, 0.7}) {
                    const Vec3d q = {p[0] + fraction * a * sd[0], p[1] + fraction * a * sd[1], p[2] + fraction * a * sd[2]};
                    const double qa = std::sqrt(q[0] * q[0] + q[1] * q[1] + (q[2] + kR) * (q[2] + kR)) - kR;
                    const double rq = density(q[0], q[1], (qa - base) / slab, std::min(4.0, o), 0.0);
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
                const double sunW = powder * ms + (std::max(0.0, sd[2]) / kPi) /
                                                      (depth * std::max(0.05, sd[2]) * 0.1125 + 1.0) * 0.45;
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

double CloudField::sunTransmittance(const Vec3d& d, double turbidity) const {
    if (d[2] <= 0.0) return 1.0;
    const double cirrusT = std::exp(-cirrusDepth(d, 5.0));
    if (coverage <= 0.0f || extinction <= 0.0) return cirrusT;
    const double t0 = shellDistance(d, base), t1 = shellDistance(d, top);
    const double step = (t1 - t0) / 32.0;
    double depth = 0.0;
    for (int i = 0; i < 32; ++i) {
        const double s = (i + 0.5) * step + t0;
        const Vec3d p = {s * d[0], s * d[1], s * d[2]};
        const double altitude = std::sqrt(p[0] * p[0] + p[1] * p[1] + (p[2] + kR) * (p[2] + kR)) - kR;
        depth += density(p[0], p[1], (altitude - base) / (top - base), 6.0, 2.0) * extinction * step;
    }
    const double haze = std::exp(-(t0 + t1) * 0.5 / (300000.0 / std::clamp(turbidity, 1.7, 10.0)));
    return cirrusT * (1.0 - haze * (1.0 - std::exp(-depth)));
}

Vec3d directionFromAngles(double azimuthDegrees, double elevationDegrees) {
    const double a = azimuthDegrees * kPi / 180.0, e = elevationDegrees * kPi / 180.0;
    return {std::cos(a) * std::cos(e), std::sin(a) * std::cos(e), std::sin(e)};
}

template <typename Radiance>
Vec3d hemisphereIrradiance(const Radiance& radiance, float skyRotation) {
    const double rotation = static_cast<double>(skyRotation) * kPi / 180.0;
    // Rings in parallel, each with its own sum; the sums are added in ring order.
    std::array<Vec3d, 256> rings;
    tbb::parallel_for(0, 256, [&](int i) {
        const double theta = (i + 0.5) * kPi / 512.0;
        const double dOmega = (std::cos(i * kPi / 512.0) - std::cos((i + 1) * kPi / 512.0)) * 2.0 * kPi / 1024.0;
        const double st = std::sin(theta), ct = std::cos(theta);
        Vec3d ring = {0, 0, 0};
        for (int c = 0; c < 1024; c += 8) {
            const double phi = 2.0 * kPi * ((c + 0.5) / 1024.0 - 0.5) - rotation;
            const Rgb l = radiance(Vec3d{std::cos(phi) * st, std::sin(phi) * st, ct});
            for (int k = 0; k < 3; ++k) ring[k] += l[k] * ct * dOmega * 8.0;
        }
        rings[i] = ring;
    });
    Vec3d e = {0, 0, 0};
    for (const Vec3d& ring : rings)
        for (int k = 0; k < 3; ++k) e[k] += ring[k];
    return e;
}

Vec3d clearSkyIrradiance(const PreethamSky& sky, float skyRotation) {
    return hemisphereIrradiance([&](const Vec3d& d) { return sky.radiance(d[0], d[1], d[2]); }, skyRotation);
}

Vec3d constantSkyIrradiance(const Rgb& radiance) {
    return hemisphereIrradiance([&](const Vec3d&) { return radiance; }, 0.0f);
}

CloudLighting makeCloudLighting(const SkyBakeParams& params, const PreethamSky& sky) {
    CloudLighting L;
    L.field = CloudField(params);
    L.sun = cloudSunColor(params);
    L.sunDir = sky.sunDirection();
    const Vec3d e = clearSkyIrradiance(sky, params.skyRotation);
    for (int c = 0; c < 3; ++c) L.ambient[c] = e[c] / kPi;
    L.turbidity = params.turbidity;
    L.sunForClouds = L.sun;
    L.disc = params.sunDiscValid ? Vec3d{params.sunDiscColor[0], params.sunDiscColor[1], params.sunDiscColor[2]}
                                 : L.sunForClouds;
    if (params.clouds && params.shadowsSun) {
        const double elevation = std::clamp(static_cast<double>(params.sunElevation), 0.5, 90.0);
        const Vec3d toSun = directionFromAngles(params.sunAzimuth, elevation);
        L.transmittance = std::clamp(L.field.sunTransmittance(toSun, params.turbidity), 0.0, 1.0);
    }
    L.sunSine = std::max(std::sin(sky.clampedSunElevationDegrees() * kPi / 180.0), 0.0);
    for (int c = 0; c < 3; ++c)
        L.ground[c] = (L.sunSine * L.disc[c] * L.transmittance + 0.6 * e[c]) * params.groundAlbedo / kPi;
    return L;
}

}  // namespace sky
