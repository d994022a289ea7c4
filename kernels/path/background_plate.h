#pragma once
// The background image camera rays see where they leave the scene: the plate texture the
// renderer binds (heap slot 28), laid over the frame by the pixel's position in it, not
// by the ray's direction, as the plate settings place it. Header only.
//
// Placement, in frame units (0..1 across the frame's width and height):
//   size   Fill (0) covers the frame with the plate's aspect kept (the longer side
//          cropped), Fit (1) lies inside it with the aspect kept (bars on the other
//          side), Stretch (2) takes the frame's aspect; then times the scale
//   centre the frame's centre moved by the offsets, X to the right in frame widths, Y
//          upwards in frame heights
//   flip   bit 0 mirrors the image left to right, bit 1 top to bottom
// Outside the plate (Fit's bars, a shrunk or moved plate), and with no plate bound, camera
// rays see the flat background colour.

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "kernels/shading/vec.h"
#include "platform/sgpu/kernel_support.h"

namespace path {

using shading::V3;

// The plate words of the settings block (at the head of the frame environment).
namespace plate_word {
inline constexpr std::uint32_t kMode = 72, kFit = 74, kFlip = 75, kOffsetX = 76, kOffsetY = 77, kScale = 78;
}

struct BackgroundPlate {
    const SgpuView* texture = nullptr;
    SgpuView sampler{};       // bilinear within a mip, linear between mips, clamped at the edges
    bool on = false;          // override on, type Image and a plate bound
    float left = 0, top = 0;  // the plate's top left corner, frame units
    float spanX = 1, spanY = 1;  // 1 / its width and height, frame units
    bool flipX = false, flipY = false;
    float lod = 0;            // the mip a pixel's footprint covers
    float intensity = 1;

    // From the settings words, the bound view and the frame size in pixels.
    void set(const float* words, float intensityWord, const SgpuView* view, std::uint32_t frameWidth,
             std::uint32_t frameHeight) {
        on = false;
        texture = view;
        const float mode = words[plate_word::kMode];
        if (!(mode >= 0.5f) || !sgpu_kernel::tex::usable(view, 0) || view->width == 0 || view->height == 0 ||
            frameWidth == 0 || frameHeight == 0)
            return;
        sampler = SgpuView{};
        sampler.kind = SGPU_VIEW_SAMPLER;
        sampler.addressU = sampler.addressV = sampler.addressW = sgpu_kernel::tex::kClamp;
        sampler.samplerFlags = SGPU_SAMPLER_MIN_LINEAR | SGPU_SAMPLER_MAG_LINEAR | SGPU_SAMPLER_MIP_LINEAR;
        sampler.reduction = SGPU_REDUCTION_STANDARD;
        sampler.comparisonFunc = 1;
        sampler.maxAnisotropy = 1;
        sampler.maxLod = FLT_MAX;

        const float fitWord = words[plate_word::kFit];
        const long fit = std::isfinite(fitWord) ? std::lround(fitWord < 0 ? 0.0f : fitWord > 2 ? 2.0f : fitWord) : 0;
        const float flipWord = words[plate_word::kFlip];
        const long flip = std::isfinite(flipWord) ? std::lround(flipWord < 0 ? 0.0f : flipWord > 3 ? 3.0f : flipWord) : 0;
        flipX = (flip & 1) != 0;
        flipY = (flip & 2) != 0;
        const float scaleWord = words[plate_word::kScale];
        const float scale = std::isfinite(scaleWord) && scaleWord > 0 ? (scaleWord < 0.01f ? 0.01f : scaleWord > 100 ? 100.0f : scaleWord) : 1.0f;
        const float ox = std::isfinite(words[plate_word::kOffsetX]) ? words[plate_word::kOffsetX] : 0.0f;
        const float oy = std::isfinite(words[plate_word::kOffsetY]) ? words[plate_word::kOffsetY] : 0.0f;

        // The plate's width and height in frame units.
        const float plateAspect = static_cast<float>(view->width) / static_cast<float>(view->height);
        const float frameAspect = static_cast<float>(frameWidth) / static_cast<float>(frameHeight);
        float w = 1, h = 1;
        if (fit == 0) {
            if (plateAspect > frameAspect) w = plateAspect / frameAspect;
            else h = frameAspect / plateAspect;
        } else if (fit == 1) {
            if (plateAspect > frameAspect) h = frameAspect / plateAspect;
            else w = plateAspect / frameAspect;
        }
        w *= scale;
        h *= scale;
        left = 0.5f + ox - 0.5f * w;
        top = 0.5f - oy - 0.5f * h;
        spanX = 1.0f / w;
        spanY = 1.0f / h;
        // Texels of the top mip one pixel covers, along the axis where it covers more.
        const float texelsX = static_cast<float>(view->width) * spanX / static_cast<float>(frameWidth);
        const float texelsY = static_cast<float>(view->height) * spanY / static_cast<float>(frameHeight);
        const float texels = texelsX > texelsY ? texelsX : texelsY;
        lod = texels > 1 ? std::log2(texels) : 0.0f;
        intensity = intensityWord;
        on = true;
    }

    // The plate at frame position (x, y) (0..1, y downwards) times the intensity; false
    // outside the plate.
    bool at(float x, float y, V3& out) const {
        float u = (x - left) * spanX, v = (y - top) * spanY;
        if (!(u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f)) return false;
        if (flipX) u = 1.0f - u;
        if (flipY) v = 1.0f - v;
        float rgba[4];
        sgpu_kernel::sampleLevel(texture, &sampler, u, v, 0, lod, rgba);
        out = V3{rgba[0], rgba[1], rgba[2]} * intensity;
        return true;
    }
};

}  // namespace path
