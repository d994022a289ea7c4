#pragma once
// MP4 videos encoded in process through FFmpeg's libraries (opened on first use, see
// codec_library.h): H.264 (High profile) or HEVC (Main profile) at an average bit rate,
// BT.709 colour tags and TV range, fed with our own 4:2:0 conversion. The file is written
// as "<stem>.partial.mp4", a pending output that is synced and renamed into place only when
// it is complete.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "animation/video/video_frame_reader.h"
#include "animation/video/video_settings.h"

namespace video {

class Mp4Writer {
public:
    // Checks the size, the encoder and the extension, then opens the partial file. Throws
    // one sentence for each failure.
    static std::unique_ptr<Mp4Writer> open(const std::filesystem::path& output, const VideoSettings& settings);
    // An unfinished writer deletes its partial file.
    ~Mp4Writer();
    Mp4Writer(const Mp4Writer&) = delete;
    Mp4Writer& operator=(const Mp4Writer&) = delete;

    // One BGRA frame of the opened size, rows `pitch` bytes apart.
    void writeFrame(const std::uint8_t* bgra, std::size_t pitch);
    // One frame already in the encoder's layout (`interleaved()`), of the opened size.
    void writeFrame(const YuvFrame& frame);
    // Whether the encoder takes NV12 (else planar 4:2:0).
    bool interleaved() const;
    // Drains the encoder, closes the file and renames it onto the output.
    void finish();

    std::uint64_t framesWritten() const;
    const std::filesystem::path& partialPath() const;
    const std::string& encoderName() const;

    struct State;

private:
    explicit Mp4Writer(std::unique_ptr<State> state);
    void abandon();
    std::unique_ptr<State> state_;
};

// Whether the libraries hold an encoder for the codec (1 HEVC, else H.264), and its name.
bool findMp4Encoder(std::int32_t codec, std::string* name = nullptr);

// Writes the frame files in order into one MP4; a settings size of 0 takes the first
// frame's. Throws "Video has no frames", "Video frames differ in size" and the writer's
// sentences; the output is never left half written.
void encodeMp4(const std::vector<std::filesystem::path>& frames, const std::filesystem::path& output,
               VideoSettings settings, const VideoProgress& progress = {});

// "<stem>.partial<ext>" beside the output.
std::filesystem::path partialVideoPath(const std::filesystem::path& output);

}  // namespace video
