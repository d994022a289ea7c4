#pragma once
// Frame files read straight into the encoder's 4:2:0 layout. An 8-bit PNG is decoded and
// converted two rows at a time, so no whole-frame colour image is ever held; any other
// file is decoded whole and then converted.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "animation/video/video_nv12.h"

namespace video {

// One frame's 4:2:0 planes in memory of its own, reused from frame to frame.
class YuvFrame {
public:
    YuvFrame(std::uint32_t width, std::uint32_t height, bool interleaved);
    // The planes point into the frame's own bytes, which a move carries along and a copy would not.
    YuvFrame(YuvFrame&&) noexcept = default;
    YuvFrame& operator=(YuvFrame&&) noexcept = default;
    YuvFrame(const YuvFrame&) = delete;
    YuvFrame& operator=(const YuvFrame&) = delete;
    const YuvPlanes& planes() const { return planes_; }
    bool interleaved() const { return interleaved_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

private:
    std::uint32_t width_, height_;
    bool interleaved_;
    std::vector<std::uint8_t> bytes_;
    YuvPlanes planes_;
};

// Fills the frame from the file. Throws "Video frames differ in size" when the file's size is
// not the frame's, and the image decoder's sentence when the file cannot be read.
void readFrameYuv(const std::filesystem::path& path, YuvFrame& frame);

}  // namespace video
