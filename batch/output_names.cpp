/*
 * Decides what rendered files are called and gets them onto disk. Names come from a token pattern,
 * a run of '#' for sequence frames, or the output's stem plus an element name. The writing side
 * offers repeated tries, fallback folders with a log line, and temporary files that are committed
 * once complete. It also writes the sample-density pictures and provides a JSON reader that
 * answers an empty object on failure.
 */
#include "batch/output_names.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/process/json_file.h"
#include "app/process/log_stream.h"
#include "app/records/frame_rules.h"
#include "gpu/device_lost.h"
#include "image/exr.h"
#include "image/imaging_codecs.h"
#include "platform/os/ascii_text.h"
#include "renderer/renderer.h"
#include "storage/output_folders.h"
#include "storage/pending_output.h"

namespace batch {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kJsonFileCap = 1073741824;  // 1 GiB
constexpr int kWriteAttempts = 4;
constexpr std::chrono::milliseconds kRetryStep{400};

std::string frameDigits(std::int64_t frame, std::size_t width) {
    // Negating in unsigned arithmetic also works for the lowest 64-bit value, whose positive
    // counterpart does not fit a signed one.
    const std::uint64_t magnitude = frame < 0 ? 0ull - static_cast<std::uint64_t>(frame) : static_cast<std::uint64_t>(frame);
    std::string digits = std::to_string(magnitude);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    // The sign is not part of the width: -7 at width 4 gives "-0007". Longer numbers are not cut,
    // so 12345 stays whole.
    return frame < 0 ? "-" + digits : digits;
}

bool isSeparator(const std::string& s) { return s.size() == 1 && std::string_view("._- ").find(s[0]) != std::string_view::npos; }

// The sample-density colour ramp: five stops evenly spaced over 0..1.
constexpr float kRamp[5][3] = {
    {0, 0, 0}, {0.05f, 0.15f, 0.85f}, {0.1f, 0.8f, 0.25f}, {0.95f, 0.9f, 0.1f}, {0.95f, 0.1f, 0.05f}};

fs::path besideOutput(const fs::path& output, const std::string& suffix) {
    return output.parent_path() / (output.stem().string() + suffix);
}

}  // namespace

// Splits the pattern into literal and token pieces first, because removing a separator needs to
// know which neighbours are literal text. With "<name>_<element>.<frame>", name shot, no element,
// frame 12 and padding 4, the result is "shot.0012".
std::string expandNamePattern(std::string_view pattern, std::string_view name, std::string_view element,
                              std::optional<std::int64_t> frame, std::uint32_t padding) {
    struct Piece {
        std::string text;
        bool token = false;
    };
    const std::string frameText = frame ? frameDigits(*frame, padding) : std::string();
    std::vector<Piece> pieces;
    std::size_t at = 0;
    while (at < pattern.size()) {
        const std::size_t open = pattern.find('<', at);
        if (open == std::string_view::npos) {
            pieces.push_back({std::string(pattern.substr(at)), false});
            break;
        }
        if (open > at) pieces.push_back({std::string(pattern.substr(at, open - at)), false});
        const std::size_t close = pattern.find('>', open);
        // A '<' that is never closed is ordinary text, so the rest of the pattern is copied as it
        // stands.
        if (close == std::string_view::npos) {
            pieces.push_back({std::string(pattern.substr(open)), false});
            break;
        }
        const std::string_view token = pattern.substr(open, close - open + 1);
        // An unknown token is kept with its brackets, so it is never empty and never costs a
        // separator.
        std::string value = token == "<name>" ? std::string(name)
                            : token == "<element>" ? std::string(element)
                            : token == "<frame>" ? frameText
                                                 : std::string(token);
        pieces.push_back({std::move(value), true});
        at = close + 1;
    }
    // One separator next to an empty token goes: the one before it, else the one after.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!pieces[i].token || !pieces[i].text.empty()) continue;
        // Only a literal that is exactly one of . _ - or space can go; "_v" stays. A cleared piece
        // no longer counts as a separator, so a second empty token has to find another one.
        if (i > 0 && !pieces[i - 1].token && isSeparator(pieces[i - 1].text)) pieces[i - 1].text.clear();
        else if (i + 1 < pieces.size() && !pieces[i + 1].token && isSeparator(pieces[i + 1].text))
            pieces[i + 1].text.clear();
    }
    std::string out;
    for (const Piece& p : pieces) out += p.text;
    return out;
}

// Fills the last run of '#' in the file name with the frame number, at the run's width: frame 12
// turns "shot_####.png" into "shot_0012.png". A name without a usable run gets "_####" added to
// its stem first.
fs::path sequenceFramePath(const fs::path& pattern, std::int64_t frame) {
    std::string file = pattern.filename().string();
    const std::string stem = pattern.stem().string();
    std::size_t end = file.rfind('#');
    std::size_t start = end;
    if (end != std::string::npos) {
        while (start > 0 && file[start - 1] == '#') --start;
        const std::size_t run = end - start + 1;
        // A lone '#' counts only at the end of the stem: "shot#.png" gives "shot12.png", while
        // "take#2.png" keeps its '#' and becomes "take#2_0012.png".
        const bool counts = run >= 2 || end + 1 == stem.size();
        if (!counts) end = std::string::npos;
    }
    if (end == std::string::npos) {
        file = stem + "_####" + pattern.extension().string();
        // Places the range on the four '#' just added, past the stem and its underscore.
        start = stem.size() + 1;
        end = start + 3;
    }
    const std::string digits = frameDigits(frame, end - start + 1);
    return pattern.parent_path() / (file.substr(0, start) + digits + file.substr(end + 1));
}

// `framePath` supplies the folder and, without a naming pattern, the name too: "shot_0012.png"
// with element depth and ".exr" gives "shot_0012.depth.exr". Without a pattern or an element it is
// returned unchanged and `extension` is not used.
fs::path sequenceNamedOutputPath(const fs::path& pattern, const fs::path& framePath, std::int64_t frame,
                                 std::string_view element, std::string_view extension, const OutputOptions& options) {
    if (!options.namingPattern.empty()) {
        // The base name drops the frame marks and separators at its end, so "shot_####" gives
        // "shot"; a name made only of them, such as "####", becomes "frame".
        std::string name = pattern.stem().string();
        while (!name.empty() && std::string_view("#_.- ").find(name.back()) != std::string_view::npos) name.pop_back();
        if (name.empty()) name = "frame";
        const std::string file =
            expandNamePattern(options.namingPattern, name, element, frame,
                              static_cast<std::uint32_t>(std::max(options.framePadding, 1))) +
            std::string(extension);
        return framePath.parent_path() / file;
    }
    if (element.empty()) return framePath;
    return framePath.parent_path() /
           (framePath.stem().string() + "." + std::string(element) + std::string(extension));
}

// The counterpart for output without a frame number: <frame> expands to nothing and takes one
// neighbouring separator with it, so "<name>.<element>.<frame>" gives "shot.depth".
fs::path namedElementPath(const fs::path& output, std::string_view element, std::string_view extension,
                          const OutputOptions& options) {
    if (!options.namingPattern.empty()) {
        return output.parent_path() /
               (expandNamePattern(options.namingPattern, output.stem().string(), element, std::nullopt,
                                  static_cast<std::uint32_t>(std::max(options.framePadding, 1))) +
                std::string(extension));
    }
    return output.parent_path() / (output.stem().string() + "." + std::string(element) + std::string(extension));
}

std::string videoExtensionForCodec(VideoCodec codec) {
    return codec == VideoCodec::ProRes422 || codec == VideoCodec::ProRes4444 ? ".mov" : ".mp4";
}

// Calls the writer up to four times with the same absolute path, so it must be able to start over
// after a failed try. Returning means one try succeeded; otherwise the last failure is thrown.
void writeFrameWithRetry(const fs::path& path, const std::function<void(const fs::path&)>& writer,
                         const SleepFunction& sleep) {
    const fs::path full = fs::absolute(path);
    for (int attempt = 1;; ++attempt) {
        if (full.has_parent_path() && full.parent_path() != full.root_path()) {
            // A failure here is ignored because the writer then fails on the missing folder and
            // its error is the one handled. The folder is tried again before each attempt.
            std::error_code ignored;
            fs::create_directories(full.parent_path(), ignored);
        }
        try {
            writer(full);
            return;
        } catch (const gpu::DeviceLost&) {
            // This handler stands before the general one so that a lost device goes straight to
            // the caller, without waits or further tries.
            throw;
        } catch (const std::exception& e) {
            if (attempt >= kWriteAttempts) {
                // A full disk gets a sentence that names the target; other errors are rethrown
                // with their own type.
                if (storage::isDiskFull(e))
                    throw std::runtime_error(storage::describeFileError(e) + " to save " + full.string());
                throw;
            }
            log_stream::Line("FRAME WRITE RETRY")
                .raw(" " + std::to_string(attempt) + " " + log_stream::escapeValue(full.string()))
                .text("reason", storage::describeFileError(e))
                .write();
            // The waits grow by 400 ms: 400, 800, then 1200, so a lasting fault takes about 2.4
            // seconds of waiting before it is thrown.
            const auto wait = kRetryStep * attempt;
            if (sleep) sleep(wait);
            else std::this_thread::sleep_for(wait);
        }
    }
}

void reportOutputFallback(const fs::path& requested, const fs::path& saved, std::string_view reason) {
    const std::string wanted = fs::absolute(requested).string();
    log_stream::Line("OUTPUT FALLBACK")
        .text("requested", wanted)
        .text("saved", saved.string())
        .text("reason", reason)
        .write();
    std::cerr << "Halcyte: the render could not be saved to " << wanted << " (" << reason << "); it is saved to "
              << saved.string() << std::endl;
}

void saveLinearOutput(Renderer& renderer, const fs::path& path, const LightingSettings& lighting) {
    // The extension is compared in lower case, so ".EXR" also selects EXR. Any other extension
    // gets PFM data, whatever it says.
    if (ascii_text::toLower(path.extension().string()) == ".exr") renderer.saveExr(path, lighting, true);
    else renderer.saveRawLinearPfm(path, true);
}

// Returns the path really written, which may lie in a fallback folder. When the save throws a
// standard exception the reason is logged and the path is empty, so callers must test for that
// before using it.
fs::path saveElementWithFallback(const fs::path& requested, const std::function<void(const fs::path&)>& writer,
                                 const std::vector<fs::path>& fallbackFolders) {
    const std::string wanted = fs::absolute(requested).string();
    try {
        const storage::SaveResult saved = storage::saveWithFallback(requested, writer, fallbackFolders);
        if (saved.usedFallback)
            log_stream::Line("ELEMENT FALLBACK")
                .text("requested", wanted)
                .text("saved", saved.savedPath.string())
                .text("reason", saved.firstFailure)
                .write();
        return saved.savedPath;
    } catch (const std::exception& error) {
        log_stream::Line("ELEMENT FAILED")
            .raw(" " + log_stream::escapeValue(wanted))
            .text("reason", storage::describeFileError(error))
            .write();
        return {};
    }
}

// Takes four floats per pixel, top row first, and writes the first three as a colour PFM; the
// fourth is dropped. Empty sizes or too few floats are refused before a file is begun.
void writeAuxiliaryPfm(const fs::path& path, const std::vector<float>& pixels, std::int32_t width,
                       std::int32_t height) {
    if (width <= 0 || height <= 0 || pixels.size() < static_cast<std::size_t>(width) * height * 4)
        throw std::runtime_error("Auxiliary image write failed");
    // The data goes to a temporary path, and the inner block closes the stream before commit is
    // reached. An exception on the way skips the commit.
    PendingOutput out(path, true);
    {
        std::ofstream stream;
        // Set before the open, so that a failed open throws just like a failed write.
        stream.exceptions(std::ios::failbit | std::ios::badbit);
        stream.open(out.temporaryPath(), std::ios::binary | std::ios::trunc);
        // "PF" marks three channels, and the negative scale declares little-endian floats,
        // matching the raw memory written below on a little-endian machine.
        const std::string header = "PF\n" + std::to_string(width) + " " + std::to_string(height) + "\n-1.0\n";
        stream.write(header.data(), static_cast<std::streamsize>(header.size()));
        std::vector<float> row(static_cast<std::size_t>(width) * 3);
        // PFM stores the bottom row first, hence the count down. At width 4, pixel x=1, y=2 starts
        // at float (2 * 4 + 1) * 4 = 36.
        for (std::int32_t y = height - 1; y >= 0; --y) {
            for (std::int32_t x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    row[static_cast<std::size_t>(x) * 3 + c] =
                        pixels[(static_cast<std::size_t>(y) * width + x) * 4 + static_cast<std::size_t>(c)];
            stream.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size() * 4));
        }
        stream.close();
        if (stream.fail()) throw std::runtime_error("Auxiliary image write failed");
    }
    out.commit();
}

// Writes two files beside the output: a PNG that shows sample counts as colours and an EXR with
// the counts themselves in channel Y. Nothing is written when the adaptive sampling state is 0.
void saveSampleDensity(Renderer& renderer, std::uint32_t maxSamples, const fs::path& output) {
    if (renderer.adaptiveSampling().state == 0) return;
    const FrameDriverState& state = renderer.frameState();
    // A trace size of 0 means none is set, so the renderer's own size stands in. The counts must
    // cover this size, since both images are declared with it.
    const std::uint32_t w = state.quality.traceWidth ? state.quality.traceWidth : static_cast<std::uint32_t>(renderer.width());
    const std::uint32_t h = state.quality.traceHeight ? state.quality.traceHeight : static_cast<std::uint32_t>(renderer.height());
    const std::vector<std::uint32_t> counts = expandTileSampleBudget(renderer.readAdaptiveTiles(), w, h, maxSamples);
    FloatImage colour;
    colour.width = w;
    colour.height = h;
    colour.channels = 3;
    colour.pixels.resize(counts.size() * 3);
    std::vector<float> samples(counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const double c = counts[i];
        samples[i] = static_cast<float>(c);
        // Log scale, so that low counts remain distinguishable. With a maximum of 255, a count of
        // 15 gives log 16 / log 256 = 0.5, which lands on the middle stop, green. Adding 1 keeps a
        // count of 0 valid, and a maximum of 0 is handled apart because log 1 would be the
        // divisor.
        const double t = maxSamples == 0 ? 0.0 : std::clamp(std::log(c + 1) / std::log(maxSamples + 1.0), 0.0, 1.0);
        const double p = 4 * t;
        // At the full count p is 4; holding k at 3 keeps k + 1 inside the five stops, and p - k =
        // 1 then gives the last colour exactly.
        const int k = std::min(static_cast<int>(std::floor(p)), 3);
        for (int ch = 0; ch < 3; ++ch)
            colour.pixels[i * 3 + ch] = static_cast<float>(kRamp[k][ch] + (kRamp[k + 1][ch] - kRamp[k][ch]) * (p - k));
    }
    const fs::path png = besideOutput(output, ".sampledensity.png");
    const fs::path exr = besideOutput(output, ".sampledensity.exr");
    {
        PendingOutput out(png, true);
        writePng(out.temporaryPath(), colour, 8);
        out.commit();
    }
    {
        PendingOutput out(exr, true);
        writeExr(out.temporaryPath(), w, h, {ExrChannel{"Y", samples.data(), 1, false}}, false, kExrCompressionZip, {});
        out.commit();
    }
    log_stream::Line("ELEMENT SAVED sampledensity")
        .field("samples", maxSamples)
        .raw(" " + log_stream::escapeValue(png.string()))
        .write();
}

// Does not tell failures apart: a standard exception from the read and a root that is not an
// object both give an empty object. Callers can therefore go straight to contains().
nlohmann::json tryReadJsonFile(const fs::path& path) {
    try {
        nlohmann::json value = readJsonFile(path, kJsonFileCap);
        if (value.is_object()) return value;
    } catch (const std::exception&) {
    }
    return nlohmann::json::object();
}

}  // namespace batch
