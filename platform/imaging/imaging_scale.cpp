// Area-weighted resizing of 8-bit RGBA images.
#include "imaging.h"

#include <algorithm>
#include <cmath>

namespace imaging {

namespace {

// For every target index, the source indices it covers and the weight of each.
struct Span {
    // Index of the first source pixel; weights[k] belongs to source pixel first + k.
    std::uint32_t first = 0;
    std::vector<double> weights;
};

// Cuts the source length into `to` equal stretches and weighs each source pixel by its share of
// the stretch. Going from 5 to 2, the scale is 2.5: target 0 gets weights 0.4, 0.4, 0.2 from
// pixels 0 to 2, and target 1 gets 0.2, 0.4, 0.4 from pixels 2 to 4.
std::vector<Span> spans(std::uint32_t from, std::uint32_t to) {
    std::vector<Span> out(to);
    const double scale = static_cast<double>(from) / to;
    for (std::uint32_t i = 0; i < to; ++i) {
        const double start = i * scale, end = (i + 1) * scale;
        Span& span = out[i];
        span.first = static_cast<std::uint32_t>(std::floor(start));
        // The test against `from` keeps a rounded-up `end` from reaching past the last source
        // pixel.
        for (std::uint32_t s = span.first; s < from && s < end; ++s) {
            const double cover = std::min<double>(end, s + 1.0) - std::max<double>(start, s);
            span.weights.push_back(cover / scale);
        }
    }
    return out;
}

}  // namespace

// Blends the source rows under a target row into `row` first, then blends across it, each channel
// on its own. The input must be tightly packed, width * 4 bytes per row.
std::vector<std::uint8_t> scaleArea(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t newWidth, std::uint32_t newHeight) {
    if (!rgba || width == 0 || height == 0 || newWidth == 0 || newHeight == 0)
        throw Error(kInvalidArgument, "cannot scale an empty image");
    const std::vector<Span> xs = spans(width, newWidth), ys = spans(height, newHeight);
    std::vector<double> row(static_cast<std::size_t>(width) * 4);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(newWidth) * newHeight * 4);
    for (std::uint32_t y = 0; y < newHeight; ++y) {
        std::fill(row.begin(), row.end(), 0.0);
        for (std::size_t k = 0; k < ys[y].weights.size(); ++k) {
            const std::uint8_t* src = rgba + static_cast<std::size_t>(ys[y].first + k) * width * 4;
            for (std::size_t i = 0; i < row.size(); ++i) row[i] += src[i] * ys[y].weights[k];
        }
        std::uint8_t* dst = out.data() + static_cast<std::size_t>(y) * newWidth * 4;
        for (std::uint32_t x = 0; x < newWidth; ++x)
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                for (std::size_t k = 0; k < xs[x].weights.size(); ++k)
                    sum += row[(xs[x].first + k) * 4 + c] * xs[x].weights[k];
                // The weights of a span add up to 1 only within rounding, so the sum is clamped
                // before it is narrowed.
                dst[x * 4 + c] = static_cast<std::uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
            }
    }
    return out;
}

}  // namespace imaging
