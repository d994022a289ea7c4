/*
 * Turns the text typed into the animation render form into notes, checks and settings, without
 * touching a window. Numbers pass through readNumberText; the summary and the upscale note
 * describe what they can read, while validateAnimationDialog also demands whole numbers and fills
 * the settings after its last check. Both the summary and the validation ask videoSizeProblem
 * about codec limits. The only state is two values looked up once per process, the path trimming
 * switch and the ffmpeg location.
 */
#include "ui/timeline/render_animation_texts.h"

#include "animation/video/external_video.h"
#include "animation/video/video_writer.h"
#include "platform/os/text_case.h"
#include "platform/os/text_hash.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace fs = std::filesystem;

namespace timeline {
namespace {

constexpr const char* kDot = "  \xC2\xB7  ";

// Unset, empty or starting with anything but '0' leaves trimming on. The variable is read on the
// first call only, so a later change has no effect in the running process.
bool trimOutputPaths() {
    static std::once_flag once;
    static bool on = true;
    std::call_once(once, [] {
        const char* value = std::getenv("HALCYTE_OUTPUT_PATH_TRIM");
        on = !(value && value[0] == '0');
    });
    return on;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; }

// Tests the value, not the spelling: "24.0" and "2.4e1" give 24, "24.5" gives nothing. The
// callers' bounds stay within 1e6, so the cast cannot overflow.
std::optional<std::int64_t> wholeNumber(const std::string& text, double lo, double hi) {
    const std::optional<double> v = readNumberText(text, lo, hi);
    if (!v || std::floor(*v) != *v) return std::nullopt;
    return static_cast<std::int64_t>(*v);
}

// The first encoder the found ffmpeg offers for the codec, or empty.
std::string firstFfmpegEncoder(video::ExternalCodec codec) {
    // The search runs once and an empty result is kept too, so an ffmpeg installed later is found
    // only after a restart.
    static std::once_flag once;
    static fs::path ffmpeg;
    std::call_once(once, [] { ffmpeg = video::findFfmpeg(); });
    if (ffmpeg.empty()) return {};
    const std::vector<std::string> candidates = video::ffmpegEncoderCandidates(ffmpeg, codec);
    return candidates.empty() ? std::string() : candidates.front();
}

}  // namespace

// Evenness is checked for each video format, frame limits only for formats 0 and 1. 5120 x 2880 is
// refused for format 0, since 5120 is above 4096, and accepted for format 1.
std::string videoSizeProblem(std::uint32_t format, std::uint32_t width, std::uint32_t height) {
    if (!isVideoFormat(format)) return {};
    if (width % 2 || height % 2) return "Video needs an even width and height.";
    if (format == 0 && (width > 4096 || height > 2304))
        return "H.264 MP4 supports up to 4096 x 2304 (choose H.265 / HEVC for larger frames).";
    if (format == 1 && (width > 8192 || height > 4320)) return "HEVC supports up to 8192 x 4320.";
    return {};
}

std::string videoEncoderNote(std::uint32_t format) {
    switch (format) {
        case 0: {
            if (video::findMp4Encoder(0)) return {};
            const std::string e = firstFfmpegEncoder(video::ExternalCodec::H264);
            if (!e.empty()) return "H.264 through ffmpeg (" + e + "; no built-in H.264 encoder)";
            return "No H.264 encoder on this PC (the system's FFmpeg libraries have none): choose ProRes";
        }
        case 1: {
            std::string name;
            if (video::findMp4Encoder(1, &name)) return "HEVC encoder: " + name;
            const std::string e = firstFfmpegEncoder(video::ExternalCodec::Hevc);
            if (!e.empty()) return "HEVC through ffmpeg (" + e + "; no Media Foundation HEVC encoder)";
            return "No HEVC encoder on this PC: choose H.264";
        }
        case 2:
        case 3: {
            const std::string e =
                firstFfmpegEncoder(format == 2 ? video::ExternalCodec::ProRes422 : video::ExternalCodec::ProRes4444);
            if (!e.empty()) return "ProRes through ffmpeg (" + e + ")";
            return "ffmpeg with a ProRes encoder not found: the image sequence is kept instead of the MOV";
        }
        default: return {};
    }
}

fs::path animationOutputPathForFormat(const fs::path& path, std::uint32_t format) {
    const std::string ext = animationFormat(format).extension;
    const std::string base = animationBaseName(path);
    return path.parent_path() / (isVideoFormat(format) ? base + ext : base + "_####" + ext);
}

fs::path defaultAnimationOutputPath(const fs::path& hostDocument, const std::string& projectName) {
    std::string name = projectName;
    // The cast matters: where char is signed, the bytes of non-ASCII UTF-8 characters are negative
    // and would all turn into '_'. "Hall A/B" becomes "Hall A_B"; the fallback below is for an
    // empty name, not for one made of replaced characters.
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 32 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
            c = '_';
    if (name.empty()) name = "Halcyte";
    return hostDocument.parent_path() / "renders" / (name + "_animation.mp4");
}

std::string cleanOutputPathText(const std::string& text) {
    if (!trimOutputPaths()) return text;
    std::size_t end = text.size();
    while (end > 0 && isBlank(text[end - 1])) --end;
    std::size_t begin = 0;
    while (begin < end && isBlank(text[begin])) ++begin;
    std::string out = text.substr(begin, end - begin);
    // Quotes are looked for after the trimming, so blanks outside them do not hide the pair. The
    // length check keeps a lone quote from counting as both ends; blanks inside the quotes stay.
    if (out.size() >= 2 && out.front() == '"' && out.back() == '"') out = out.substr(1, out.size() - 2);
    return out;
}

// strtod does the parsing, so leading white space and exponents are accepted and the decimal point
// follows the C locale. Both bounds are inclusive.
std::optional<double> readNumberText(const std::string& text, double lo, double hi) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(begin, &end);
    // end == begin means no number was found, as in an empty field; "1e999" sets ERANGE, and "nan"
    // or "inf" parse but are not finite.
    if (end == begin || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
    for (const char* p = end; *p; ++p)
        if (!std::isspace(static_cast<unsigned char>(*p))) return std::nullopt;
    if (v < lo || v > hi) return std::nullopt;
    return v;
}

std::string animationSummaryText(const SummaryFields& f, double timelineFps, const std::string& encoderNote) {
    const auto first = readNumberText(f.first, -1e6, 1e6), last = readNumberText(f.last, -1e6, 1e6);
    const auto step = readNumberText(f.step, 1, 1e6), fps = readNumberText(f.fps, 1, 240);
    const auto width = readNumberText(f.width, 16, 8192), height = readNumberText(f.height, 16, 8192);
    if (!first || !last || !step || !fps || !width || !height || *first > *last)
        return "Check the frame range, FPS and size.";
    // Both ends go from timeline frames to output frames before counting. Frames 0 to 120 on a 24
    // fps timeline at 30 fps become 0 to 150; with step 2 that is 150 / 2 + 1 = 76 frames, lasting
    // 76 * 2 / 30 = 5.07 s. timelineFps must not be 0.
    const long long a = std::llrint(*first / timelineFps * *fps), b = std::llrint(*last / timelineFps * *fps);
    const long long wholeStep = static_cast<long long>(*step);
    const long long frames = (b - a) / wholeStep + 1;
    const double seconds = static_cast<double>(frames) * static_cast<double>(wholeStep) / *fps;
    const auto w = static_cast<unsigned>(*width), h = static_cast<unsigned>(*height);
    char text[160];
    std::snprintf(text, sizeof text, "%lld frames%s%.2f s at %g fps%s%u x %u%s", frames, kDot, seconds, *fps, kDot,
                  w, h, kDot);
    std::string out = text;
    if (f.format >= 0 && f.format < static_cast<int>(kAnimationFormatCount))
        out += animationFormat(static_cast<std::uint32_t>(f.format)).label;
    const std::string problem = f.format >= 0 ? videoSizeProblem(static_cast<std::uint32_t>(f.format), w, h) : "";
    if (!problem.empty()) out += "\r\n" + problem;
    else if (!encoderNote.empty()) out += "\r\n" + encoderNote;
    return out;
}

std::string upscaleEstimateText(bool upscale, const std::string& widthText, const std::string& heightText,
                                float factor, const std::string& samplesText, bool rayReconstruction) {
    const auto width = readNumberText(widthText, 16, 8192), height = readNumberText(heightText, 16, 8192);
    if (!upscale || !width || !height || factor <= 0) return "Off: renders at the output size";
    if (!std::isfinite(factor) || factor < 1.25f || factor > 4.0f) return "Render size = output size";
    const double f = factor;
    // Rounds the reduced side to an even number and keeps it between least and the full size: 1000
    // / 3 gives 334, while a width of 100 / 4 gives 26 and is raised to 64. The inner min keeps
    // the lower bound from passing the upper one for sizes below least, which std::clamp does not
    // allow.
    const auto side = [f](double size, double least) {
        const double r = 2.0 * std::round(size / std::max(f, 1.0) / 2.0);
        return std::clamp(r, std::min(size, least), size);
    };
    const double w = std::floor(*width), h = std::floor(*height);
    const double rw = side(w, 64), rh = side(h, 32);
    const double s = (w * h) / (rw * rh);
    const double n = readNumberText(samplesText, 1, 1e6).value_or(256);
    const bool rrFactor = std::fabs(f - 1.5) <= 0.02 || std::fabs(f - 2) <= 0.02 || std::fabs(f - 3) <= 0.02;
    // s is the ratio of output to rendered pixels. 1920 x 1080 at factor 1.5 renders 1280 x 720,
    // so s is 2.25; with 256 samples the second formula gives 256 / (113.8 + 26) = 1.8, the ray
    // reconstruction one 1 / (0.444 + 0.35) = 1.3.
    const double estimate = rayReconstruction && rrFactor ? std::max(1.0, 1.0 / (1.0 / s + 0.35))
                                                          : std::max(1.0, n / (n / s + 8 + 18));
    char text[96];
    std::snprintf(text, sizeof text, "Render size %ux%u, ~%.1fx faster", static_cast<unsigned>(rw),
                  static_cast<unsigned>(rh), estimate);
    return text;
}

// The first failing check decides the message. Nothing is written to out before the last check has
// passed, so a refused form leaves the settings as they were.
std::string validateAnimationDialog(const AnimationDialogFields& f, AnimationRenderSettings& out) {
    const auto first = wholeNumber(f.first, -1e6, 1e6), last = wholeNumber(f.last, -1e6, 1e6);
    if (!first || !last || *first > *last) return "Enter whole start and end frames (end at or after start).";
    const auto step = wholeNumber(f.step, 1, 1e6);
    if (!step) return "Step must be a whole number of frames (1 or more).";
    const auto fps = readNumberText(f.fps, 1, 240);
    if (!fps) return "Output FPS must be 1 to 240.";
    const auto width = wholeNumber(f.width, 16, 8192), height = wholeNumber(f.height, 16, 8192);
    if (!width || !height) return "Width and height must be whole numbers from 16 to 8192.";
    if (f.format >= 0 &&
        !videoSizeProblem(static_cast<std::uint32_t>(f.format), static_cast<std::uint32_t>(*width),
                          static_cast<std::uint32_t>(*height))
             .empty())
        return "The video size does not fit this codec (see the summary).";
    const auto samples = wholeNumber(f.samples, 1, 1e6);
    if (!samples) return "Samples must be a whole number from 1 to 1,000,000.";
    const auto minutes = readNumberText(f.timeLimit, 0, 1440);
    if (!minutes) return "Time limit must be 0 (off) to 1440 minutes per frame.";
    if (f.format < 0 || f.format >= static_cast<int>(kAnimationFormatCount)) return "Choose an output format.";
    std::string path = cleanOutputPathText(f.path);
    const fs::path p(path);
    if (!p.is_absolute() || !p.has_filename()) return "Choose an absolute output path.";
    const auto format = static_cast<std::uint32_t>(f.format);
    // Without a '#' an image sequence gets the numbered name; a path that has one is kept as
    // typed, extension included. Video paths are not changed.
    if (!isVideoFormat(format) && path.find('#') == std::string::npos)
        path = animationOutputPathForFormat(p, format).string();
    out.firstFrame = *first;
    out.lastFrame = *last;
    out.step = *step;
    out.fps = *fps;
    out.sizePreset = f.sizePreset < 0 ? 0 : static_cast<std::uint32_t>(f.sizePreset);
    out.width = static_cast<std::uint32_t>(*width);
    out.height = static_cast<std::uint32_t>(*height);
    out.samples = static_cast<std::uint32_t>(*samples);
    out.timeLimitSeconds = *minutes * 60;
    out.denoise = f.denoise;
    out.format = format;
    out.videoQuality = f.videoQuality < 0 ? 0 : f.videoQuality;
    out.outputPath = path;
    out.upscaleFactor = f.upscale && f.factorIndex >= 0 && f.factorIndex < 4 ? kUpscaleFactors[f.factorIndex] : 0.0f;
    return {};
}

std::uint32_t sizePresetFor(std::uint32_t width, std::uint32_t height) {
    // Row 4 is left out: it is the Custom row with size 0 x 0, and its index is the answer when
    // nothing matches.
    for (std::uint32_t i = 0; i < 4; ++i)
        if (kAnimationSizePresets[i].width == width && kAnimationSizePresets[i].height == height) return i;
    return 4;
}

// Normalising first gives "a/./b" and "a/b" one key; the disk is not asked, so a link and its
// target keep separate ones. Changing the folding or the hash would orphan the ranges already
// stored.
std::string renderRangeSettingKey(const fs::path& documentPath) {
    const std::string folded = text_case::lowerCase(documentPath.lexically_normal().string());
    char key[48];
    std::snprintf(key, sizeof key, "renderAnimationRange_%016llx",
                  static_cast<unsigned long long>(os_text::fnv1aUtf16(folded)));
    return key;
}

// Refuses a range that ends before it starts, such as "10,5,1", a step below 1 and values beyond
// the form's own limit of 1,000,000. Text after the third number is ignored.
std::optional<RememberedRange> parseRememberedRange(const std::string& text) {
    long long first = 0, last = 0, step = 0;
    if (std::sscanf(text.c_str(), "%lld,%lld,%lld", &first, &last, &step) != 3) return std::nullopt;
    if (last < first || step <= 0 || first < -1000000 || last > 1000000 || step > 1000000) return std::nullopt;
    return RememberedRange{first, last, step};
}

std::string formatRememberedRange(const RememberedRange& r) {
    return std::to_string(r.first) + "," + std::to_string(r.last) + "," + std::to_string(r.step);
}

}  // namespace timeline
