#pragma once
// The post data buffer's pieces that need no GPU: the 274 post constants built from the
// settings and the blocks present, the image blocks (lens dirt, logo), the logo's place
// on the output and its premultiplied sRGB form, and the once-per-key report of a post
// image that could not be loaded.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/records/lighting_settings.h"
#include "kernels/post/post_contract.h"
#include "renderer/post/glare_psf.h"
#include "renderer/post/plate_image.h"

using PostConstants = std::array<float, post_contract::kPostConstantFloats>;

// What the constants take besides the settings: the offsets of the blocks of the last
// build (0 when absent), the logo image's size, the output size and the glare plan.
struct PostConstantInputs {
    std::uint32_t lutOffset = 0, lensDirtOffset = 0, logoOffset = 0, glarePsfOffset = 0;
    float logoWidth = 0, logoHeight = 0;
    std::uint32_t outputWidth = 0, outputHeight = 0;
    bool glareQuality = false;
};

PostConstants buildPostConstants(const LightingSettings& settings, const PostConstantInputs& inputs);

struct LogoRectangle {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
LogoRectangle logoPlacement(int outputWidth, int outputHeight, std::uint32_t logoWidth, std::uint32_t logoHeight,
                            float position, float size, float margin);

// Premultiplied, sRGB-encoded colour; alpha clamped to [0, 1].
PlateImage toPremultipliedSrgb(const PlateImage& image);

// Appends (width, height, 0, 0) and the image's floats; returns the block's offset in
// 16-byte elements.
std::uint32_t appendPostBlock(std::vector<float>& data, std::uint32_t width, std::uint32_t height,
                              const std::vector<float>& pixels);

// "Post image disabled: " + message on standard error, once per key for the process.
void reportPostImageFailureOnce(float key, const std::string& message);
// "LUT disabled: " + message, once per LUT index.
void reportLutFailureOnce(float index, const std::string& message);

// The settings' words rounded half away from zero after clamping (a NaN gives the low end).
float clampedWord(float value, float lo, float hi);
