#pragma once
// A solid colour painted through an 8-bit coverage image onto 32-bit pixels, rounded as the
// image compositor rounds its own "over" through a mask, so that a text painted through its
// kept coverage matches the same text composited glyph by glyph.

#include "platform/wl/wl_types.h"

#include <cstdint>

namespace wl {

// Rows of `width` pixels (strides in elements): where the coverage m is above zero each
// channel becomes colour * m + pixel * (1 - m), in eight-bit steps; the fourth byte is
// treated as an opaque colour's alpha would be.
void blendCoverage(std::uint32_t* pixels, int pixelStride, const std::uint8_t* coverage, int coverageStride, int width,
                   int height, Colour colour);

}  // namespace wl
