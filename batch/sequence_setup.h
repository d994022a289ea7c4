#pragma once
// Everything a sequence file settles before its first frame: the frame pattern, the video
// and how it is encoded, the output options and elements, the per-frame defaults and the
// view states. Every check here throws before anything is rendered or written.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "animation/video/external_video.h"
#include "animation/video/video_settings.h"
#include "app/records/output_options.h"
#include "app/records/render_elements.h"
#include "app/records/lighting_settings.h"
#include "app/records/view_look.h"

namespace batch {

// Which encoders this machine offers; the sequence renderer asks the real ones, tests
// hand in their own.
struct VideoEncoderProbe {
    std::function<bool(std::int32_t codec)> inProcess;  // 0 H.264, 1 HEVC
    std::function<std::filesystem::path()> findFfmpeg;
    std::function<std::vector<std::string>(const std::filesystem::path&, video::ExternalCodec)> candidates;
};
VideoEncoderProbe systemVideoEncoders();

// One named state of a sequence's "viewStates".
struct SequenceViewState {
    std::array<std::string, 4> names;  // scene, lighting, layout, materials
    std::optional<ViewLook> environment;   // its environment words and sun location
    std::optional<LightingSettings> post;  // its post words and the camera's exposure words
};

struct SequenceSetup {
    std::filesystem::path baseFolder;
    std::filesystem::path framePattern;
    std::filesystem::path framesFolder;  // the "<stem>_frames" folder this sequence made its own, or empty
    std::filesystem::path videoPath;     // empty: no video
    bool keepFrames = true;
    bool proresFallback = false;
    bool external = false;  // ffmpeg encodes the video
    std::filesystem::path ffmpeg;
    video::ExternalCodec externalCodec = video::ExternalCodec::H264;
    video::VideoSettings video;  // size, fps, quality, bitrate, HEVC
    bool elementMovies = false;
    OutputOptions outputOptions;
    RenderElementList elements;
    std::filesystem::path linearPattern;
    double samples = 0;
    double timeLimit = 0;
    double fps = 30;
    bool resume = false;
    bool oidn = false;
    float upscaleFactor = 0;  // the command line's, else the file's "upscaleFactor"; 0 none
    std::size_t frameCount = 0;
    bool hasViewStates = false;
    std::vector<SequenceViewState> viewStates;
};

struct SequenceInputs {
    std::filesystem::path sequencePath;
    std::filesystem::path batchOutput;
    OutputOptions outputOptions;  // the command line's
    RenderElementList elements;
    std::uint32_t samples = 0;  // the command line's count
    double timeLimit = 0;
    bool oidn = false;
    float upscaleFactor = 0;  // the command line's, 0 none
    std::uint32_t width = 0, height = 0;
};

// Prints "VIDEO none: …", "VIDEO FALLBACK …" and "VIDEO ENCODER ffmpeg …" as it decides.
SequenceSetup setUpSequence(const nlohmann::json& sequence, const SequenceInputs& inputs,
                            const VideoEncoderProbe& encoders);

}  // namespace batch
