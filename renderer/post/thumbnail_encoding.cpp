/*
 * Shrinks a picture of any sufficient size to the fixed thumbnail size and encodes it as a PNG.
 * Encoding starts with the reduction, which checks the source before it reads a pixel, so both
 * entry points refuse the same inputs. The finished PNG is then tested for size and format before
 * it is returned. Nothing is kept between calls, and failures leave as exceptions.
 */
#include "renderer/post/thumbnail_encoding.h"

#include <array>
#include <stdexcept>

#include "app/process/switches.h"
#include "app/records/camera_thumbnail.h"
#include "gpu/gpu_result.h"
#include "platform/imaging/imaging.h"

namespace {

constexpr std::uint32_t kWidth = kCameraThumbnailWidth;
constexpr std::uint32_t kHeight = kCameraThumbnailHeight;
constexpr std::size_t kRowBytes = std::size_t{kWidth} * 4;
constexpr std::size_t kBudget = 65536;

// The source must hold exactly width x height pixels of 4 bytes. Compared as a pixel count
// in 64 bits, so sides whose byte count wraps in 32 (or 64) bits never pass with a short buffer.
void checkSource(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height) {
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (width < kWidth || height < kHeight || bgra.size() % 4 != 0 || bgra.size() / 4 != pixels)
        throw std::runtime_error("Invalid thumbnail source image");
}

// An imaging failure is reported as the step's unspecified failure.
[[noreturn]] void failEncoding() {
    gpu::throwIfFailed(sgpu::hr::Fail, "Thumbnail PNG encoder");
    throw std::runtime_error("Thumbnail PNG encoder");  // not reached: the code is a failure
}

}  // namespace

std::vector<std::uint8_t> reduceThumbnailPixels(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                                std::uint32_t height) {
    checkSource(bgra, width, height);
    // Column c covers source columns [c w / 150, (c + 1) w / 150); row r likewise with 84.
    std::array<std::uint64_t, kWidth + 1> columnStart{};
    // Neighbouring columns share a boundary, so every source column is counted exactly once. At
    // width 400, column 0 covers [0, 2) and column 1 covers [2, 5). The minimum width of 150 gives
    // each column at least one source pixel.
    for (std::uint32_t c = 0; c <= kWidth; ++c) columnStart[c] = std::uint64_t{c} * width / kWidth;
    std::vector<std::uint8_t> out(kRowBytes * kHeight);
    std::array<std::uint64_t, kWidth * 3> sums{};
    const std::size_t sourceRow = std::size_t{width} * 4;
    for (std::uint32_t r = 0; r < kHeight; ++r) {
        // The same split for rows; a height of at least 84 keeps y1 above y0.
        const std::uint64_t y0 = std::uint64_t{r} * height / kHeight, y1 = std::uint64_t{r + 1} * height / kHeight;
        sums.fill(0);
        for (std::uint64_t y = y0; y < y1; ++y) {
            const std::uint8_t* row = bgra.data() + static_cast<std::size_t>(y) * sourceRow;
            for (std::uint32_t c = 0; c < kWidth; ++c) {
                std::uint64_t b = 0, g = 0, red = 0;
                for (std::uint64_t x = columnStart[c]; x < columnStart[c + 1]; ++x) {
                    b += row[4 * x];
                    g += row[4 * x + 1];
                    red += row[4 * x + 2];
                }
                sums[3 * c] += b;
                sums[3 * c + 1] += g;
                sums[3 * c + 2] += red;
            }
        }
        std::uint8_t* target = out.data() + r * kRowBytes;
        for (std::uint32_t c = 0; c < kWidth; ++c) {
            // Boxes can differ in size by a pixel each way, so the count is worked out per box. It
            // is never 0, given the minimum sides.
            const std::uint64_t n = (columnStart[c + 1] - columnStart[c]) * (y1 - y0);
            // Adding n / 2 rounds to nearest: a sum of 1000 over 6 pixels gives 1003 / 6 = 167,
            // where plain division would give 166.
            for (int k = 0; k < 3; ++k) target[4 * c + k] = static_cast<std::uint8_t>((sums[3 * c + k] + n / 2) / n);
            // The source alpha is ignored; the thumbnail is opaque.
            target[4 * c + 3] = 255;
        }
    }
    return out;
}

std::vector<std::uint8_t> encodeThumbnailPng(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                             std::uint32_t height) {
    const std::vector<std::uint8_t> pixels = reduceThumbnailPixels(bgra, width, height);
    // Tested after the reduction, so a bad source still reports its own error.
    if (switches::flag("HALCYTE_THUMBNAIL_FAIL", false)) failEncoding();
    imaging::EncodeInput input;
    input.width = kWidth;
    input.height = kHeight;
    input.layout = imaging::PixelLayout::Bgra8;
    input.stride = kRowBytes;
    input.pixels = pixels.data();
    std::vector<std::uint8_t> png;
    try {
        png = imaging::encodePng(input);
    } catch (const imaging::Error&) {
        failEncoding();
    }
    // Exactly 65,536 bytes still passes.
    if (png.size() > kBudget) throw std::runtime_error("Thumbnail exceeds project budget");
    if (!isCameraThumbnailPng(png)) throw std::runtime_error("Invalid encoded thumbnail");
    return png;
}
