/*
 * Draws a small picture of a lit ball for a material look, working per pixel on the CPU without a
 * scene. Four samples per pixel are shaded in linear light as glass, metal or dielectric,
 * averaged, then tone mapped and encoded to sRGB. A separate function hashes the look's values
 * into a key, so equal looks can be recognised without drawing them.
 */
#include "ui/materials/material_preview.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace materials {

namespace {

double srgbToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double linearToSrgb(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; }

// The curve sends a mean of 0.5 to about 0.556 and 1 to exactly 1; brighter means are clamped to
// white.
int encodeChannel(double mean) {
    const double mapped = std::clamp(1.25 * mean / (1.0 + mean / 4.0), 0.0, 1.0);
    return static_cast<int>(std::lround(linearToSrgb(mapped) * 255.0));
}

double checker(double u, double v, double backgroundChannel) {
    const long p = static_cast<long>(std::floor(6.0 * v) + std::floor(6.0 * u));
    // The parity is tested against 0 because an odd negative p gives -1, not 1. Squares are a
    // sixth of the ball's radius wide.
    return backgroundChannel * ((p % 2 == 0) ? 1.35 : 0.55) + 0.02;
}

}  // namespace

std::vector<std::uint32_t> renderMaterialPreview(const MaterialPreviewLook& look, int side, std::uint32_t background) {
    // The picture has N by N pixels, not side by side: a side of 4 returns 64 pixels.
    const int N = std::clamp(side, 8, 512);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(N) * N, background);
    const double bg[3] = {srgbToLinear(((background >> 16) & 0xFF) / 255.0),
                          srgbToLinear(((background >> 8) & 0xFF) / 255.0), srgbToLinear((background & 0xFF) / 255.0)};
    // The lower limit keeps the fourth power above zero, at 2.56e-6, so the highlight doesn't
    // vanish on a perfectly smooth look.
    const double r = std::clamp(static_cast<double>(look.roughness), 0.04, 1.0);
    const double a = r * r * r * r;
    const double R = 0.44 * N, C = 0.5 * N;
    constexpr double kSky[3] = {0.3, 0.35, 0.45}, kGround[3] = {0.43, 0.45, 0.46};
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
            double sum[3] = {0, 0, 0};
            bool hit = false;
            for (int sy = 0; sy < 2; ++sy) {
                for (int sx = 0; sx < 2; ++sx) {
                    // Samples sit at a quarter and three quarters of the pixel, measured in ball
                    // radii from the centre. v is negated because rows count downwards while up is
                    // positive in the shading.
                    const double u = (x + (sx + 0.5) * 0.5 - C) / R;
                    const double v = -(y + (sy + 0.5) * 0.5 - C) / R;
                    const double d = u * u + v * v;
                    if (d > 1.0) {
                        for (int c = 0; c < 3; ++c) sum[c] += look.glass ? checker(u, v, bg[c]) : bg[c];
                        continue;
                    }
                    hit = true;
                    // (u, v, z) is the unit normal of the ball, with z towards the viewer.
                    const double z = std::sqrt(1.0 - d);
                    // The light comes from (-0.45, 0.62, 0.64), upper left and in front. q is the
                    // part shared by both dot products; 1.8101104 is the length of light plus view
                    // direction, so a changed light needs a new divisor.
                    const double q = 0.62 * v - 0.45 * u;
                    const double nl = std::max(0.0, 0.64 * z + q);
                    const double nh = std::max(0.0, (1.64 * z + q) / 1.8101104);
                    const double den = nh * nh * (a - 1.0) + 1.0;
                    // The small term caps the peak: at roughness 0.04 and nh = 1 the result is
                    // about 2.56 times nl, where the bare formula would reach about 124000.
                    const double D = a / (den * den * 3.14159 + 1e-6) * nl;
                    const double f5 = std::pow(1.0 - z, 5.0);
                    // Schlick's approximation: 0.04 where the ball faces the viewer, rising to 1
                    // at the rim.
                    const double F = 0.04 + 0.96 * f5;
                    // The upward part of the mirrored view direction: positive values see the sky,
                    // negative ones the darker ground. Roughness fades both towards a flat 0.45.
                    const double t = 2.0 * v * z;
                    const double sky = std::min(1.0, 1.6 * t), ground = std::min(1.0, -3.0 * t);
                    for (int c = 0; c < 3; ++c) {
                        const double E =
                            (1.0 - r) * (0.55 + (t >= 0 ? kSky[c] * sky : -kGround[c] * ground)) + 0.45 * r;
                        const double base = look.baseColour[c];
                        double value;
                        if (look.glass) {
                            // Bends the backdrop: it is sampled at 0.8 times the position in the
                            // centre and at 1.15 times at the rim.
                            const double k = 1.0 - 0.35 * z;
                            const double behind = checker(u * k + 0.15 * u, v * k + 0.15 * v, bg[c]);
                            value = behind * look.transmission[c] * (1.0 - F) * (0.6 + 0.4 * z) + E * F + 0.25 * D;
                        } else if (look.metal) {
                            // The base colour tints the reflection and fades to white at the rim.
                            value = (0.85 * E + 0.35 * D) * ((1.0 - base) * f5 + base) + 0.12 * base * nl * r;
                        } else {
                            value = base * (0.18 + 0.12 * v + 0.85 * nl) * (1.0 - F) + E * F * (1.0 - 0.7 * r) +
                                    D * 0.3 * 0.04 * 8.0;
                        }
                        if (look.emissive) value += std::min(4.0, static_cast<double>(look.emission[c]));
                        sum[c] += value;
                    }
                }
            }
            // Pixels wholly outside the ball keep the background's exact value, which the tone
            // curve would shift. Glass writes them too, since its checker fills the whole picture.
            if (!hit && !look.glass) continue;
            const int R8 = encodeChannel(sum[0] / 4), G8 = encodeChannel(sum[1] / 4), B8 = encodeChannel(sum[2] / 4);
            pixels[static_cast<std::size_t>(y) * N + x] =
                (static_cast<std::uint32_t>(R8) << 16) | (static_cast<std::uint32_t>(G8) << 8) | B8;
        }
    }
    if (look.mapped) {
        // The mapped mark is s pixels square and leaves two pixels free at the right and bottom:
        // with N = 64, s is 7 and it covers 55 to 61.
        const int s = std::max(3, N / 9);
        for (int y = N - s - 2; y <= N - 3; ++y)
            for (int x = N - s - 2; x <= N - 3; ++x)
                pixels[static_cast<std::size_t>(y) * N + x] = ((x / 2 + y / 2) % 2) ? 0xD8D8D8u : 0x505050u;
    }
    return pixels;
}

// Each byte is mixed in by xor and multiply, so order matters. A new field that changes the
// picture must be added here, or different looks would share a key. Side and background aren't
// included.
std::uint64_t previewLookKey(const MaterialPreviewLook& look) {
    std::uint64_t h = 1469598103934665603ull;
    auto bytes = [&h](const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
    };
    bytes(look.baseColour.data(), sizeof(float) * 3);
    bytes(&look.roughness, sizeof(float));
    // Flags are copied into bytes so that no struct padding enters the hash.
    const unsigned char flags[4] = {look.metal, look.glass, look.emissive, look.mapped};
    bytes(flags, 4);
    bytes(look.transmission.data(), sizeof(float) * 3);
    bytes(look.emission.data(), sizeof(float) * 3);
    return h;
}

}  // namespace materials
