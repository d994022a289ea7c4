/*
 * Turns BGRA pixels into limited-range Y, Cb and Cr bytes, using integer arithmetic for each
 * pixel. The whole-frame converter runs the row-pair converter as one parallel task per pair of
 * rows, and a caller that decodes row by row can call the latter directly. Both write through the
 * caller's plane pointers and pitches.
 */
#include "animation/video/video_nv12.h"

#include <algorithm>

#include <tbb/parallel_for.h>

namespace video {

namespace {

// The BT.709 TV-range matrix in 16.16 fixed point. Luma takes one pixel's R, G, B; chroma
// takes the sums of a 2 x 2 block, so its weights carry the quarter of the average.
constexpr double kR = 0.2126, kG = 0.7152, kB = 0.0722;
constexpr double kLuma = 219.0 / 255.0, kCb = 224.0 / 255.0 / 1.8556 / 4, kCr = 224.0 / 255.0 / 1.5748 / 4;
// The cast truncates toward zero, so the half carries the sign of the value; negative chroma
// weights then round to nearest as well.
constexpr std::int32_t fixed(double v) { return static_cast<std::int32_t>(v * 65536.0 + (v < 0 ? -0.5 : 0.5)); }
constexpr std::int32_t kYr = fixed(kR * kLuma), kYg = fixed(kG * kLuma), kYb = fixed(kB * kLuma);
// The extra 0.5 turns the flooring shift in toByte into rounding: white gives 255 * 56284 +
// 1081344 = 15433764, and >> 16 leaves 235.
constexpr std::int32_t kYoffset = fixed(16.5);
// The rounded weights sum to 0 here and in the Cr line below, so a grey block gives exactly 128.
constexpr std::int32_t kUr = fixed(-kR * kCb), kUg = fixed(-kG * kCb), kUb = fixed((1 - kB) * kCb);
constexpr std::int32_t kVr = fixed((1 - kR) * kCr), kVg = fixed(-kG * kCr), kVb = fixed(-kB * kCr);
constexpr std::int32_t kCoffset = fixed(128.5);

inline std::uint8_t toByte(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v >> 16, 0, 255)); }

void lumaRow(const std::uint8_t* p, std::uint32_t width, std::uint8_t* y) {
    for (std::uint32_t x = 0; x < width; ++x, p += 4) y[x] = toByte(kYr * p[2] + kYg * p[1] + kYb * p[0] + kYoffset);
}

}  // namespace

void convertBgraRowPair(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t width,
                        std::uint32_t pair, const YuvPlanes& out, bool interleaved) {
    lumaRow(top, width, out.y + out.yPitch * (2 * pair));
    lumaRow(bottom, width, out.y + out.yPitch * (2 * pair + 1));
    std::uint8_t* u = out.u + out.uPitch * pair;
    std::uint8_t* v = interleaved ? nullptr : out.v + out.vPitch * pair;
    for (std::uint32_t j = 0; j < width / 2; ++j) {
        const std::uint8_t* a = top + 8 * j;
        const std::uint8_t* c = bottom + 8 * j;
        const std::int32_t b = a[0] + a[4] + c[0] + c[4];
        const std::int32_t g = a[1] + a[5] + c[1] + c[5];
        const std::int32_t r = a[2] + a[6] + c[2] + c[6];
        const std::uint8_t cb = toByte(kUr * r + kUg * g + kUb * b + kCoffset);
        const std::uint8_t cr = toByte(kVr * r + kVg * g + kVb * b + kCoffset);
        if (interleaved) {
            u[2 * j] = cb;
            u[2 * j + 1] = cr;
        } else {
            u[j] = cb;
            v[j] = cr;
        }
    }
}

void convertBgraToYuv420(const std::uint8_t* bgra, std::size_t pitch, std::uint32_t width, std::uint32_t height,
                         const YuvPlanes& out, bool interleaved) {
    // Task i writes luma rows 2i and 2i + 1 and chroma row i, so no two tasks touch the same
    // bytes.
    tbb::parallel_for(std::uint32_t(0), height / 2, [&](std::uint32_t i) {
        convertBgraRowPair(bgra + pitch * (2 * i), bgra + pitch * (2 * i + 1), width, i, out, interleaved);
    });
}

}  // namespace video
