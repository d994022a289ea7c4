#pragma once
// Area-weighted resampling of 8-bit RGBA images: every target pixel is the average of
// the source area it covers, each source pixel weighted by the part of it inside that
// area. Channels are averaged as stored (no conversion to linear light).

#include <cstdint>
#include <span>
#include <vector>

// Resamples width x height pixels (R in bits 0-7 ... A in bits 24-31, row-major) to
// targetWidth x targetHeight. Rows are spread over up to eight threads for large targets.
// Throws "Image to scale is empty" for a zero side or a pixel count that does not match.
std::vector<std::uint32_t> scaleAreaRgba8(std::span<const std::uint32_t> pixels, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t targetWidth,
                                          std::uint32_t targetHeight);
