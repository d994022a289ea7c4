#pragma once
// Videos made by the `ffmpeg` program over the rendered frame files: ProRes 422 and 4444
// (in .mov), and H.264 or HEVC when the libraries have no encoder. ffmpeg is found, asked
// for its encoders, started from an argument array with a progress pipe, and its partial
// output (a pending output's fixed temporary file) is synced and renamed into place when
// it succeeds.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "animation/video/video_settings.h"

namespace video {

enum class ExternalCodec : std::int32_t { ProRes422 = 0, ProRes4444 = 1, Hevc = 2, H264 = 3 };

// HALCYTE_FFMPEG, then K4PENTRAX_FFMPEG (a regular file, not a link), then "ffmpeg" in the
// program's folder, then the absolute entries of PATH; empty when none is found.
std::filesystem::path findFfmpeg();

// The encoder names this ffmpeg lists for "-encoders", probed once per path.
std::vector<std::string> ffmpegEncoders(const std::filesystem::path& ffmpeg);
// The codec's preference list filtered by what the ffmpeg offers, in preference order.
std::vector<std::string> ffmpegEncoderCandidates(const std::filesystem::path& ffmpeg, ExternalCodec codec);

// The whole argument array of one encoding attempt (the program first).
std::vector<std::string> ffmpegArguments(const std::filesystem::path& ffmpeg, const std::string& inputPattern,
                                         const std::filesystem::path& partial, FrameRate rate, ExternalCodec codec,
                                         const std::string& encoder, Quality quality, std::uint32_t bitrate);

// Reads "-progress" lines: consumes the progress keys, counts "frame=" and reports the
// count at each "progress=".
class ProgressLineParser {
public:
    explicit ProgressLineParser(std::function<void(std::uint64_t)> onProgress) : onProgress_(std::move(onProgress)) {}
    bool consume(std::string_view line);
    std::uint64_t frames() const { return frames_; }

private:
    std::function<void(std::uint64_t)> onProgress_;
    std::uint64_t frames_ = 0;
};

// Runs the arguments and collects the output (its last 64 KiB); lines the handler consumes
// stay out of it. Answers the exit code, or -1 when the program cannot start.
int runEncoderProcess(const std::vector<std::string>& argv, std::string& output,
                      const std::function<bool(std::string_view)>& lineHandler = {});

// The last line of a text after its trailing line breaks.
std::string lastOutputLine(std::string_view text);

// Encodes the frames into the output, trying the candidate encoders in order. Throws "Video
// has no frames", "ffmpeg is not installed", "ffmpeg has no <codec> encoder", "Cannot start
// ffmpeg", or the last candidate's "ffmpeg <encoder> failed (exit n): <last line>".
void encodeExternal(const std::filesystem::path& ffmpeg, const std::vector<std::filesystem::path>& frames,
                    const std::filesystem::path& output, double fps, ExternalCodec codec, Quality quality,
                    std::uint32_t bitrate, std::string* encoderUsed,
                    const std::function<void(std::uint64_t)>& progress);

// "H.265 / HEVC", "H.264" or "ProRes".
std::string externalCodecName(ExternalCodec codec);

}  // namespace video
