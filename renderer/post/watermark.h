#pragma once
// The user's logo drawn onto read-back pixels: the image shrunk by whole factors when it is
// more than twice as wide as drawn, then blended in with bilinear taps.

#include <cstdint>

#include "renderer/post/plate_image.h"

struct WatermarkRectangle {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The image reduced by an integer box filter for a drawn width; a copy when no reduction applies.
PlateImage boxReduceImage(const PlateImage& image, float drawnWidth);

// Blends the premultiplied reduced image into blue-green-red-alpha bytes (alpha left alone)
// or into RGBA floats in [0, 1] (alpha left alone), width x height pixels, rows top first.
void compositeWatermarkBytes(std::uint8_t* pixels, int width, int height, const PlateImage& reduced,
                             const WatermarkRectangle& rectangle, float opacity);
void compositeWatermarkFloats(float* pixels, int width, int height, const PlateImage& reduced,
                              const WatermarkRectangle& rectangle, float opacity);
