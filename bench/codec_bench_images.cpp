/*
 * Builds noisy pictures from formulas, so the codecs get flat areas, hard edges and grain without
 * an image file. One pass in row order picks a surface colour from the pixel's relative position,
 * then scales it by the light and one random draw. The texel variant runs the same pass, then tone
 * maps the floats and packs them into bytes.
 */
#include "codec_bench_images.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace codec_bench {

std::vector<float> renderedImage(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    std::vector<float> px(static_cast<std::size_t>(width) * height * 4);
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.04f);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            float u = static_cast<float>(x) / width, v = static_cast<float>(y) / height;
            // Wall and floor split, a window, a tiled floor pattern and soft light falloff.
            bool floor = v > 0.62f;
            bool window = u > 0.6f && u < 0.85f && v > 0.15f && v < 0.5f;
            // Brightest at u = 0.7, v = 0.3 with 1.5, falling to about 0.22 in the lower left
            // corner.
            float light = 1.5f / (1.0f + 6.0f * ((u - 0.7f) * (u - 0.7f) + (v - 0.3f) * (v - 0.3f)));
            float r, g, b;
            if (window) {
                r = 3.2f; g = 3.4f; b = 3.9f;
            } else if (floor) {
                bool tile = ((x / 64) + (y / 64)) % 2 == 0;
                float grain = 0.08f * std::sin(u * 400.0f + std::sin(v * 90.0f) * 3.0f);
                r = (tile ? 0.55f : 0.42f) + grain; g = (tile ? 0.40f : 0.30f) + grain; b = (tile ? 0.28f : 0.21f) + grain;
            } else {
                r = 0.82f; g = 0.80f; b = 0.74f;
            }
            // One draw serves all three channels, so noise changes brightness and not hue. It is
            // unbounded, hence the clamps at 0 below.
            float k = light * (1.0f + noise(rng));
            float* p = &px[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = std::max(0.0f, r * k);
            p[1] = std::max(0.0f, g * k);
            p[2] = std::max(0.0f, b * k);
            p[3] = 1.0f;
        }
    }
    return px;
}

std::vector<std::uint32_t> textureTexels(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    std::vector<float> px = renderedImage(width, height, seed);
    std::vector<std::uint32_t> texels(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < texels.size(); ++i) {
        std::uint32_t t = 0;
        for (int c = 0; c < 4; ++c) {
            // A display transform, so the texels look like an ordinary photo texture.
            float v = c == 3 ? px[4 * i + 3] : std::pow(px[4 * i + c] / (1.0f + px[4 * i + c]), 1.0f / 2.2f) * 1.4f;
            // The clamp is needed because the factor 1.4 can push bright values past 1, and the
            // excess would spill into the next channel's bits.
            t |= static_cast<std::uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f) << (8 * c);
        }
        texels[i] = t;
    }
    return texels;
}

}  // namespace codec_bench
