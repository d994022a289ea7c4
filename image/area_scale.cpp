/*
 * Resizes a packed 8-bit image in one of two ways. After checking the sizes, scaleAreaRgba8 hands
 * whole power-of-two reductions to scaleWholeRatio, which sums integer blocks; other sizes get
 * weights from axisTaps, once per axis, and go through a horizontal pass into floats and a
 * vertical pass back to bytes. Both ways split rows into disjoint ranges, so the threads need no
 * locks, and the calling thread works on the first range itself.
 */
#include "image/area_scale.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace {

// The source pixels and weights of one target coordinate along one axis.
struct Taps {
    std::vector<std::uint32_t> first;   // per target: first source index
    std::vector<std::uint32_t> count;   // per target: number of source pixels
    std::vector<std::uint32_t> offset;  // per target: start in weights
    std::vector<float> weights;         // normalised to a sum of 1
};

// Target t covers the source interval lo to hi, and each source pixel weighs as much as it
// overlaps that interval. From 5 pixels to 2 the scale is 2.5: target 0 covers 0 to 2.5, overlaps
// pixels 0, 1 and 2 by 1, 1 and 0.5, and gets the weights 0.4, 0.4 and 0.2.
Taps axisTaps(std::uint32_t source, std::uint32_t target) {
    Taps taps;
    taps.first.resize(target);
    taps.count.resize(target);
    taps.offset.resize(target);
    const double scale = static_cast<double>(source) / target;
    for (std::uint32_t t = 0; t < target; ++t) {
        const double lo = t * scale;
        // Capped so that a product rounded upwards cannot reach past the last source pixel.
        const double hi = std::min<double>(source, (t + 1) * scale);
        std::uint32_t s0 = static_cast<std::uint32_t>(std::floor(lo));
        std::uint32_t s1 = std::min<std::uint32_t>(source, static_cast<std::uint32_t>(std::ceil(hi)));
        // Guarantees at least one tap, so the fallback 1 / count below never divides by zero.
        if (s1 <= s0) s1 = std::min(source, s0 + 1);
        taps.first[t] = s0;
        taps.count[t] = s1 - s0;
        taps.offset[t] = static_cast<std::uint32_t>(taps.weights.size());
        double sum = 0.0;
        for (std::uint32_t s = s0; s < s1; ++s) {
            const double w = std::max(0.0, std::min<double>(hi, s + 1.0) - std::max<double>(lo, s));
            taps.weights.push_back(static_cast<float>(w));
            sum += w;
        }
        for (std::uint32_t k = 0; k < taps.count[t]; ++k) {
            float& w = taps.weights[taps.offset[t] + k];
            // Dividing by the sum keeps a flat colour unchanged. It also covers enlarging: from 2
            // pixels to 4, target 1 covers only 0.5 to 1 of pixel 0, and its overlap of 0.5
            // becomes a weight of 1.
            w = sum > 0.0 ? static_cast<float>(w / sum) : 1.0f / taps.count[t];
        }
    }
    return taps;
}

// Requires width to equal rx * targetWidth and the image to have ry * targetHeight rows; the
// caller has checked both, and nothing is checked again here.
std::vector<std::uint32_t> scaleWholeRatio(std::span<const std::uint32_t> pixels, std::uint32_t width,
                                           std::uint32_t targetWidth, std::uint32_t targetHeight, std::uint32_t rx,
                                           std::uint32_t ry) {
    std::vector<std::uint32_t> result(static_cast<std::size_t>(targetWidth) * targetHeight);
    const std::uint32_t n = rx * ry;
    auto rows = [&](std::uint32_t y0, std::uint32_t y1) {
        // Allocated inside the lambda so that each thread has its own sums, four channels per
        // target pixel.
        std::vector<std::uint32_t> sums(static_cast<std::size_t>(targetWidth) * 4);
        for (std::uint32_t y = y0; y < y1; ++y) {
            std::fill(sums.begin(), sums.end(), 0u);
            for (std::uint32_t sy = y * ry; sy < (y + 1) * ry; ++sy) {
                const std::uint32_t* row = pixels.data() + static_cast<std::size_t>(sy) * width;
                for (std::uint32_t x = 0; x < targetWidth; ++x)
                    for (std::uint32_t k = 0; k < rx; ++k) {
                        const std::uint32_t p = row[x * rx + k];
                        sums[x * 4] += p & 0xFF;
                        sums[x * 4 + 1] += (p >> 8) & 0xFF;
                        sums[x * 4 + 2] += (p >> 16) & 0xFF;
                        sums[x * 4 + 3] += p >> 24;
                    }
            }
            std::uint32_t* out = result.data() + static_cast<std::size_t>(y) * targetWidth;
            for (std::uint32_t x = 0; x < targetWidth; ++x) {
                std::uint32_t packed = 0;
                // Adding n / 2 rounds halves up: with n = 4, a sum of 10 gives 12 / 4 = 3. A full
                // sum of 1020 gives 1022 / 4 = 255, so no channel spills into the next byte.
                for (int c = 0; c < 4; ++c) packed |= ((sums[x * 4 + c] + n / 2) / n) << (8 * c);
                out[x] = packed;
            }
        }
    };
    // hardware_concurrency may return 0, which the clamp raises to 1. Small targets stay on the
    // calling thread, as fewer than 64 rows allow just one.
    const std::uint32_t threads =
        std::clamp<std::uint32_t>(std::min<std::uint64_t>(std::thread::hardware_concurrency(), targetHeight / 64 + 1), 1u, 8u);
    std::vector<std::jthread> pool;
    // Rounded up so that no row is left over: 130 rows on 3 threads give 44 each, as 0 to 44, 44
    // to 88 and 88 to 130.
    const std::uint32_t per = (targetHeight + threads - 1) / threads;
    for (std::uint32_t t = 1; t < threads; ++t) {
        const std::uint32_t a = std::min(targetHeight, t * per), b = std::min(targetHeight, a + per);
        if (a < b) pool.emplace_back([&rows, a, b] { rows(a, b); });
    }
    rows(0, std::min(targetHeight, per));
    // Destroying a jthread joins it, so all rows are written before the result is returned.
    pool.clear();
    return result;
}

}  // namespace

std::vector<std::uint32_t> scaleAreaRgba8(std::span<const std::uint32_t> pixels, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t targetWidth,
                                          std::uint32_t targetHeight) {
    // The passes below index rows through raw pointers without bounds checks and divide by the
    // target sides, so both conditions must hold from here on.
    if (width == 0 || height == 0 || targetWidth == 0 || targetHeight == 0 ||
        pixels.size() != static_cast<std::size_t>(width) * height)
        throw std::invalid_argument("Image to scale is empty");
    // Whole power-of-two ratios: every weight is an exact power of two, so summing whole
    // codes and rounding once gives the same values as the weighted path, much faster.
    const std::uint32_t rx = width / targetWidth, ry = height / targetHeight;
    // The products fail for uneven ratios and for enlarging, where rx or ry is 0. From 1024 to
    // 256, rx = 4 qualifies; from 900 to 300, rx = 3 takes the weighted path. The limit of 65536
    // pixels per block keeps a channel sum at 255 * 65536 or less, well within 32 bits.
    if (width == rx * targetWidth && height == ry * targetHeight && std::has_single_bit(rx) && std::has_single_bit(ry) &&
        rx * ry <= 65536)
        return scaleWholeRatio(pixels, width, targetWidth, targetHeight, rx, ry);
    const Taps across = axisTaps(width, targetWidth);
    const Taps down = axisTaps(height, targetHeight);

    // Horizontal pass into floats (source rows x target columns), then the vertical pass.
    std::vector<float> wide(static_cast<std::size_t>(height) * targetWidth * 4);
    std::vector<std::uint32_t> result(static_cast<std::size_t>(targetWidth) * targetHeight);

    // Counts target pixels, not rows: 512 x 512 allows up to 5 threads. The same number serves
    // both passes.
    const std::uint32_t threads = std::clamp<std::uint32_t>(
        std::min<std::uint64_t>(std::thread::hardware_concurrency(),
                                static_cast<std::uint64_t>(targetWidth) * targetHeight / 65536 + 1),
        1u, 8u);
    auto runRows = [&](std::uint32_t rows, auto&& body) {
        if (threads == 1) {
            body(0u, rows);
            return;
        }
        // Joined when runRows returns, so the vertical pass starts only after the whole float
        // image is written, and the captured reference to body outlives the workers.
        std::vector<std::jthread> pool;
        const std::uint32_t per = (rows + threads - 1) / threads;
        for (std::uint32_t t = 1; t < threads; ++t) {
            const std::uint32_t a = std::min(rows, t * per), b = std::min(rows, a + per);
            // There can be fewer rows than threads: 2 source rows on 8 threads give per = 1, and
            // the six empty ranges start no thread.
            if (a < b) pool.emplace_back([&body, a, b] { body(a, b); });
        }
        body(0u, std::min(rows, per));
    };

    runRows(height, [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::uint32_t* row = pixels.data() + static_cast<std::size_t>(y) * width;
            float* out = wide.data() + static_cast<std::size_t>(y) * targetWidth * 4;
            for (std::uint32_t x = 0; x < targetWidth; ++x) {
                // Sums stay in floats and are stored unrounded, so rounding happens just once, at
                // the end of the vertical pass.
                float acc[4] = {0, 0, 0, 0};
                const float* w = across.weights.data() + across.offset[x];
                const std::uint32_t* s = row + across.first[x];
                for (std::uint32_t k = 0; k < across.count[x]; ++k) {
                    const std::uint32_t p = s[k];
                    acc[0] += w[k] * static_cast<float>(p & 0xFF);
                    acc[1] += w[k] * static_cast<float>((p >> 8) & 0xFF);
                    acc[2] += w[k] * static_cast<float>((p >> 16) & 0xFF);
                    acc[3] += w[k] * static_cast<float>(p >> 24);
                }
                std::copy(acc, acc + 4, out + x * 4);
            }
        }
    });
    // Adds whole weighted rows of the float image into one accumulator row, which reads memory in
    // order instead of jumping between rows for each pixel.
    runRows(targetHeight, [&](std::uint32_t y0, std::uint32_t y1) {
        std::vector<float> acc(static_cast<std::size_t>(targetWidth) * 4);
        for (std::uint32_t y = y0; y < y1; ++y) {
            std::fill(acc.begin(), acc.end(), 0.0f);
            const float* w = down.weights.data() + down.offset[y];
            for (std::uint32_t k = 0; k < down.count[y]; ++k) {
                const float* src = wide.data() + static_cast<std::size_t>(down.first[y] + k) * targetWidth * 4;
                for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += w[k] * src[i];
            }
            std::uint32_t* out = result.data() + static_cast<std::size_t>(y) * targetWidth;
            for (std::uint32_t x = 0; x < targetWidth; ++x) {
                std::uint32_t packed = 0;
                for (int c = 0; c < 4; ++c) {
                    // Adding 0.5 before the truncating cast rounds to nearest, so 127.6 becomes
                    // 128. The clamp brings 255.5 back to 255 and keeps each channel within its
                    // eight bits, even if the float weights sum to slightly more than 1.
                    const float v = std::clamp(acc[x * 4 + c] + 0.5f, 0.0f, 255.0f);
                    packed |= static_cast<std::uint32_t>(v) << (8 * c);
                }
                out[x] = packed;
            }
        }
    });
    return result;
}
