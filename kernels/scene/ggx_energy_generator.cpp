// Writes ggx-energy.bin (layout and meaning in ggx_energy.h): the directional albedo of a
// GGX conductor by quadrature over the half vector h. Its distribution D cos(theta_h) is
// integrated in its CDF variable u (tan^2 theta_h = alpha^2 u / (1 - u)), so
//   E(mu) = integral over u of (1 / pi) integral over phi in [0, phi_max(u)] of
//           G2(v, l) (v.h) / (mu cos theta_h) dphi,     l = reflect(v, h),
// where phi_max is where l meets the horizon: cos phi_max = -(mu / sin theta_v)
// cot(2 theta_h). Below theta_1 = pi/4 - theta_v/2 every azimuth reflects above the
// surface; above theta_2 = pi/4 + theta_v/2 none does. The band in between is integrated
// after a smoothstep substitution that evens out the square-root ends of phi_max.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "kernels/scene/ggx_energy.h"

namespace {

constexpr int kSamplesPhi = 64;
constexpr double kPi = 3.14159265358979323846;

double smithLambda(double cosine, double alpha2) {
    const double c2 = cosine * cosine;
    return 0.5 * (-1.0 + std::sqrt(1.0 + alpha2 * (1.0 - c2) / c2));
}

double cdfOf(double theta, double alpha2) {
    const double t2 = std::tan(theta) * std::tan(theta);
    return t2 / (alpha2 + t2);
}

// (1 / pi) times the integral over the reflecting azimuths at CDF value u.
double azimuthIntegral(double mu, double alpha2, double lambdaV, double u, bool allAzimuths) {
    const double sinV = std::sqrt(1.0 - mu * mu);
    const double tan2 = alpha2 * u / (1.0 - u);
    const double cosH = 1.0 / std::sqrt(1.0 + tan2);
    const double sinH = std::sqrt(1.0 - cosH * cosH);
    double phiMax = kPi;
    if (!allAzimuths) {
        const double c0 = -(mu / sinV) * (2.0 * cosH * cosH - 1.0) / (2.0 * cosH * sinH);
        phiMax = std::acos(std::clamp(c0, -1.0, 1.0));
    }
    double sum = 0;
    for (int b = 0; b < kSamplesPhi; ++b) {
        const double phi = phiMax * (b + 0.5) / kSamplesPhi;
        const double vh = sinV * sinH * std::cos(phi) + mu * cosH;
        const double lz = std::max(2.0 * vh * cosH - mu, 1e-300);
        const double g2 = 1.0 / (1.0 + lambdaV + smithLambda(lz, alpha2));
        sum += g2 * vh / (mu * cosH);
    }
    return sum / kSamplesPhi * phiMax / kPi;
}

double directionalAlbedo(double mu, double alpha) {
    const double alpha2 = alpha * alpha;
    const double lambdaV = smithLambda(mu, alpha2);
    const double thetaV = std::acos(mu);
    const double u1 = cdfOf(kPi / 4 - thetaV / 2, alpha2), u2 = cdfOf(kPi / 4 + thetaV / 2, alpha2);
    // Narrow lobes need a finer grid in u.
    const int samples = alpha < 0.15 ? 1024 : 256;
    double full = 0, band = 0;
    for (int a = 0; a < samples; ++a) {
        const double s = (a + 0.5) / samples;
        full += azimuthIntegral(mu, alpha2, lambdaV, u1 * s, true);
        const double w = s * s * (3.0 - 2.0 * s), dw = 6.0 * s * (1.0 - s);
        band += azimuthIntegral(mu, alpha2, lambdaV, u1 + (u2 - u1) * w, false) * dw;
    }
    return (full * u1 + band * (u2 - u1)) / samples;
}

std::uint16_t toHalf(float value) {
    std::uint32_t f;
    std::memcpy(&f, &value, 4);
    const std::uint32_t sign = (f >> 16) & 0x8000u;
    const int exponent = static_cast<int>((f >> 23) & 0xFF) - 127 + 15;
    std::uint32_t mantissa = f & 0x7FFFFFu;
    if (exponent <= 0) return static_cast<std::uint16_t>(sign);  // the table holds no tiny values
    // Round to nearest even on the 13 dropped bits.
    std::uint32_t half = sign | (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13);
    const std::uint32_t rest = mantissa & 0x1FFFu;
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
    return static_cast<std::uint16_t>(half);
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t table[256];
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ggx_energy_generator <output file>\n");
        return 2;
    }
    using namespace ggx_energy;
    std::vector<double> energy(kSide * kSide);
    std::vector<std::thread> workers;
    const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (std::uint32_t row = t; row < kSide; row += threads)
                for (std::uint32_t column = 0; column < kSide; ++column)
                    energy[row * kSide + column] = directionalAlbedo(muOf(column), alphaOf(row));
        });
    for (std::thread& w : workers) w.join();

    std::vector<std::uint16_t> texels(kSide * kSide * kChannels);
    for (std::uint32_t row = 0; row < kSide; ++row) {
        double average = 0;
        for (std::uint32_t column = 0; column < kSide; ++column)
            average += 2.0 * energy[row * kSide + column] * muOf(column) / kSide;
        for (std::uint32_t column = 0; column < kSide; ++column) {
            std::uint16_t* t = &texels[(row * kSide + column) * kChannels];
            t[0] = toHalf(static_cast<float>(std::min(1.0, std::max(0.0, energy[row * kSide + column]))));
            t[1] = toHalf(static_cast<float>(std::min(1.0, average)));
            t[2] = 0x0000;
            t[3] = 0x3C00;
        }
    }
    const auto* payload = reinterpret_cast<const std::uint8_t*>(texels.data());
    const std::uint32_t header[4] = {kMagic, kSide, kChannels, crc32(payload, texels.size() * 2)};
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    const bool written = std::fwrite(header, sizeof header, 1, out) == 1 &&
                         std::fwrite(texels.data(), texels.size() * 2, 1, out) == 1;
    return std::fclose(out) == 0 && written ? 0 : 1;
}
