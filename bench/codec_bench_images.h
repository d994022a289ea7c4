#pragma once
// Synthetic test pictures for the codec benchmark: a rendered-looking interior with
// smooth shading, hard edges, texture detail and sampling noise.

#include <cstdint>
#include <vector>

namespace codec_bench {

// Linear RGBA floats, width × height × 4, values mostly in 0..4.
std::vector<float> renderedImage(std::uint32_t width, std::uint32_t height, std::uint32_t seed);

// The same picture as packed 8-bit RGBA texels (red in bits 0..7), for texture encoding.
std::vector<std::uint32_t> textureTexels(std::uint32_t width, std::uint32_t height, std::uint32_t seed);

}  // namespace codec_bench
