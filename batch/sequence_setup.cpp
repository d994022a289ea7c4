/*
 * Settles what a sequence renders and how it is stored, and returns it as one SequenceSetup for
 * the render loop. setUpSequence works as a chain: the video path comes from the file or the batch
 * output, the codec choice may clear it or bring in ffmpeg, and the frame pattern, size limits and
 * element movies follow from what is left, so the steps must keep their order. A failed check
 * throws at once, while a missing ProRes encoder turns the run into an image sequence. Questions
 * about encoders go through the probe passed in.
 */
#include "batch/sequence_setup.h"

#include <cmath>
#include <stdexcept>

#include "animation/video/video_writer.h"
#include "app/process/log_stream.h"
#include "batch/output_names.h"
#include "batch/scene_inputs.h"
#include "platform/os/ascii_text.h"
#include "storage/project_json.h"

namespace batch {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr std::size_t kMaxFrames = 100000, kMaxViewStates = 4096, kMaxStateName = 128;

[[noreturn]] void fail(const char* sentence) { throw std::runtime_error(sentence); }

bool isVideoFile(const fs::path& path) {
    const std::string e = ascii_text::toLower(path.extension().string());
    return e == ".mp4" || e == ".mov";
}

// "<video folder>/<stem>_frames/<stem>_####.png"
fs::path framesFolderOf(const fs::path& video) { return video.parent_path() / (video.stem().string() + "_frames"); }
fs::path framesPatternOf(const fs::path& video) { return framesFolderOf(video) / (video.stem().string() + "_####.png"); }

// A frame pattern "<base>_####.<ext>" in a "<base>_frames" folder beside the video: the
// folder the studio's animation jobs give their frames, the sequence's own as the one it
// makes itself.
bool ownFramesFolder(const fs::path& pattern, const fs::path& video) {
    // The base need not match the video's name: beside /out/shot.mp4,
    // /out/anim_frames/anim_####.png is cut to anim_, loses the underscore and matches
    // anim_frames. A pattern without # or with nothing before it, such as ####.png, is refused. A
    // yes lets the run delete resumed frames and the emptied folder.
    const fs::path folder = pattern.parent_path();
    if (folder.parent_path().lexically_normal() != video.parent_path().lexically_normal()) return false;
    std::string base = pattern.filename().string();
    const std::size_t hash = base.find('#');
    if (hash == std::string::npos) return false;
    base.resize(hash);
    while (!base.empty() && (base.back() == '_' || base.back() == '.')) base.pop_back();
    return !base.empty() && folder.filename().string() == base + "_frames";
}

// An absent member gives the fallback, while one that is present but not a number makes the JSON
// library throw.
double numberMember(const Json& object, const char* key, double fallback) {
    if (!object.contains(key)) return fallback;
    return object.at(key).get<double>();
}

}  // namespace

VideoEncoderProbe systemVideoEncoders() {
    // The lambdas put the search off: ffmpeg is looked for when setUpSequence asks, not when the
    // probe is made.
    VideoEncoderProbe p;
    p.inProcess = [](std::int32_t codec) { return video::findMp4Encoder(codec); };
    p.findFfmpeg = [] { return video::findFfmpeg(); };
    p.candidates = [](const fs::path& ffmpeg, video::ExternalCodec codec) {
        return video::ffmpegEncoderCandidates(ffmpeg, codec);
    };
    return p;
}

SequenceSetup setUpSequence(const Json& seq, const SequenceInputs& in, const VideoEncoderProbe& encoders) {
    SequenceSetup s;
    // 2. Paths resolve against the sequence file's folder.
    s.baseFolder = fs::absolute(in.sequencePath).parent_path();
    fs::path pattern;
    if (seq.contains("output")) pattern = readPathMember(seq, "output", s.baseFolder);
    // 3. The video path.
    s.video.quality = video::Quality::High;
    // Besides the file's own word, an image pattern without a video object, codec None and the
    // ProRes fallback set this to true.
    bool keepFrames = false;
    if (seq.contains("video")) {
        const Json& v = seq.at("video");
        if (!v.is_object()) fail("Sequence video must be an object");
        if (v.contains("output")) s.videoPath = readPathMember(v, "output", s.baseFolder);
        else if (isVideoFile(in.batchOutput)) s.videoPath = fs::absolute(in.batchOutput);
        else fail("Sequence video needs an output .mp4");
        if (v.contains("quality")) s.video.quality = video::parseQuality(v.at("quality").get<std::string>());
        if (v.contains("bitrate")) {
            // A value of the wrong type becomes -1 and fails the range test below. The upper limit
            // fits in 32 bits, so the later cast drops no more than a fraction.
            const double b = v.at("bitrate").is_number() ? v["bitrate"].get<double>() : -1;
            if (!std::isfinite(b) || b < 0 || b > 500000000) fail("Invalid video bitrate");
            s.video.bitrate = static_cast<std::uint32_t>(b);
        }
        if (v.contains("keepFrames")) keepFrames = v.at("keepFrames").get<bool>();
    } else if (!pattern.empty()) {
        // An output such as shot.mp4 names the video and not the frames, so it moves over and the
        // pattern is derived later. With an image pattern the batch output is not consulted: even
        // if it ends in .mp4, the run writes images without a video.
        if (isVideoFile(pattern)) {
            s.videoPath = pattern;
            pattern.clear();
        } else {
            keepFrames = true;
        }
    } else if (isVideoFile(in.batchOutput)) {
        s.videoPath = fs::absolute(in.batchOutput);
    }
    if (!pattern.empty() && isVideoFile(pattern)) pattern.clear();  // a video-named pattern names no frames
    // Has to come before the codec step, where replace_extension would turn a wrong extension into
    // a valid one and hide the mistake.
    if (!s.videoPath.empty() && !isVideoFile(s.videoPath)) fail("Sequence video output must be an .mp4 or .mov file");
    // 4. Output options and elements.
    s.outputOptions = seq.contains("outputOptions") ? parseOutputOptions(seq.at("outputOptions").get<std::string>())
                                                    : in.outputOptions;
    s.elements = seq.contains("elements") ? parseRenderElements(seq.at("elements").get<std::string>()) : in.elements;
    // 5. The codec.
    const VideoCodec codec = s.outputOptions.videoCodec;
    if (!s.videoPath.empty()) {
        if (codec == VideoCodec::None) {
            log_stream::writeLine("VIDEO none: image sequence only");
            // The pattern and folder are built from the video path, so they must be taken before
            // it is cleared below. From then on the empty path switches off the size limits and
            // element movies.
            if (pattern.empty()) {
                pattern = framesPatternOf(s.videoPath);
                s.framesFolder = framesFolderOf(s.videoPath);
            }
            s.videoPath.clear();
            keepFrames = true;
        } else {
            s.videoPath.replace_extension(videoExtensionForCodec(codec));
            const bool hevc = codec == VideoCodec::Hevc;
            if (codec == VideoCodec::H264 || hevc) {
                s.video.codec = hevc ? 1 : 0;
                // ffmpeg is looked for when the in-process encoder is lacking. An empty ffmpeg
                // path ends the next test early, so candidates is not asked about a program that
                // was not found.
                if (!encoders.inProcess(s.video.codec)) {
                    s.externalCodec = hevc ? video::ExternalCodec::Hevc : video::ExternalCodec::H264;
                    s.ffmpeg = encoders.findFfmpeg();
                    if (s.ffmpeg.empty() || encoders.candidates(s.ffmpeg, s.externalCodec).empty()) {
                        if (hevc)
                            fail("No H.265 / HEVC encoder: the FFmpeg libraries have none and ffmpeg (missing or "
                                 "without an HEVC encoder) cannot encode it. Choose H.264.");
                        fail("No H.264 encoder: the FFmpeg libraries have none and ffmpeg (missing or without an "
                             "H.264 encoder) cannot encode it. Choose ProRes or an image sequence.");
                    }
                    s.external = true;
                }
            } else {
                s.externalCodec =
                    codec == VideoCodec::ProRes4444 ? video::ExternalCodec::ProRes4444 : video::ExternalCodec::ProRes422;
                // ProRes 4444 can carry alpha, so None becomes Straight; a mode already set stays.
                // This comes before the search for ffmpeg, so the images of a fallback get the
                // same alpha.
                if (codec == VideoCodec::ProRes4444 && s.outputOptions.alpha == AlphaMode::None)
                    s.outputOptions.alpha = AlphaMode::Straight;
                s.ffmpeg = encoders.findFfmpeg();
                if (s.ffmpeg.empty() || encoders.candidates(s.ffmpeg, s.externalCodec).empty()) {
                    // A missing ProRes encoder does not end the run. videoPath stays set, so the
                    // frames folder can still derive from it and the even-size check still
                    // applies; this flag is what stops writeVideos from encoding.
                    s.proresFallback = true;
                    keepFrames = true;
                    log_stream::writeLine(
                        "VIDEO FALLBACK ProRes needs ffmpeg with a ProRes encoder (set HALCYTE_FFMPEG or install "
                        "ffmpeg): the image sequence is kept instead of " +
                        log_stream::escapeValue(s.videoPath.string()));
                } else {
                    s.external = true;
                }
            }
            if (s.external) log_stream::writeLine("VIDEO ENCODER ffmpeg " + log_stream::escapeValue(s.ffmpeg.string()));
        }
    }
    // 6. The frame pattern.
    if (!pattern.empty()) {
        s.framePattern = pattern;
    } else if (!s.videoPath.empty()) {
        s.framePattern = framesPatternOf(s.videoPath);
        s.framesFolder = framesFolderOf(s.videoPath);
    } else {
        s.framePattern = fs::absolute(in.batchOutput);
    }
    // A pattern given by the file may still point into a recognised frames folder. For others
    // framesFolder stays empty, and removeFrames then leaves the folder in place.
    if (s.framesFolder.empty() && !s.videoPath.empty() && ownFramesFolder(s.framePattern, s.videoPath))
        s.framesFolder = s.framePattern.parent_path();
    // Without a video the frames are the result, so a keepFrames of false has no effect.
    s.keepFrames = keepFrames || s.videoPath.empty();
    // 7. Per-frame defaults.
    if (seq.contains("linearOutput")) s.linearPattern = readPathMember(seq, "linearOutput", s.baseFolder);
    s.samples = numberMember(seq, "samples", in.samples);
    s.timeLimit = numberMember(seq, "timeLimit", in.timeLimit);
    s.fps = numberMember(seq, "fps", 30);
    if (!std::isfinite(s.fps) || s.fps < 1 || s.fps > 240) fail("Sequence fps must be 1..240");
    s.video.fps = s.fps;
    s.resume = seq.contains("resume") && seq.at("resume").get<bool>();
    s.oidn = in.oidn || (seq.contains("oidn") && seq.at("oidn").get<bool>());
    // 8. Upscaling: the file's factor stands in when the command line gave none.
    s.upscaleFactor = in.upscaleFactor;
    if (seq.contains("upscaleFactor")) {
        const double f = seq.at("upscaleFactor").get<double>();
        // Checked even when the command line's factor wins: 0, 1.25 and 4 pass, 1 and 4.5 fail.
        // With 2 on the command line and 1.5 in the file the result is 2.
        if (!std::isfinite(f) || !(f == 0 || (f >= 1.25 && f <= 4)))
            fail("Sequence upscaleFactor must be 0 or 1.25..4");
        if (!(in.upscaleFactor > 0)) s.upscaleFactor = static_cast<float>(f);
    }
    // 9. Frames.
    const Json& frames = seq.contains("frames") ? seq.at("frames") : Json();
    // A missing member was replaced by a null value, which is not an array, so it fails with the
    // same sentence as an empty list.
    if (!frames.is_array() || frames.empty() || frames.size() > kMaxFrames) fail("Sequence needs 1..100000 frames");
    s.frameCount = frames.size();
    // 10. The video's size.
    s.video.width = in.width;
    s.video.height = in.height;
    if (!s.videoPath.empty()) {
        if (in.width % 2 != 0 || in.height % 2 != 0) fail("Video output needs an even width and height");
        if (codec != VideoCodec::Hevc && !s.proresFallback && (in.width > 4096 || in.height > 2304))
            fail("H.264 MP4 output supports up to 4096x2304 (use H.265 / HEVC for larger frames)");
        // This limit holds for the in-process encoder; an HEVC encode through ffmpeg gets just the
        // even-size check.
        if (codec == VideoCodec::Hevc && !s.external && (in.width > 8192 || in.height > 4320))
            fail("HEVC output supports up to 8192x4320");
    }
    // 11. Element movies.
    s.elementMovies = !s.videoPath.empty() && !s.proresFallback && s.outputOptions.elementVideo;
    // 13. View states (read here so that they fail before the first frame as well).
    if (seq.contains("viewStates")) {
        const Json& states = seq.at("viewStates");
        if (!states.is_array()) fail("Sequence viewStates must be an array");
        if (states.size() > kMaxViewStates) fail("Too many sequence view states");
        // Set for an empty array as well, so renderSequence then calls select for its frames even
        // with no states listed.
        s.hasViewStates = true;
        // The order fixes the index in SequenceViewState::names: scene 0, lighting 1, layout 2,
        // materials 3. A slot that an entry leaves out keeps an empty name.
        static constexpr const char* kSlots[] = {"sceneState", "lightingState", "layoutState", "materialsState"};
        for (const Json& e : states) {
            if (!e.is_object()) fail("Invalid sequence view state name");
            SequenceViewState v;
            for (std::size_t k = 0; k < 4; ++k) {
                if (!e.contains(kSlots[k])) continue;
                // Characters, not UTF-8 bytes: a name in another script has the same limit.
                if (!e[kSlots[k]].is_string() ||
                    storage::project_json::units(e[kSlots[k]].get<std::string>()) > kMaxStateName)
                    fail("Invalid sequence view state name");
                v.names[k] = e[kSlots[k]].get<std::string>();
            }
            // The looks are read as the project reads a camera's, with its messages.
            if (e.contains("environment")) v.environment = storage::readViewLook(e["environment"]);
            if (e.contains("post")) v.post = storage::readViewPost(e["post"]);
            s.viewStates.push_back(std::move(v));
        }
    }
    return s;
}

}  // namespace batch
