#pragma once
// The video vocabulary shared by the encoders: quality words, the bit-rate rule, the
// frame-rate ratio, the size limits of MP4 files and the reader of rendered frame images.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace video {

enum class Quality : std::int32_t { Low = 0, Medium = 1, High = 2, Max = 3 };

struct VideoSettings {
    std::uint32_t width = 0;   // 0: the size of the first frame
    std::uint32_t height = 0;
    double fps = 30;
    Quality quality = Quality::High;
    std::uint32_t bitrate = 0;  // bits per second, 0 automatic
    std::int32_t codec = 0;     // 0 H.264, 1 H.265 / HEVC
};

// "low", "medium"/"standard", "high", "max"/"maximum" in any case; throws "Unknown video
// quality (use low, medium, high or max)".
Quality parseQuality(std::string_view word);

// The given bit rate, else bits per pixel and frame by quality (x 0.6 for HEVC), clamped to
// 500,000 .. 160,000,000.
std::uint32_t targetBitrate(const VideoSettings& settings);

struct FrameRate {
    std::uint32_t numerator = 30, denominator = 1;
};
// 29.97 -> 30000/1001, 30 -> 30/1, 12.5 -> 12500/1000; throws "Video frame rate must be
// 1..240 fps".
FrameRate frameRateRatio(double fps);

// Throws the size sentence of the codec when the size cannot go into an MP4 file.
void checkMp4Size(std::uint32_t width, std::uint32_t height, bool hevc);

// One frame image: B, G, R, A bytes per pixel, top row first.
struct FrameImage {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> bgra;
};
// Any format the imaging layer decodes; 16-bit channels are rounded to 8 bits.
FrameImage readFrameImage(const std::filesystem::path& path);

// Called with the frames written so far and the frame count.
using VideoProgress = std::function<void(std::uint64_t written, std::uint64_t total)>;

}  // namespace video
