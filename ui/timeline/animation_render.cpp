/*
 * Turns a request for an animation render into one JSON job, writes that job to disk and hands it
 * to the render queue. queueAnimationRender drives the sequence: it collects the studio's state
 * through the host callbacks, has buildAnimationJob produce the text, settles folders and the
 * replace question, and then calls submitAnimationJob directly or leaves that to the host frame
 * collection. The callbacks live in the single object returned by animationRenderHost, and each is
 * tested before it is called because it may be unset. Building comes before anything touches the
 * disk, so a refused job leaves no folder or file behind. Failures travel as exceptions up to the
 * caller of queueAnimationRender.
 */
#include "ui/timeline/animation_render.h"

#include "animation/sequence_file.h"
#include "animation/shot_layout.h"
#include "app/process/log_stream.h"
#include "app/records/render_choices.h"
#include "app/records/render_elements.h"
#include "platform/os/process_identity.h"
#include "storage/cache_root.h"
#include "storage/pending_output.h"
#include "storage/project_json.h"
#include "ui/cameras/camera_operations.h"
#include "ui/timeline/animation_panel.h"
#include "ui/timeline/host_frames.h"
#include "ui/timeline/timeline_apply.h"
#include "ui/timeline/view_states.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace timeline {
namespace {

// The position in this table is the format number used everywhere else, so the order matters:
// isVideoFormat takes 0 to 3 as video, buildAnimationJob casts 1 to 3 straight to a VideoCodec,
// and animationFormat falls back to entry 4.
constexpr AnimationFormat kFormats[kAnimationFormatCount] = {
    {"MP4 video (H.264)", ".mp4"},
    {"MP4 video (H.265 / HEVC)", ".mp4"},
    {"MOV ProRes 422 HQ (ffmpeg)", ".mov"},
    {"MOV ProRes 4444 + alpha (ffmpeg)", ".mov"},
    {"PNG sequence", ".png"},
    {"JPEG sequence", ".jpg"},
    {"EXR sequence", ".exr"},
    {"TIFF sequence", ".tif"},
};

// A switch that is on unless the variable starts with '0', read once.
bool switchOn(const char* name) {
    // An unset or empty variable counts as on, and only the first character is looked at, so "0"
    // and "01" both switch off while "no" does not.
    const char* value = std::getenv(name);
    return !(value && value[0] == '0');
}

// Adds a "viewStates" list to the job and gives the frames indexes into it. Frames are matched to
// shots by their time in seconds rather than by frame number, which is why the timeline in the
// inputs can be used even when the job has another frame rate.
void addViewStates(nlohmann::json& job, const AnimationJobInputs& in, std::vector<std::string>& log) {
    const AnimationTimeline& tl = in.timeline;
    if (tl.shots.empty()) return;
    std::vector<std::array<std::string, 4>> names;
    std::vector<ViewOverrides> looks;
    for (const CameraShot& shot : tl.shots) {
        const CameraBookmark* camera = findSavedCamera(in.cameras, shot.name);
        if (!camera) {
            // A shot without a saved camera still gets empty entries, because names and looks are
            // indexed by shot number and must stay as long as the shot list.
            names.push_back({});
            looks.push_back({});
            continue;
        }
        names.push_back(cameras::resolveCameraSceneStates(*camera, in.groups, in.states));
        looks.push_back(cameras::copyEffectiveCameraLook(*camera, in.groups, in.perCameraLooks).viewOverrides);
    }
    nlohmann::json& frames = job["frames"];
    std::vector<std::optional<std::size_t>> frameShots;
    std::vector<double> times;
    for (const nlohmann::json& f : frames) {
        const double t = f.value("time", 0.0);
        times.push_back(t);
        frameShots.push_back(anim::shotAtTime(tl, t));
    }
    // The table holds the view states plus one index per frame; a negative index means that the
    // frame has no state of its own.
    const ViewStateTable table = collectViewStates(frameShots, names, looks);
    if (table.states.empty()) return;
    static constexpr const char* kSlots[] = {"sceneState", "lightingState", "layoutState", "materialsState"};
    nlohmann::json list = nlohmann::json::array();
    for (const AnimationViewState& v : table.states) {
        nlohmann::json e = nlohmann::json::object();
        // Empty names are left out of the entry instead of being written as empty strings, and the
        // same goes for an absent environment or post look below.
        for (std::size_t k = 0; k < 4; ++k)
            if (!v.names[k].empty()) e[kSlots[k]] = v.names[k];
        if (v.look.environment) e["environment"] = storage::writeViewLook(*v.look.environment);
        if (v.look.post) e["post"] = storage::writeViewPost(*v.look.post);
        list.push_back(std::move(e));
    }
    // The list keeps the order of table.states, so the indexes in frameStates stay valid as
    // positions in the JSON array.
    job["viewStates"] = std::move(list);
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (table.frameStates[i] >= 0) frames[i]["viewState"] = table.frameStates[i];
    // Blends are applied after the plain indexes because an active blend overrides what its frame
    // was given above.
    const std::vector<ViewStateBlend> blends =
        viewStateBlends(table.frameStates, times, in.transition.seconds, static_cast<int>(in.transition.curve));
    std::size_t blended = 0;
    for (std::size_t i = 0; i < blends.size(); ++i) {
        if (!blends[i].active) continue;
        ++blended;
        // A blend towards no state has to remove the "viewState" key that the earlier loop may
        // have set; otherwise the frame would keep naming a state as its target.
        if (blends[i].to < 0) frames[i].erase("viewState");
        else frames[i]["viewState"] = blends[i].to;
        frames[i]["viewStateFrom"] = blends[i].from;
        frames[i]["viewStateMix"] = blends[i].mix;
    }
    if (blended) log.push_back("ANIMATION VIEW STATE BLENDS frames=" + std::to_string(blended));
    log.push_back("ANIMATION VIEW STATES bindings=" + std::to_string(table.states.size()) +
                  " frames=" + std::to_string(frames.size()));
}

// Bit i stands for element i and bit 0 is skipped, so a mask of 6 (bits 1 and 2) gives the list 1,
// 2. The limit of 32 keeps the shift within the width of the mask.
std::string elementKeys(std::uint32_t mask) {
    RenderElementList list;
    for (std::uint32_t i = 1; i < kRenderElementCount && i < 32; ++i)
        if (mask & (1u << i)) list.push_back(i);
    return formatRenderElementList(list);
}

// The checks report an empty string for no problem; otherwise their text becomes the exception
// message, with the closing full stop added here.
void throwIfProblem(const std::string& problem) {
    if (!problem.empty()) throw std::runtime_error(problem + ".");
}

}  // namespace

const AnimationFormat& animationFormat(std::uint32_t format) {
    return kFormats[format < kAnimationFormatCount ? format : 4];
}

bool isVideoFormat(std::uint32_t format) { return format < 4; }

const char* videoQualityWord(std::int32_t quality) {
    static constexpr const char* kWords[] = {"low", "medium", "high", "max"};
    return kWords[quality < 0 ? 0 : quality > 3 ? 3 : quality];
}

// The extension goes first and the frame placeholder after it: "walk_####.png" becomes "walk_####"
// and then "walk". A name such as "####.png" ends up empty and yields "animation". A leading dot
// does not count as the start of an extension, and everything from the first ':' on is dropped.
std::string animationBaseName(const fs::path& output) {
    std::string name = output.filename().string();
    name = name.substr(0, name.find(':'));
    const std::size_t dot = name.rfind('.');
    std::string base = name == "." || name == ".." || dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    while (!base.empty() && (base.back() == '#' || base.back() == '_' || base.back() == '.')) base.pop_back();
    return base.empty() ? "animation" : base;
}

// For a video "out/walk.mp4" the frames go to "out/walk_frames/walk_####.png"; an image sequence
// already names its own pattern and is returned unchanged.
fs::path animationFramePattern(const fs::path& output, std::uint32_t format) {
    if (!isVideoFormat(format)) return output;
    const std::string base = animationBaseName(output);
    return output.parent_path() / (base + "_frames") / (base + "_####.png");
}

// Each end is converted to seconds and then to output frames: 0 to 150 at 30 fps becomes 0 to 120
// at 24 fps. Equal rates return the integers untouched, without a trip through floating point.
std::pair<std::int64_t, std::int64_t> outputFrameRange(std::int64_t first, std::int64_t last, double timelineFps,
                                                       double outputFps) {
    if (outputFps == timelineFps) return {first, last};
    return {std::llrint(static_cast<double>(first) / timelineFps * outputFps),
            std::llrint(static_cast<double>(last) / timelineFps * outputFps)};
}

std::int32_t qualityLevelForSamples(std::uint32_t samples) {
    switch (samples) {
        case 128: return 1;
        case 512: return 2;
        case 1024: return 3;
        case 4096: return 4;
        default: return 0;
    }
}

// The variable is read on the first call and the answer kept, so changing the environment later in
// the process has no effect.
bool animationQualityLevel() {
    static std::once_flag once;
    static bool on = true;
    std::call_once(once, [] { on = switchOn("HALCYTE_ANIMATION_QUALITY_LEVEL"); });
    return on;
}

bool animationViewLook() {
    static std::once_flag once;
    static bool on = true;
    std::call_once(once, [] { on = switchOn("HALCYTE_ANIMATION_VIEW_LOOK"); });
    return on;
}

AnimationJob buildAnimationJob(const AnimationRenderSettings& settings, const AnimationJobInputs& in) {
    AnimationJob out;
    AnimationTimeline tl = in.timeline;
    std::int64_t first = settings.firstFrame, last = settings.lastFrame;
    // The local timeline copy takes the new rate and the scaled range together, so that its frame
    // numbers still cover the same seconds. From here on, first, last and step all count output
    // frames.
    if (settings.fps != tl.fps) {
        std::tie(first, last) = outputFrameRange(first, last, tl.fps, settings.fps);
        tl.fps = settings.fps;
        tl.startFrame = first;
        tl.endFrame = last;
    }
    if (last < first || settings.step < 1) throw std::runtime_error("The frame range is empty.");
    // The batch reader's frame limit, checked before a single frame is sampled.
    const std::uint64_t span = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first);
    throwIfProblem(anim::sequenceFrameCountProblem(span / static_cast<std::uint64_t>(settings.step) + 1));

    anim::SequenceRequest request;
    request.project = in.projectPath;
    request.output = animationFramePattern(settings.outputPath, settings.format).string();
    request.width = settings.width;
    request.height = settings.height;
    request.samples = settings.samples;
    request.timeLimit = settings.timeLimitSeconds;
    request.first = first;
    request.last = last;
    request.step = settings.step;
    // The exposure comes from the studio's shutter time, and the camera shutter is turned off so
    // that this explicit value is the one in the request.
    if (in.motionBlur.enabled) {
        request.motionBlur = in.motionBlur;
        request.motionBlur.exposure = in.shutterSeconds;
        request.motionBlur.useCameraShutter = false;
    }
    const anim::AnimationSequence seq = anim::buildSequenceFrames(tl, request);
    if (seq.frames.empty()) throw std::runtime_error("The frame range is empty.");
    throwIfProblem(anim::sequenceBatchProblem(seq));
    out.frames = seq.frames.size();

    // The sequence writer's text is parsed again so that the optional keys below can be added to
    // the same object.
    nlohmann::json job = nlohmann::json::parse(anim::writeSequenceFile(seq));
    if (settings.denoise) job["oidn"] = true;
    addViewStates(job, in, out.logLines);
    if (!in.liveSnapshot.empty()) job["live"] = nlohmann::json::parse(in.liveSnapshot);

    OutputOptions options = settings.outputOptions;
    // Only formats 1 to 3 carry a codec number; format 0 and the image sequences take H264.
    options.videoCodec = settings.format >= 1 && settings.format <= 3 ? static_cast<VideoCodec>(settings.format)
                                                                      : VideoCodec::H264;
    // A quality level applies only without upscaling and with the switch on. For example, 512
    // samples select level 2, while 500 match no level and give 0. A noise threshold already set
    // by the user is above 0 and wins over the level's.
    const std::int32_t level =
        settings.upscaleFactor <= 0 && animationQualityLevel() ? qualityLevelForSamples(settings.samples) : 0;
    if (const QualityLevel* q = qualityLevel(level); q && options.noiseThreshold <= 0) {
        options.noiseThreshold = q->noiseThreshold;
        options.adaptiveMinSamples = static_cast<std::int32_t>(q->adaptiveMinSamples);
        out.logLines.push_back(log_stream::Line("RENDER ANIMATION quality")
                                   .field("level", qualityLevelName(level))
                                   .field("threshold", q->noiseThreshold)
                                   .field("min_samples", q->adaptiveMinSamples)
                                   .str());
    }
    if (!options.isDefault()) job["outputOptions"] = formatOutputOptions(options);
    // Callers get the adjusted options, including any threshold filled in from the quality level,
    // not the ones in the settings.
    out.options = options;
    if (settings.elementMask != 0) job["elements"] = elementKeys(settings.elementMask);
    if (isVideoFormat(settings.format))
        job["video"] = {{"output", settings.outputPath},
                        {"quality", videoQualityWord(settings.videoQuality)},
                        {"keepFrames", false}};
    out.text = job.dump();
    // The batch is checked a second time because view states, live edits and options have made the
    // text longer than the bare sequence.
    throwIfProblem(anim::sequenceBatchProblem(seq, out.text.size()));
    return out;
}

fs::path animationJobFilePath(const fs::path& jobsFolder, const std::string& base, std::uint64_t ms) {
    return jobsFolder / (base + "-" + std::to_string(ms) + ".sequence.json");
}

AnimationRenderHost& animationRenderHost() {
    static AnimationRenderHost host;
    return host;
}

// Writes the file first and queues second, so the queue entry never points at a path that is still
// being written. Camera and lighting are read here, at submission, not when the job text was
// built.
void submitAnimationJob(const std::string& jobText, const fs::path& jobFile, const AnimationRenderSettings& settings) {
    {
        PendingOutput pending(jobFile, true, 0600);
        std::ofstream file(pending.temporaryPath(), std::ios::binary | std::ios::trunc);
        file.write(jobText.data(), static_cast<std::streamsize>(jobText.size()));
        // Closing before the test makes a failed flush show in the stream state; the throw then
        // skips commit.
        file.close();
        if (!file) throw std::runtime_error("Cannot write the animation job file " + jobFile.string() + ".");
        pending.commit();
    }
    const AnimationRenderHost& host = animationRenderHost();
    RenderQueueEntry entry;
    entry.name = ("Animation " + fs::path(settings.outputPath).filename().string()).substr(0, 128);
    entry.job.output = settings.outputPath;
    entry.job.samples = static_cast<std::int32_t>(settings.samples);
    entry.job.overwrite = true;
    if (host.currentCamera) entry.job.camera = host.currentCamera();
    // The saved lighting is used only when the switch is on and the timeline has no shots; in
    // every other case the shared one is asked for. If the matching callback is unset, the
    // lighting stays value-initialized.
    const bool viewLook = animationViewLook() && animationPanelState().timeline.shots.empty();
    LightingSettings lighting{};
    if (viewLook && host.savedLighting) lighting = host.savedLighting();
    else if (!viewLook && host.sharedLighting) lighting = host.sharedLighting();
    entry.job.lighting = lighting;
    entry.job.width = settings.width;
    entry.job.height = settings.height;
    entry.job.timeLimit = settings.timeLimitSeconds;
    entry.job.upscaleFactor = settings.upscaleFactor;
    entry.sequencePath = jobFile;
    entry.status = "Ready";
    log_stream::Line("RENDER ANIMATION")
        .field("look", viewLook ? "view" : "shared")
        .field("exposure", lighting[lighting::word::exposure])
        .field("wb", lighting[lighting::word::whiteBalanceTemperature])
        .write();
    if (!host.queueJob) throw std::runtime_error("The render queue is not available.");
    host.queueJob(std::move(entry), settings.startNow);
}


bool queueAnimationRender(const AnimationRenderSettings& settings) {
    const AnimationRenderHost& host = animationRenderHost();
    AnimationJobInputs inputs = host.inputs ? host.inputs() : AnimationJobInputs{};
    // Runs before the timeline is copied, so that anything it changes in the panel's timeline
    // reaches the job.
    syncTimelineSunLocation();
    inputs.timeline = animationPanelState().timeline;
    const AnimationJob job = buildAnimationJob(settings, inputs);
    for (const std::string& line : job.logLines) log_stream::writeLine(line);

    const fs::path output = settings.outputPath;
    std::error_code error;
    if (output.has_parent_path()) {
        fs::create_directories(output.parent_path(), error);
        if (error) throw std::runtime_error("Cannot create the folder " + output.parent_path().string() + ": " +
                                            error.message() + ".");
    }
    // Only an existing video leads to a question; image sequences go ahead without one. An unset
    // askYesNo counts as a refusal, so a video is not replaced unasked.
    if (isVideoFormat(settings.format) && fs::exists(output, error)) {
        const std::string question =
            output.filename().string() + " already exists. Replace it when the render finishes?";
        if (!host.askYesNo || !host.askYesNo(question, "Render animation")) return false;
    }
    const fs::path jobsFolder = storage::cacheRootPath() / "jobs";
    fs::create_directories(jobsFolder, error);  // a failure shows in the write below
    const fs::path jobFile =
        animationJobFilePath(jobsFolder, animationBaseName(output), os_process::millisecondsSinceBoot());
    // A host animation the host supplies on demand: with a linked host its frames are collected
    // first and the collection queues the job; without one the render goes on without them.
    if (animationPanelState().timeline.host.onDemand &&
        collectHostFramesBeforeQueueing(nlohmann::json::parse(job.text),
                                        hostFramesFolder(output.parent_path(), animationBaseName(output)),
                                        [jobFile, settings](nlohmann::json completed) {
                                            // The job file path and settings are captured by value
                                            // because this callback may run after
                                            // queueAnimationRender has returned. It submits the
                                            // completed text in place of job.text.
                                            submitAnimationJob(completed.dump(), jobFile, settings);
                                        }))
        return true;
    submitAnimationJob(job.text, jobFile, settings);
    return true;
}

}  // namespace timeline
