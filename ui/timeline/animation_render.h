#pragma once
// An animation render: the timeline's frame range as one sequence job file (frames, view
// states per shot, live edits, output options, render elements, video) in the cache's job
// folder, queued as one render queue job that a child render process runs. UI thread only.

#include "app/records/animation_timeline.h"
#include "app/records/camera_records.h"
#include "app/records/output_options.h"
#include "app/records/render_job.h"
#include "app/records/scene_state.h"
#include "app/records/studio_project.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace timeline {

struct AnimationRenderSettings {
    std::int64_t firstFrame = 0, lastFrame = 150;  // timeline frames
    std::int64_t step = 1;                         // output frames
    double fps = 30.0;                             // output frames per second
    std::uint32_t sizePreset = 0;                  // 4 custom
    std::uint32_t width = 1920, height = 1080;
    std::uint32_t samples = 512;
    double timeLimitSeconds = 0.0;  // per frame, 0 off
    bool denoise = true;
    std::uint32_t format = 0;  // index into animationFormats()
    std::int32_t videoQuality = 2;
    std::string outputPath;      // the video, or the frame pattern of an image sequence
    std::uint32_t elementMask = 0;  // bit i: render element i (1..28)
    OutputOptions outputOptions;
    bool startNow = true;
    float upscaleFactor = 0.0f;  // 0 off
};

struct AnimationFormat {
    const char* label;
    const char* extension;
};
inline constexpr std::uint32_t kAnimationFormatCount = 8;
const AnimationFormat& animationFormat(std::uint32_t format);  // beyond the table: the PNG sequence
bool isVideoFormat(std::uint32_t format);
// "low", "medium", "high", "max" (negative: "low", above 3: "max").
const char* videoQualityWord(std::int32_t quality);

// The output's file name without extension, trailing '#', '_' and '.' removed; "animation"
// when nothing is left.
std::string animationBaseName(const std::filesystem::path& output);
// Where the frames go: the pattern itself for image sequences, else "<base>_frames/<base>_####.png"
// beside the video.
std::filesystem::path animationFramePattern(const std::filesystem::path& output, std::uint32_t format);
// The output frame range: the timeline range scaled to the output rate when the rates differ.
std::pair<std::int64_t, std::int64_t> outputFrameRange(std::int64_t first, std::int64_t last, double timelineFps,
                                                       double outputFps);
// Quality level 1..4 for 128, 512, 1024, 4096 samples, else 0.
std::int32_t qualityLevelForSamples(std::uint32_t samples);
// HALCYTE_ANIMATION_QUALITY_LEVEL and HALCYTE_ANIMATION_VIEW_LOOK: false only when set and
// starting with '0' (read once).
bool animationQualityLevel();
bool animationViewLook();

// What the job is built from besides the request: the studio's state at that moment.
struct AnimationJobInputs {
    AnimationTimeline timeline;
    std::string projectPath;
    MotionBlurSettings motionBlur;  // as the studio has it
    double shutterSeconds = 1.0 / 60.0;
    std::vector<CameraBookmark> cameras;
    std::vector<CameraGroup> groups;
    std::vector<SceneState> states;
    bool perCameraLooks = true;
    StateTransition transition;
    std::string liveSnapshot;  // JSON object text, empty when the live edits are empty
};

struct AnimationJob {
    std::string text;        // the job file's JSON
    OutputOptions options;   // as written into the job
    std::size_t frames = 0;
    std::vector<std::string> logLines;
};

// Builds the job. Throws std::runtime_error with one sentence for the user: "The frame range is
// empty.", or the batch reader's own sentence for a job it would refuse (too many frames, a
// shutter beyond its reach, a file too large).
AnimationJob buildAnimationJob(const AnimationRenderSettings& settings, const AnimationJobInputs& inputs);

// The job file: "<cache root>/jobs/<base>-<ms since boot>.sequence.json".
std::filesystem::path animationJobFilePath(const std::filesystem::path& jobsFolder, const std::string& base,
                                           std::uint64_t millisecondsSinceBoot);

// The studio around the render: each member may be empty (tests, a studio without that part).
struct AnimationRenderHost {
    std::function<AnimationJobInputs()> inputs;  // the panel timeline is filled in by the render
    std::function<CameraState()> currentCamera;
    std::function<LightingSettings()> savedLighting;   // the live settings as they are saved
    std::function<LightingSettings()> sharedLighting;  // the same with the shared look on
    std::function<void(const std::string&)> setStatus;
    // Asks the question (text, caption); true for Yes.
    std::function<bool(const std::string&, const std::string&)> askYesNo;
    // The render queue takes the job: throws with its sentence when it refuses.
    std::function<void(RenderQueueEntry, bool)> queueJob;
    // The open document, the host document beside which renders go, the project's display
    // name and the studio's final-denoiser switch.
    std::function<std::filesystem::path()> documentPath;
    std::function<std::filesystem::path()> hostDocumentPath;
    std::function<std::string()> projectName;
    std::function<bool()> finalDenoise;
};
AnimationRenderHost& animationRenderHost();

// Builds, writes and queues the render; false when the user kept an existing video. Throws
// std::runtime_error with one sentence for the user.
bool queueAnimationRender(const AnimationRenderSettings& settings);
// Writes the job file (mode 0600, through a temporary file) and queues its job.
void submitAnimationJob(const std::string& jobText, const std::filesystem::path& jobFile,
                        const AnimationRenderSettings& settings);

}  // namespace timeline
