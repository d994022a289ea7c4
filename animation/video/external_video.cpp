/*
 * Finds an ffmpeg program, learns which encoders it offers and runs it over a numbered sequence of
 * frame files. The encode step links the frames into a temporary folder, then tries the candidate
 * encoders in turn, each with its own argument array and pending output. Output of the running
 * program is cut into lines: progress lines feed the callback, and the rest is kept so that a
 * failure can quote its last line. The first run that exits with zero and leaves a non-empty file
 * is committed, and later candidates are not tried. The encoder lists are cached for the process
 * behind a mutex.
 */
#include "animation/video/external_video.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#include "animation/video/video_writer.h"
#include "app/process/executable_path.h"
#include "platform/os/argv_process.h"
#include "storage/pending_output.h"

namespace video {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kOutputKeep = 65536;

// A regular file examined without following a link at the path itself.
bool isPlainFile(const fs::path& path) {
    std::error_code ec;
    const fs::file_status s = fs::symlink_status(path, ec);
    return !ec && fs::is_regular_file(s);
}

// Follows links, unlike isPlainFile, so a PATH entry whose ffmpeg is a link to the real program is
// accepted.
bool isExecutableFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// The order is the order of attempts, so libx265 and libx264 are tried before the other encoders.
// Both ProRes kinds share the last list.
const std::vector<std::string>& preference(ExternalCodec codec) {
    static const std::vector<std::string> hevc = {"libx265", "hevc_nvenc", "hevc_amf", "hevc_qsv", "hevc_mf"};
    static const std::vector<std::string> h264 = {"libx264", "h264_nvenc", "h264_amf", "h264_qsv", "h264_mf"};
    static const std::vector<std::string> prores = {"prores_ks", "prores_aw"};
    if (codec == ExternalCodec::Hevc) return hevc;
    if (codec == ExternalCodec::H264) return h264;
    return prores;
}

// Drops the oldest text, because the end of the output is what an error message quotes.
void trimOutput(std::string& output) {
    if (output.size() > kOutputKeep) output.erase(0, output.size() - kOutputKeep);
}

// Runs of spaces give no empty words. A word cannot contain a space itself, so paths must not go
// through here; ffmpegArguments adds them to the array directly.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find(' ', at);
        if (end != at) words.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return words;
}

}  // namespace

std::string externalCodecName(ExternalCodec codec) {
    if (codec == ExternalCodec::Hevc) return "H.265 / HEVC";
    if (codec == ExternalCodec::H264) return "H.264";
    return "ProRes";
}

fs::path findFfmpeg() {
    for (const char* name : {"HALCYTE_FFMPEG", "K4PENTRAX_FFMPEG"}) {
        // An empty value counts as unset, and one that names no regular file falls through to the
        // next place instead of failing.
        const char* value = std::getenv(name);
        if (value && *value && isPlainFile(value)) return fs::path(value);
    }
    const fs::path programFolder = executableFolder();
    if (!programFolder.empty() && isPlainFile(programFolder / "ffmpeg")) return programFolder / "ffmpeg";
    if (const char* path = std::getenv("PATH")) {
        std::string list = path;
        std::size_t at = 0;
        // For "/usr/bin:/bin", 13 characters long, the first entry ends at 8 and the second at 13;
        // the index then becomes 14 and the loop stops. An empty entry is not an absolute path and
        // is passed over.
        while (at <= list.size()) {
            const std::size_t end = std::min(list.find(':', at), list.size());
            const fs::path folder = list.substr(at, end - at);
            // A relative entry would search the working folder, which a render does not trust.
            if (folder.is_absolute() && isExecutableFile(folder / "ffmpeg")) return folder / "ffmpeg";
            at = end + 1;
        }
    }
    return {};
}

std::vector<std::string> ffmpegEncoders(const fs::path& ffmpeg) {
    static std::mutex lock;
    static std::map<std::string, std::vector<std::string>> cache;
    if (ffmpeg.empty()) return {};
    // Held while ffmpeg runs as well, so a second thread waits for the list instead of starting
    // its own probe.
    std::lock_guard<std::mutex> guard(lock);
    auto found = cache.find(ffmpeg.string());
    if (found != cache.end()) return found->second;
    // The entry exists before the probe, so a run that exits with an error leaves an empty list,
    // which later calls return without running ffmpeg again.
    std::vector<std::string>& names = cache[ffmpeg.string()];
    std::string output;
    if (runEncoderProcess({ffmpeg.string(), "-hide_banner", "-encoders"}, output) != 0) return names;
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t b = line.find_first_not_of(' ');
        // An encoder row is six flag characters, a space and the name, as in " V....D libx264
        // ...". There b is 1, the space sits at 7 and the name starts at 8.
        if (b == std::string::npos || line.size() < b + 8 || line[b + 6] != ' ') continue;
        if (line[b] != 'V' && line[b] != 'A' && line[b] != 'S') continue;
        const std::size_t start = line.find_first_not_of(' ', b + 6);
        if (start == std::string::npos) continue;
        const std::string name = line.substr(start, line.find(' ', start) - start);
        // Rows of the legend, such as " V..... = Video", pass the tests above and yield "=" as
        // their name.
        if (name != "=") names.push_back(name);
    }
    return names;
}

std::vector<std::string> ffmpegEncoderCandidates(const fs::path& ffmpeg, ExternalCodec codec) {
    std::vector<std::string> out;
    if (ffmpeg.empty()) return out;
    const std::vector<std::string> offered = ffmpegEncoders(ffmpeg);
    for (const std::string& name : preference(codec))
        for (const std::string& o : offered)
            if (o == name) {
                out.push_back(name);
                break;
            }
    return out;
}

std::vector<std::string> ffmpegArguments(const fs::path& ffmpeg, const std::string& inputPattern,
                                         const fs::path& partial, FrameRate rate, ExternalCodec codec,
                                         const std::string& encoder, Quality quality, std::uint32_t bitrate) {
    // The ratio stays a fraction, such as "30000/1001", so no rounded decimal reaches ffmpeg. It
    // is used for both the input and the output rate.
    const std::string r = std::to_string(rate.numerator) + "/" + std::to_string(rate.denominator);
    std::string options;
    if (codec == ExternalCodec::Hevc || codec == ExternalCodec::H264) {
        // The filter converts to the BT.709 matrix and limited range that the colour tags further
        // down declare. The two must change together, or players show shifted colours.
        options = "-vf scale=out_color_matrix=bt709:out_range=tv,format=yuv420p -c:v " + encoder;
        const int q = static_cast<int>(quality);
        if (encoder == "libx264") {
            // Indexed by the numeric value of Quality, which must lie in 0 to 3. A lower number
            // means better quality and a larger file: value 2 gives 18 here and 20 for libx265.
            static constexpr int crf[] = {28, 23, 18, 12};
            options += " -preset medium -crf " + std::to_string(crf[q]);
        } else if (encoder == "libx265") {
            static constexpr int crf[] = {32, 26, 20, 14};
            options += " -preset medium -crf " + std::to_string(crf[q]);
        } else {
            // The rate is in kilobits with a floor of 100. A bitrate of 8000000 gives 8000k, a
            // maximum of 12000k and a buffer of 16000k.
            const std::uint64_t k = std::max<std::uint64_t>(bitrate / 1000, 100);
            options += " -b:v " + std::to_string(k) + "k -maxrate " + std::to_string(k * 3 / 2) + "k -bufsize " +
                       std::to_string(2 * k) + "k";
            if (encoder == "h264_mf" || encoder == "hevc_mf") options += " -rate_control u_vbr";
        }
        // Some players accept HEVC in this container only under the hvc1 tag.
        if (codec == ExternalCodec::Hevc) options += " -tag:v hvc1";
        options += " -movflags +faststart";
    } else if (codec == ExternalCodec::ProRes422) {
        options = "-vf scale=out_color_matrix=bt709:out_range=tv,format=yuv422p10le -c:v " + encoder +
                  " -profile:v 3 -vendor apl0";
    } else {
        // The yuva pixel format carries the alpha plane that the 4:2:2 branch has no room for.
        options = "-vf scale=out_color_matrix=bt709:out_range=tv,format=yuva444p10le -c:v " + encoder + " -profile:v 4";
        if (encoder == "prores_ks") options += " -alpha_bits 16";
        options += " -vendor apl0";
    }
    // ffmpeg applies options to the file that follows them, so -framerate has to precede -i, and
    // the encoding options come between the input and the output path. Progress goes to standard
    // output, while the error log level and -nostats keep the remaining text short.
    std::vector<std::string> argv = {ffmpeg.string(), "-hide_banner", "-loglevel", "error", "-nostats", "-progress",
                                     "pipe:1",        "-y",           "-framerate", r,      "-i",       inputPattern};
    for (std::string& word : split(options)) argv.push_back(std::move(word));
    for (const char* word : {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
                             "-color_range", "tv", "-r"})
        argv.emplace_back(word);
    argv.push_back(r);
    argv.push_back(partial.string());
    return argv;
}

bool ProgressLineParser::consume(std::string_view line) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    const std::string_view key = line.substr(0, eq);
    // Keys have no spaces, so a message that merely contains an equals sign stays in the collected
    // output.
    if (key.find(' ') != std::string_view::npos) return false;
    static constexpr std::string_view kKeys[] = {"frame", "fps",  "stream_",     "bitrate", "total_size",
                                                 "out_time", "dup_frames", "drop_frames", "speed", "progress"};
    bool known = false;
    // Matching by prefix lets "out_time" cover out_time_us and out_time_ms, and "stream_" cover
    // the keys numbered per stream.
    for (std::string_view k : kKeys) known = known || key.starts_with(k);
    if (!known) return false;
    if (key == "frame") frames_ = std::strtoull(std::string(line.substr(eq + 1)).c_str(), nullptr, 10);
    // ffmpeg closes each block of keys with this one, so the frame count of the same block has
    // already been read.
    if (key == "progress" && onProgress_) onProgress_(frames_);
    return true;
}

int runEncoderProcess(const std::vector<std::string>& argv, std::string& output,
                      const std::function<bool(std::string_view)>& lineHandler) {
    std::string pending;
    auto handle = [&](std::string line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (!lineHandler(line)) output += line + "\n";
        trimOutput(output);
    };
    int code = -1;
    try {
        code = os_process::runWithOutput(argv, [&](std::string_view chunk) {
            if (!lineHandler) {
                output.append(chunk);
                trimOutput(output);
                return;
            }
            // Chunks can end inside a line, so the unfinished rest waits here. "frame=1" followed
            // by "2" and a line feed reaches the handler as "frame=12".
            pending.append(chunk);
            std::size_t lf;
            while ((lf = pending.find('\n')) != std::string::npos) {
                handle(pending.substr(0, lf));
                pending.erase(0, lf + 1);
            }
        });
    } catch (const std::runtime_error&) {
        throw std::runtime_error("Cannot create the encoder pipe");
    }
    // Text after the last line feed would otherwise be lost, and it may be the error message.
    if (lineHandler && !pending.empty()) handle(pending);
    return code;
}

// A text of nothing but line breaks gives an empty string.
std::string lastOutputLine(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    const std::size_t lf = text.rfind('\n');
    return std::string(lf == std::string_view::npos ? text : text.substr(lf + 1));
}

void encodeExternal(const fs::path& ffmpeg, const std::vector<fs::path>& frames, const fs::path& output, double fps,
                    ExternalCodec codec, Quality quality, std::uint32_t bitrate, std::string* encoderUsed,
                    const std::function<void(std::uint64_t)>& progress) {
    if (frames.empty()) throw std::runtime_error("Video has no frames");
    if (ffmpeg.empty()) throw std::runtime_error("ffmpeg is not installed");
    const std::vector<std::string> candidates = ffmpegEncoderCandidates(ffmpeg, codec);
    if (candidates.empty()) throw std::runtime_error("ffmpeg has no " + externalCodecName(codec) + " encoder");
    const FrameRate rate = frameRateRatio(fps);
    // Only the H.264 and HEVC arguments use a bitrate, so ProRes skips decoding the first frame,
    // which is needed here just for its size.
    if ((codec == ExternalCodec::Hevc || codec == ExternalCodec::H264) && bitrate == 0) {
        const FrameImage first = readFrameImage(frames.front());
        bitrate = targetBitrate({first.width, first.height, fps, quality, 0, codec == ExternalCodec::Hevc ? 1 : 0});
    }
    // Placed beside the first frame so that hard links can stay on one file system; the process id
    // keeps separate processes apart. A folder left under the same name is cleared first, since
    // stale files could extend the sequence.
    const fs::path folder = frames.front().parent_path() / (".k4-encode-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    if (ec) throw fs::filesystem_error("create_directories", folder, ec);
    // Runs on every way out, exceptions included. The error-code overload keeps a failed removal
    // from throwing during unwinding, and removing the links leaves the frames themselves in
    // place.
    struct RemoveFolder {
        fs::path path;
        ~RemoveFolder() {
            std::error_code e;
            fs::remove_all(path, e);
        }
    } removeFolder{folder};
    const std::string extension = frames.front().extension().string();
    // ffmpeg reads a gapless numbered sequence, so the vector's order sets the frame order
    // whatever the files are called. Index 12 becomes f0000012 plus the first frame's extension,
    // matching the %07d pattern below.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%07zu", i);
        const fs::path link = folder / (name + extension);
        fs::create_hard_link(frames[i], link, ec);
        // Not every file system supports hard links, so the frame is copied instead.
        if (ec) {
            fs::copy_file(frames[i], link, ec);
            if (ec) throw fs::filesystem_error("copy_file", frames[i], link, ec);
        }
    }
    const fs::path partial = partialVideoPath(output);
    std::string folderText = folder.string(), doubled;
    // A percent sign in the folder's path would be read as part of the pattern: "/tmp/50%" has to
    // be written "/tmp/50%%".
    for (char c : folderText) doubled += c == '%' ? std::string("%%") : std::string(1, c);
    const std::string pattern = (fs::path(doubled) / ("f%07d" + extension)).string();
    std::string lastError;
    for (const std::string& encoder : candidates) {
        // ffmpeg overwrites the pending output's partial file, which goes again unless committed.
        PendingOutput pending(output, true, PendingOutput::FixedTemporary{partial});
        // Text and frame count start afresh for each candidate, so an error quotes its own run and
        // reported progress can fall back to a low count.
        std::string collected;
        ProgressLineParser parser(progress);
        const int code = runEncoderProcess(ffmpegArguments(ffmpeg, pattern, partial, rate, codec, encoder, quality, bitrate),
                                           collected, [&](std::string_view line) { return parser.consume(line); });
        // The candidates share one program, so trying the next encoder would not help.
        if (code == -1) throw std::runtime_error("Cannot start ffmpeg");
        const fs::file_status status = fs::symlink_status(partial, ec);
        // A missing partial file is not an error here; it counts as nothing written and leads to
        // the next candidate.
        if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("status", partial, ec);
        // The partial file starts empty, so an encoder that wrote nothing leaves it so.
        const bool written = fs::is_regular_file(status) && fs::file_size(partial, ec) > 0 && !ec;
        if (code == 0 && written) {
            // One rename replaces an existing video, so no moment leaves the output missing.
            pending.commit();
            if (encoderUsed) *encoderUsed = encoder;
            return;
        }
        lastError = "ffmpeg " + encoder + " failed (exit " + std::to_string(code) + "): " + lastOutputLine(collected);
    }
    throw std::runtime_error(lastError);
}

}  // namespace video
