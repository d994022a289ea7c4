/*
 * Renders the frames of a sequence in file order, then encodes them into a video and its element
 * movies. setUpSequence settles paths, codec and defaults first; the loop in renderSequence then
 * turns a frame record into a FinalFrame, skips it or hands it to renderFinalFrame, and notes the
 * resulting files in a SequenceFiles. writeVideos reads that record, and removeFrames deletes from
 * its removable set afterwards, so encoding has to come first. The set behind savedSequenceFrames
 * outlives a single call, which lets a retry in the same process pass over frames it already has.
 */
#include "batch/sequence_render.h"

#include <cmath>
#include <map>
#include <stdexcept>

#include "animation/video/external_video.h"
#include "animation/video/video_writer.h"
#include "app/process/log_stream.h"
#include "batch/batch_preparation.h"
#include "batch/batch_run.h"
#include "batch/batch_state.h"
#include "batch/live_snapshot_replay.h"
#include "batch/final_frame.h"
#include "batch/output_names.h"
#include "batch/sequence_frame.h"
#include "batch/sequence_view_states.h"
#include "denoise/upscale_plan.h"
#include "platform/os/ascii_text.h"
#include "platform/os/file_lock.h"
#include "renderer/renderer.h"

namespace batch {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr double kMaxFrameNumber = 1e9;
constexpr double kMaxSamples = 1000000;

double seconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

bool isVideoFile(const fs::path& path) {
    const std::string e = ascii_text::toLower(path.extension().string());
    return e == ".mp4" || e == ".mov";
}

// "<video stem>.<element>_movie_<frame>.png" in the video's folder.
fs::path elementMovieFramePath(const fs::path& video, std::string_view element, std::int64_t frame, int padding) {
    // The sign is taken off before padding and put back last: frame -7 with padding 4 becomes
    // 0007, then -0007, so shot.mp4 and element depth give shot.depth_movie_-0007.png. A number
    // longer than the padding is kept whole.
    std::string number = std::to_string(frame < 0 ? -frame : frame);
    if (static_cast<int>(number.size()) < padding) number.insert(0, static_cast<std::size_t>(padding) - number.size(), '0');
    if (frame < 0) number.insert(0, "-");
    return video.parent_path() / (video.stem().string() + "." + std::string(element) + "_movie_" + number + ".png");
}

// Compares the paths as text, without touching the disk. For folder /out/shot_frames, the file
// /out/shot_frames/a.png has the relative path a.png and is inside, while /out/b.png gives
// ../b.png and is not. Paths with no relative form, such as those on different drives, count as
// outside.
bool isInside(const fs::path& path, const fs::path& folder) {
    if (folder.empty()) return false;
    const fs::path rel = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !rel.empty() && *rel.begin() != "..";
}

// What the loop leaves for the video step.
struct SequenceFiles {
    // Filled before the skip decision, so a frame kept from an earlier run takes its place in the
    // video too.
    std::vector<fs::path> frames;                             // every frame, in order
    std::map<std::string, std::vector<fs::path>> elementFrames;  // element -> frame copies, in order
    std::set<fs::path> removable;                             // files this run may delete after encoding
};

std::string codecWord(const SequenceSetup& s) {
    switch (s.outputOptions.videoCodec) {
        case VideoCodec::Hevc: return "hevc";
        case VideoCodec::ProRes422: return "prores422";
        case VideoCodec::ProRes4444: return "prores4444";
        case VideoCodec::None: return "none";
        default: return "h264";
    }
}

// One video from frame files, in process ("VIDEO ENCODE d/t" every tenth frame and the last)
// or through ffmpeg (its progress at most every 2 s, and at least every 15 s).
void encodeOne(const SequenceSetup& s, const std::vector<fs::path>& frames, const fs::path& output, Clock clock) {
    const std::string total = std::to_string(frames.size());
    if (!s.external) {
        video::encodeMp4(frames, output, s.video, [&](std::uint64_t done, std::uint64_t all) {
            if (done % 10 == 0 || done == all)
                log_stream::writeLine("VIDEO ENCODE " + std::to_string(done) + "/" + std::to_string(all));
        });
        return;
    }
    const bool prores =
        s.externalCodec == video::ExternalCodec::ProRes422 || s.externalCodec == video::ExternalCodec::ProRes4444;
    log_stream::writeLine("VIDEO ENCODE 0/" + total);
    auto printed = clock();
    std::uint64_t last = 0;
    std::string encoder;
    video::encodeExternal(s.ffmpeg, frames, output, s.fps, s.externalCodec, s.video.quality,
                          prores ? 0 : video::targetBitrate(s.video), &encoder, [&](std::uint64_t done) {
                              // The count and time of the last printed line decide. After the 0
                              // line, 5 frames done at 1 s stay silent and 9 done at 2 s are
                              // printed; a count still at 9 is repeated once 15 s more have
                              // passed.
                              const auto now = clock();
                              const auto waited = now - printed;
                              if (!((done != last && waited >= std::chrono::seconds(2)) ||
                                    waited >= std::chrono::seconds(15)))
                                  return;
                              printed = now;
                              last = done;
                              log_stream::writeLine("VIDEO ENCODE " + std::to_string(std::min<std::uint64_t>(
                                                                          done, frames.size())) +
                                                    "/" + total + " ffmpeg");
                          });
    // Printed outside the throttle, so the log ends on the full count. The encoder's name is
    // filled in through the pointer given to encodeExternal, so it is read after that call.
    log_stream::writeLine("VIDEO ENCODE " + total + "/" + total + " encoder=ffmpeg:" + log_stream::escapeValue(encoder));
}

fs::path elementMoviePath(const fs::path& video, const std::string& element) {
    return video.parent_path() / (video.stem().string() + "." + element + video.extension().string());
}

// The ProRes fallback has no encoder to call, so the step ends after naming the folder that holds
// the frames. Otherwise the main video comes first, then the element movies in the order of the
// map's keys.
void writeVideos(const SequenceSetup& s, const SequenceFiles& files, Clock clock) {
    if (s.proresFallback) {
        log_stream::writeLine("VIDEO FALLBACK frames kept: " +
                              log_stream::escapeValue(s.framePattern.parent_path().string()));
        return;
    }
    // Taken once for the whole step: after a main video of 20 s and an element movie of 5 s, the
    // second VIDEO SAVED line reports about 25 seconds.
    const auto start = clock();
    fs::create_directories(s.videoPath.parent_path());
    const std::uint32_t bitrate = s.external ? 0 : video::targetBitrate(s.video);
    auto encode = [&](const std::vector<fs::path>& frames, const fs::path& path) {
        encodeOne(s, frames, path, clock);
        log_stream::writeLine("VIDEO SAVED " + log_stream::escapeValue(path.string()) +
                              " frames=" + std::to_string(frames.size()) + " fps=" + log_stream::formatDefault(s.fps) +
                              " codec=" + codecWord(s) + " bitrate=" + std::to_string(bitrate) +
                              " seconds=" + log_stream::formatDefault(seconds(start, clock())));
    };
    encode(files.frames, s.videoPath);
    for (const auto& [element, frames] : files.elementFrames)
        if (!frames.empty()) encode(frames, elementMoviePath(s.videoPath, element));
}

// Only files this run wrote go, and the frames folder only when it is then empty.
void removeFrames(const SequenceSetup& s, const SequenceFiles& files) {
    // The error-code overloads keep a file that cannot be removed from throwing or stopping the
    // rest. If such a file lies in the frames folder, the folder is not empty and stays as well.
    std::error_code ec;
    for (const fs::path& path : files.removable) fs::remove(path, ec);
    if (!s.framesFolder.empty() && fs::is_directory(s.framesFolder, ec) && fs::is_empty(s.framesFolder, ec))
        fs::remove(s.framesFolder, ec);
}

// One sequence run at a time writes into a frames folder: the folder itself stays locked for
// the whole run (encoding included), so another run's frames can never mix with this one's.
// A folder that cannot be locked at all (a file system without locks) is written unlocked.
os_lock::HeldFile lockFramesFolder(const fs::path& folder) {
    fs::create_directories(folder);
    os_lock::ProbeResult held = os_lock::tryLockExisting(folder);
    if (held.probe == os_lock::Probe::Busy)
        throw std::runtime_error("Another sequence render is writing frames into " + folder.string() +
                                 ": wait until it ends, or give this one another output folder");
    return std::move(held.file);
}

}  // namespace

// The set is created on the first call and lives until the process ends. renderSequence enters a
// path after renderFinalFrame has returned, so a frame whose render threw is absent and a retry
// renders it again.
std::set<fs::path>& savedSequenceFrames() {
    static std::set<fs::path> saved;
    return saved;
}

// run.sequence must be set, as it is dereferenced at once. The whole-file checks in setUpSequence
// throw before the frames folder is created or locked, so a refused file leaves no folder behind.
void renderSequence(BatchRun& run, const SequenceServices& services) {
    const Json& seq = *run.sequence;
    // 1. The session's live edits go onto the scene before any frame.
    if (seq.contains("live")) replaySequenceLiveEdits(*run.renderer, run.project, seq["live"]);
    SequenceInputs inputs;
    inputs.sequencePath = run.options.sequence;
    inputs.batchOutput = run.outputPath;
    inputs.outputOptions = run.options.outputOptions;
    inputs.elements = run.options.elements;
    inputs.samples = run.requestedSamples;
    inputs.timeLimit = run.options.timeLimit;
    inputs.oidn = run.options.oidn;
    inputs.upscaleFactor = run.options.upscaleFactor;
    inputs.width = run.outputWidth;
    inputs.height = run.outputHeight;
    const SequenceSetup s = setUpSequence(seq, inputs, services.encoders);
    const os_lock::HeldFile framesLock = lockFramesFolder(fs::absolute(s.framePattern).parent_path());
    if (s.oidn) run.renderer->enableOidnAux(true);
    // 8. One upscale plan serves every frame.
    BatchOptions upscaleOptions = run.options;
    // setUpSequence has already chosen between the command line's factor and the file's. The copy
    // carries that choice into the plan and leaves run.options as it was.
    upscaleOptions.upscaleFactor = s.upscaleFactor;
    upscaleWithElementsAllowed(upscaleOptions, s.elements);
    const UpscaleRun upscale = planRunUpscale(run, upscaleOptions);

    // 12. The start line and the sequence clock.
    std::string start = "SEQUENCE START frames=" + std::to_string(s.frameCount) +
                        " fps=" + log_stream::formatDefault(s.fps) + " size=" + std::to_string(run.outputWidth) + "x" +
                        std::to_string(run.outputHeight);
    if (!s.videoPath.empty()) start += " video=" + log_stream::escapeValue(s.videoPath.string());
    log_stream::writeLine(start);
    const auto sequenceStart = services.clock();

    // 13. View states work on a copy of the project.
    ViewStateTracker states(run.project, s.viewStates, run.owners ? &*run.owners : nullptr);
    // setUpSequence has checked that this is a non-empty array and took frameCount from its size,
    // so the index stays in range.
    const Json& frames = seq.at("frames");
    SequenceFiles files;
    std::optional<std::vector<LightOverride>> lastLights;
    const ProgressCallback progress = run.options.progress ? progressPrinter() : ProgressCallback{};
    std::size_t handled = 0;
    for (std::size_t i = 0; i < s.frameCount; ++i) {
        const Json& f = frames.at(i);
        if (!f.is_object()) throw std::runtime_error("Invalid sequence frame");
        // 2. The view state of this frame.
        if (s.hasViewStates) states.select(f, i, *run.renderer);
        // 3. The frame record over the working project.
        FinalFrame frame = readSequenceFrame(f, states.project(), s.baseFolder);
        // 4. The frame number.
        double number = static_cast<double>(i);
        // Without this member the number is the zero-based index. A value that is not a number
        // becomes NaN, so one test refuses it together with fractions: 12.0 passes, 12.5 and the
        // string "12" throw. The test must come before the cast to an integer, which is undefined
        // for NaN.
        if (f.contains("frame")) {
            number = f["frame"].is_number() ? f["frame"].get<double>() : std::nan("");
            if (!std::isfinite(number) || std::floor(number) != number || std::fabs(number) > kMaxFrameNumber)
                throw std::runtime_error("Invalid sequence frame number");
        }
        frame.frame = static_cast<std::int64_t>(number);
        // 5. The output and the element names.
        frame.elements = s.elements;
        frame.outputOptions = s.outputOptions;
        if (frame.output.empty()) {
            const fs::path framePath = sequenceFramePath(s.framePattern, frame.frame);
            frame.output = s.outputOptions.namingPattern.empty()
                               ? framePath
                               : sequenceNamedOutputPath(s.framePattern, framePath, frame.frame, "",
                                                         framePath.extension().string(), s.outputOptions);
        }
        if (!s.videoPath.empty() && isVideoFile(frame.output))
            throw std::runtime_error("Sequence frame images cannot be .mp4 files");
        const fs::path output = frame.output;
        const std::int64_t n = frame.frame;
        const OutputOptions options = s.outputOptions;
        const fs::path pattern = s.framePattern;
        // The lambda holds copies, so it does not depend on the loop's locals. It makes the same
        // choice as the frame's output: without a naming pattern the name grows from output,
        // otherwise from the sequence's pattern and the frame number.
        frame.elementPath = [output, n, options, pattern](std::string_view element, std::string_view extension) {
            if (options.namingPattern.empty()) return namedElementPath(output, element, extension, options);
            return sequenceNamedOutputPath(pattern, output, n, element, extension, options);
        };
        // Links two callbacks: elementFramePath enters a path when asked for one, and fileWritten
        // looks it up to learn the element. Both hold the map by reference, so it must live
        // through renderFinalFrame.
        std::map<fs::path, std::string> elementCopies;  // frame copy -> element, for the element movies
        const fs::path video = s.videoPath;
        const int padding = s.outputOptions.framePadding;
        if (s.elementMovies)
            frame.elementFramePath = [&elementCopies, video, n, padding](std::string_view element) {
                const fs::path copy = elementMovieFramePath(video, element, n, padding);
                elementCopies[copy] = std::string(element);
                return copy;
            };
        // 6. The linear output.
        if (frame.linearOutput.empty() && !s.linearPattern.empty())
            frame.linearOutput = sequenceFramePath(s.linearPattern, frame.frame);
        // 7. Samples and time limit.
        const double samples = f.contains("samples") ? (f["samples"].is_number() ? f["samples"].get<double>()
                                                                                 : std::nan(""))
                                                     : s.samples;
        // 1 and 1000000 pass; 0, 2.5, 1000001 and the NaN that stands for a wrong type throw. The
        // sequence-wide default is tested here too, as setUpSequence takes it without a range
        // check.
        if (!std::isfinite(samples) || samples < 1 || samples > kMaxSamples || std::floor(samples) != samples)
            throw std::runtime_error("Invalid sequence samples");
        frame.samples = static_cast<std::uint32_t>(samples);
        frame.timeLimit = f.contains("timeLimit") ? f["timeLimit"].get<double>() : s.timeLimit;
        if (run.options.autoExposure) frame.autoExposure = true;
        // 8. Light overrides equal to the last applied ones are not applied again.
        if (frame.lightOverrides) {
            // The comparison looks at the latest mix alone: four frames with mixes A, A, B, A
            // apply the first, third and fourth.
            if (lastLights && *lastLights == *frame.lightOverrides) frame.lightOverrides.reset();
            else lastLights = frame.lightOverrides;
        }
        // The host's light edits go at once; the last light mix is then laid on top again.
        if (!frame.liveLights.empty()) {
            run.renderer->applyLiveLights(frame.liveLights, false);
            frame.liveLights.clear();
            // The mix may have just been dropped as a repeat, so it is fetched back from
            // lastLights; if no frame has given one yet, the field stays empty.
            if (!frame.lightOverrides) frame.lightOverrides = lastLights;
        }
        // 9. The video's frame list.
        files.frames.push_back(output);
        // 10. Skipping.
        std::error_code ec;
        // A missing file gives false without an error. Anything else that stops the check, such as
        // a folder that cannot be read, throws and is not mistaken for a missing frame.
        const bool exists = fs::exists(output, ec);
        if (ec) throw fs::filesystem_error("exists", output, ec);
        // resume accepts whatever file is at the path, while a retry accepts the paths this
        // process saved. In both cases a file that has since gone is rendered again.
        const bool retrySkip = run.retry && savedSequenceFrames().count(output) > 0;
        if ((s.resume || retrySkip) && exists) {
            // A skipped frame still has to apply its light mix: lastLights already records it, so
            // a later frame with the same mix would drop its own and be rendered under older
            // lights.
            if (frame.lightOverrides) {
                run.renderer->applyLightOverrides(*frame.lightOverrides, false);
                appliedLightOverrides() = *frame.lightOverrides;
            }
            if (s.elementMovies) {
                // No render reports the copies of a skipped frame, so they are looked up by path
                // and those on disk join the movies. Copies found through resume alone are not
                // marked for deletion.
                for (std::uint32_t id : s.elements) {
                    const std::string element = renderElementInfo(id).key;
                    const fs::path copy = frame.elementFramePath(element);
                    if (fs::exists(copy, ec)) {
                        files.elementFrames[element].push_back(copy);
                        if (retrySkip) files.removable.insert(copy);
                    }
                }
            }
            // A frame kept from an earlier run is ours to delete only inside our own frames folder.
            if (retrySkip || isInside(output, s.framesFolder)) files.removable.insert(output);
            log_stream::writeLine("SEQUENCE FRAME " + std::to_string(i + 1) + "/" + std::to_string(s.frameCount) +
                                  " " + log_stream::escapeValue(output.string()) + " skipped");
            ++handled;
            continue;
        }
        // 11. Render and save.
        if (!output.parent_path().empty()) fs::create_directories(output.parent_path());
        // The frame and the element movie frames are the video's material; element outputs stay.
        frame.fileWritten = [&files, &elementCopies, output](const fs::path& path) {
            auto copy = elementCopies.find(path);
            if (copy != elementCopies.end()) {
                files.elementFrames[copy->second].push_back(path);
                files.removable.insert(path);
            } else if (path == output) {
                files.removable.insert(path);
            }
        };
        const auto frameStart = services.clock();
        const std::uint32_t traced = renderFinalFrame(*run.renderer, frame, s.oidn, progress, {}, &upscale);
        savedSequenceFrames().insert(output);
        log_stream::writeLine("SEQUENCE FRAME " + std::to_string(i + 1) + "/" + std::to_string(s.frameCount) + " " +
                              log_stream::escapeValue(output.string()) + " samples=" + std::to_string(traced) +
                              " seconds=" + log_stream::formatDefault(seconds(frameStart, services.clock())));
        ++handled;
    }
    log_stream::writeLine("SEQUENCE DONE frames=" + std::to_string(handled) +
                          " elapsed_seconds=" + log_stream::formatDefault(seconds(sequenceStart, services.clock())));
    if (s.videoPath.empty()) return;
    writeVideos(s, files, services.clock);
    // Comes last because the encoders read these files. If an encode throws, this line is not
    // reached and the frames remain on disk.
    if (!s.keepFrames) removeFrames(s, files);
}

}  // namespace batch
