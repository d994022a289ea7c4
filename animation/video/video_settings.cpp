/*
 * Turns user-level video choices into checked encoder values and loads frame images as tightly
 * packed BGRA. The functions share no state; bad words, rates and sizes are reported by throwing a
 * sentence meant for the user.
 */
#include "animation/video/video_settings.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/imaging/imaging.h"
#include "platform/os/ascii_text.h"
#include "platform/os/file_replace.h"

namespace video {

Quality parseQuality(std::string_view word) {
    const std::string w = ascii_text::toLower(std::string(word));
    if (w == "low") return Quality::Low;
    if (w == "medium" || w == "standard") return Quality::Medium;
    if (w == "high") return Quality::High;
    if (w == "max" || w == "maximum") return Quality::Max;
    throw std::runtime_error("Unknown video quality (use low, medium, high or max)");
}

std::uint32_t targetBitrate(const VideoSettings& s) {
    // An explicit rate bypasses both the HEVC factor and the clamp.
    if (s.bitrate != 0) return s.bitrate;
    static constexpr double kBitsPerPixel[] = {0.04, 0.08, 0.15, 0.3};
    const int q = std::clamp(static_cast<int>(s.quality), 0, 3);
    // Starting in double avoids 32-bit overflow. 1920 x 1080 at 30 fps and High gives 62,208,000 *
    // 0.15 = 9,331,200, or 5,598,720 for HEVC.
    double rate = static_cast<double>(s.width) * s.height * s.fps * kBitsPerPixel[q];
    if (s.codec == 1) rate *= 0.6;
    rate = std::clamp(rate, 500000.0, 160000000.0);
    return static_cast<std::uint32_t>(rate);
}

FrameRate frameRateRatio(double fps) {
    if (!std::isfinite(fps) || fps < 1 || fps > 240) throw std::runtime_error("Video frame rate must be 1..240 fps");
    const double a = fps * 1001.0 / 1000.0;
    const double aWhole = std::round(a), fpsWhole = std::round(fps);
    // 29.97 * 1.001 = 29.99997 is close enough to 30 to give 30000/1001, while 23.98 gives
    // 24.00398 and falls through to 23980/1000. The second test keeps low whole rates out: 1 fps
    // scales to 1.001, which is itself about 0.001 from a whole number.
    if (std::fabs(a - aWhole) <= 0.001 && std::fabs(fps - fpsWhole) > 0.001)
        return {static_cast<std::uint32_t>(1000 * aWhole), 1001};
    if (std::fabs(fps - fpsWhole) <= 0.000001) return {static_cast<std::uint32_t>(fpsWhole), 1};
    return {static_cast<std::uint32_t>(std::round(fps * 1000)), 1000};
}

// Limits apply per axis and are not swapped for portrait: H.264 takes 1080x1920 but refuses
// 1440x2560, since 2560 exceeds 2304. Even sides are needed because a chroma sample covers 2 x 2
// pixels.
void checkMp4Size(std::uint32_t w, std::uint32_t h, bool hevc) {
    const bool even = w % 2 == 0 && h % 2 == 0;
    if (hevc) {
        if (w < 16 || h < 16 || w > 8192 || h > 4320 || !even)
            throw std::runtime_error("HEVC size must be even, from 16x16 up to 8192x4320");
    } else if (w < 16 || h < 16 || w > 4096 || h > 2304 || !even) {
        throw std::runtime_error("MP4 size must be even, from 16x16 up to 4096x2304");
    }
}

FrameImage readFrameImage(const std::filesystem::path& path) {
    const std::string bytes = os_files::readFileBytes(path);
    const imaging::DecodedImage d =
        imaging::decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    FrameImage image;
    image.width = d.width;
    image.height = d.height;
    const std::size_t pixels = static_cast<std::size_t>(d.width) * d.height;
    image.bgra.resize(pixels * 4);
    std::uint8_t* out = image.bgra.data();
    if (d.sourceBits == 16) {
        // Adding half the divisor rounds to nearest; the largest sum, 65535 * 255 + 32767, still
        // fits in 32 bits.
        auto to8 = [](std::uint16_t v) { return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u); };
        for (std::size_t i = 0; i < pixels; ++i) {
            const std::uint16_t* p = &d.rgba16[i * 4];
            out[i * 4 + 0] = to8(p[2]);
            out[i * 4 + 1] = to8(p[1]);
            out[i * 4 + 2] = to8(p[0]);
            out[i * 4 + 3] = to8(p[3]);
        }
    } else {
        for (std::size_t i = 0; i < pixels; ++i) {
            const std::uint8_t* p = &d.rgba8[i * 4];
            out[i * 4 + 0] = p[2];
            out[i * 4 + 1] = p[1];
            out[i * 4 + 2] = p[0];
            out[i * 4 + 3] = p[3];
        }
    }
    return image;
}

}  // namespace video
