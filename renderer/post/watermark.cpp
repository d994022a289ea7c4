/*
 * Draws a watermark image over a finished picture, held either as bytes or as floats. A large
 * image is first box-reduced to suit its drawn width; the result is then sampled bilinearly at
 * each covered pixel and blended over what is there. Both composite functions share one sampling
 * loop and differ only in how they read and store a pixel. The image colours are taken as
 * premultiplied by alpha.
 */
#include "renderer/post/watermark.h"

#include <algorithm>
#include <cmath>

namespace {

// Calls blend(x, y, rgba of the tap, o) for every covered pixel whose sampled alpha is above 0.
template <typename Blend>
void forCoveredPixels(int width, int height, const PlateImage& image, const WatermarkRectangle& r, float opacity,
                      Blend&& blend) {
    // The negated comparisons also turn away NaN in the rectangle or the opacity.
    if (!(r.x0 < r.x1) || !(r.y0 < r.y1) || image.width == 0 || !(opacity > 0)) return;
    // Rounds outward and clips to the picture: x0 = -3.2 floors to -4 and starts at 0. The end
    // bounds are exclusive.
    const int c0 = std::max(0, static_cast<int>(std::floor(r.x0)));
    const int c1 = std::min(width, static_cast<int>(std::ceil(r.x1)));
    const int r0 = std::max(0, static_cast<int>(std::floor(r.y0)));
    const int r1 = std::min(height, static_cast<int>(std::ceil(r.y1)));
    const float sx = static_cast<float>(image.width) / (r.x1 - r.x0);
    const float sy = static_cast<float>(image.height) / (r.y1 - r.y0);
    const float o = std::min(1.0f, opacity);
    // Clamping repeats the edge texels, so taps just outside the image stay within its memory.
    auto at = [&](int x, int y) {
        x = std::clamp(x, 0, static_cast<int>(image.width) - 1);
        y = std::clamp(y, 0, static_cast<int>(image.height) - 1);
        return image.pixels.data() + (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4;
    };
    for (int y = r0; y < r1; ++y)
        for (int x = c0; x < c1; ++x) {
            // Maps pixel centres to texel centres. With x0 = 10, x1 = 110 and an image 200 wide,
            // sx is 2 and pixel 10 gives u = 0.5, halfway between texels 0 and 1.
            const float u = (static_cast<float>(x) + 0.5f - r.x0) * sx - 0.5f;
            const float v = (static_cast<float>(y) + 0.5f - r.y0) * sy - 0.5f;
            // Floor, not a plain cast, because u can be negative: -0.25 must give texel -1 with
            // weight 0.75 on texel 0.
            const float fu = std::floor(u), fv = std::floor(v);
            const int i = static_cast<int>(fu), j = static_cast<int>(fv);
            const float tu = u - fu, tv = v - fv;
            const float w0 = (1 - tu) * (1 - tv), w1 = tu * (1 - tv), w2 = (1 - tu) * tv, w3 = tu * tv;
            const float *a = at(i, j), *b = at(i + 1, j), *c = at(i, j + 1), *d = at(i + 1, j + 1);
            float tap[4];
            for (int k = 0; k < 4; ++k) tap[k] = a[k] * w0 + b[k] * w1 + c[k] * w2 + d[k] * w3;
            if (tap[3] * o <= 0) continue;
            blend(x, y, tap, o);
        }
}

}  // namespace

PlateImage boxReduceImage(const PlateImage& image, float drawnWidth) {
    if (!(drawnWidth > 0)) return image;
    // Leaves at least two texels per drawn pixel for the bilinear tap. An image 1000 wide drawn at
    // 150 gives k = 3 and a width of 333; below four times the drawn width it is returned
    // unchanged.
    const auto k = static_cast<std::uint32_t>(std::floor(static_cast<float>(image.width) / (2.0f * drawnWidth)));
    if (k <= 1) return image;
    PlateImage out;
    out.width = std::max(1u, image.width / k);
    out.height = std::max(1u, image.height / k);
    out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0.0f);
    for (std::uint32_t i = 0; i < out.height; ++i)
        for (std::uint32_t j = 0; j < out.width; ++j)
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                std::uint32_t n = 0;
                // The bounds cut the block short when a side is smaller than k, and n counts only
                // the texels really read.
                for (std::uint32_t y = i * k; y < i * k + k && y < image.height; ++y)
                    for (std::uint32_t x = j * k; x < j * k + k && x < image.width; ++x) {
                        sum += image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4 + c];
                        ++n;
                    }
                out.pixels[(static_cast<std::size_t>(i) * out.width + j) * 4 + c] = n ? static_cast<float>(sum / n) : 0.0f;
            }
    return out;
}

void compositeWatermarkBytes(std::uint8_t* pixels, int width, int height, const PlateImage& reduced,
                             const WatermarkRectangle& rectangle, float opacity) {
    forCoveredPixels(width, height, reduced, rectangle, opacity, [&](int x, int y, const float* t, float o) {
        const float a = t[3] * o;
        std::uint8_t* p = pixels + (static_cast<std::size_t>(y) * width + x) * 4;
        // Red to byte 2, green to byte 1, blue to byte 0.
        for (int c = 0; c < 3; ++c) {
            const int byte = 2 - c;
            // The colour already carries its alpha, so it is scaled by opacity alone. A byte of
            // 200 under colour 0.25, alpha 0.5 and opacity 1 gives 0.642, stored as 164.
            const float result = std::clamp(p[byte] / 255.0f * (1 - a) + t[c] * o, 0.0f, 1.0f);
            p[byte] = static_cast<std::uint8_t>(std::round(result * 255.0f));
        }
    });
}

void compositeWatermarkFloats(float* pixels, int width, int height, const PlateImage& reduced,
                              const WatermarkRectangle& rectangle, float opacity) {
    forCoveredPixels(width, height, reduced, rectangle, opacity, [&](int x, int y, const float* t, float o) {
        const float a = t[3] * o;
        float* p = pixels + (static_cast<std::size_t>(y) * width + x) * 4;
        // The same blend with channels in their stored order; the result is limited to 0..1, and
        // the fourth float is left as it was.
        for (int c = 0; c < 3; ++c) p[c] = std::clamp(p[c] * (1 - a) + t[c] * o, 0.0f, 1.0f);
    });
}
