/*
 * Turns the export command line into a PlayerExportOptions, runs the export and maps the outcome
 * to an exit code. Reading is kept apart from running: the reader reports bad input only by its
 * return value, and the entry point does the printing. Options are applied from left to right, so
 * a later one overrides an earlier one for the same field. Numbers out of range are mostly
 * clamped, while unknown words and bad resolutions are refused.
 */
#include "package/export/export_options.h"

#include "app/process/executable_path.h"
#include "app/process/log_stream.h"
#include "package/export/player_export.h"
#include "package/package_error.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <stdexcept>

// The defaults quoted here are not set in this code, so the text has to be kept in step with them
// by hand.
const char* const kPlayerExportUsage =
    "halcyte --export-player-package <project.pstudio> <out.halcyte | out folder>\n"
    "  [--title <text>] [--states \"A;B\" | --no-states] [--lighting-presets \"Noon;Sunset\"]   (\\; = a ; in a name)\n"
    "  [--quality performance|balanced|quality] [--resolution WxH] [--cover <png|jpg>] [--no-render]\n"
    "  [--no-cover-render] [--cover-seconds <s, default 10>] [--cover-samples <max, default 64>]\n"
    "  [--thumbnail-samples <default 16>] [--render-all-thumbnails]   (lane OF: thumbnails reuse card images)\n"
    "  [--logo <png> [--logo-corner top-left|top-right|bottom-left|bottom-right] [--logo-size <2..40 %>]\n"
    "   [--logo-opacity <0.1..1>] [--logo-loading 0|1] [--logo-watermark 0|1]] [--folder]\n"
    "  [--no-save-camera] [--no-focal-length] [--no-vertical-correction] [--no-video] [--no-move-sun]   (Halcyte "
    "Player client features, on by default)\n"
    "  [--save-scene] [--cancel-file <path>]   (Save scene with 3D content, no renders)\n";

namespace {

// Thrown for an unknown option or a value outside its set. It is not a std::exception, so it needs
// its own handler.
struct UsageError {};

template <typename T>
T clampTo(T value, T low, T high) {
    return std::min(std::max(value, low), high);
}

// An unsigned count as std::stoul reads it: a negative text wraps to a large value.
std::uint32_t readCount(const std::string& text, std::uint32_t low, std::uint32_t high) {
    const unsigned long value = std::stoul(text);
    // Where unsigned long has 64 bits, std::stoul accepts "5000000000"; where it has 32, it
    // throws. This check makes both refuse it. A minus sign is let through because the wrapped
    // value is meant to be clamped.
    if (value > 0xFFFFFFFFul && text.find('-') == std::string::npos) throw std::out_of_range("stoul argument out of range");
    // For the cover samples "-1" wraps to 4294967295 and is clamped to 4096, while "0" is raised
    // to 1.
    const std::uint32_t wrapped = static_cast<std::uint32_t>(std::min<unsigned long>(value, 0xFFFFFFFFul));
    return clampTo(wrapped, low, high);
}

// One write: the line must not mix with another thread's output.
void failureLine(const std::string& line) {
    // Escaped before the line break is added, so that only the final break is a real one.
    const std::string whole = log_stream::escapeValue(line) + "\n";
    std::cerr.write(whole.data(), static_cast<std::streamsize>(whole.size()));
    std::cerr.flush();
}

// The comparison is exact, so "Balanced" does not match "balanced".
bool oneOf(const std::string& value, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return value == w; });
}

}  // namespace

std::vector<std::string> splitNameList(std::string_view value) {
    std::vector<std::string> names;
    std::string current;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // Only "\;" and "\\" are escapes; a backslash before another character, or at the very
        // end, is kept as it is. The text A;B\;C gives "A" and "B;C".
        if (c == '\\' && i + 1 < value.size() && (value[i + 1] == ';' || value[i + 1] == '\\')) {
            current += value[++i];
        } else if (c == ';') {
            if (!current.empty()) names.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // The last name has no separator after it, so it is added here.
    if (!current.empty()) names.push_back(current);
    return names;
}

int readPlayerExportOptions(int argc, char** argv, PlayerExportOptions& options) {
    try {
        // Arguments 0 to 3 are the program, the mode, the project and the output.
        for (int i = 4; i < argc; ++i) {
            const std::string arg = argv[i];
            // Moves i on to the value, so the loop does not read it as an option. The next
            // argument is taken whatever it looks like, even when it starts with "--". A missing
            // one throws and ends as a usage error.
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument("missing value");
                return argv[++i];
            };
            if (arg == "--title") {
                options.title = value();
            } else if (arg == "--states") {
                options.allStates = false;
                // An empty list text leaves no names, which has the same effect as --no-states.
                options.states = splitNameList(value());
            } else if (arg == "--no-states") {
                options.allStates = false;
                options.states.clear();
            } else if (arg == "--lighting-presets") {
                options.lightingPresets = splitNameList(value());
            } else if (arg == "--quality") {
                options.quality = value();
                // The field is already assigned when the check fails, so after a result of 2 the
                // options are partly changed and must not be used.
                if (!oneOf(options.quality, {"performance", "balanced", "quality"})) throw UsageError{};
            } else if (arg == "--resolution") {
                const std::string text = value();
                unsigned w = 0, h = 0;
                // Both numbers must be read: "1920x1080" gives 2, while "1920" gives 1 and is
                // refused.
                if (std::sscanf(text.c_str(), "%ux%u", &w, &h) != 2) throw UsageError{};
                // Refused rather than clamped, unlike the sample counts and the logo size.
                if (w < 320 || w > 7680 || h < 180 || h > 4320) throw UsageError{};
                options.width = w;
                options.height = h;
            } else if (arg == "--cover") {
                options.cover = value();
            } else if (arg == "--no-render") {
                options.render = false;
            } else if (arg == "--no-cover-render") {
                options.coverRender = false;
            } else if (arg == "--cover-seconds") {
                // 0.2 becomes 1 and 5000 becomes 600. Text that is not a number throws and becomes
                // a usage error.
                options.coverSeconds = clampTo(std::stod(value()), 1.0, 600.0);
            } else if (arg == "--cover-samples") {
                options.coverSamples = readCount(value(), 1, 4096);
            } else if (arg == "--thumbnail-samples") {
                options.thumbnailSamples = readCount(value(), 1, 1024);
            } else if (arg == "--render-all-thumbnails") {
                options.reuseCardImages = false;
            } else if (arg == "--logo") {
                options.logo = value();
            } else if (arg == "--logo-corner") {
                options.overlay.corner = value();
                if (!oneOf(options.overlay.corner, {"top-left", "top-right", "bottom-left", "bottom-right"})) throw UsageError{};
            } else if (arg == "--logo-size") {
                options.overlay.sizePercent = clampTo(std::stof(value()), 2.0f, 40.0f);
            } else if (arg == "--logo-opacity") {
                options.overlay.opacity = clampTo(std::stof(value()), 0.1f, 1.0f);
            } else if (arg == "--logo-loading") {
                // Only the exact text "0" switches this off; "false" or "no" leaves it on.
                options.overlay.onLoading = value() != "0";
            } else if (arg == "--logo-watermark") {
                options.overlay.watermark = value() != "0";
            } else if (arg == "--folder") {
                options.folder = true;
            } else if (arg == "--no-save-camera") {
                options.saveCamera = false;
            } else if (arg == "--no-focal-length") {
                options.focalLength = false;
            } else if (arg == "--no-vertical-correction") {
                options.verticalCorrection = false;
            } else if (arg == "--no-video") {
                options.video = false;
            } else if (arg == "--no-move-sun") {
                options.moveSun = false;
            } else if (arg == "--save-scene") {
                options.saveScene = true;
                // Rendering is switched off as well, and no option turns it on again, so the
                // position on the command line does not matter.
                options.render = false;
            } else if (arg == "--cancel-file") {
                options.cancelFile = value();
            } else {
                throw UsageError{};
            }
        }
    } catch (const UsageError&) {
        return 2;
    } catch (const std::exception&) {
        // Takes the missing values and the errors of the standard number conversions.
        return 2;
    }
    return 0;
}

int parsePlayerExportOptions(int argc, char** argv) {
    PlayerExportOptions options;
    // The count is tested first, which also guarantees that arguments 2 and 3 exist for the export
    // call below.
    if (argc < 4 || readPlayerExportOptions(argc, argv, options) != 0) {
        std::cerr << kPlayerExportUsage;
        std::cerr.flush();
        return 2;
    }
    try {
        exportPlayerPackage(executableFile(), argv[2], argv[3], options);
        return 0;
    } catch (const k4pkg::PackageError& error) {
        // This handler comes before the general one so that the package error's code word gets
        // into the line.
        failureLine(std::string("EXPORT FAILED (") + std::string(error.codeWord()) + "): " + error.what());
    } catch (const std::exception& error) {
        failureLine(std::string("EXPORT FAILED: ") + error.what());
    }
    // Reached only after one of the handlers above; success has already returned 0.
    return 1;
}
