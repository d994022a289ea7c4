/*
 * Turns a job, its files and the studio's settings into the renderer's argument list, and that
 * list into one quoted text line. renderJobArguments builds the list in a fixed order, with most
 * options left out when they have nothing to say. argumentLine quotes each element through
 * quoteArgument, and fitsOnOneLine tells beforehand whether the list can travel that way.
 */
#include "ui/queue/render_job_arguments.h"

#include <charconv>
#include <cstdio>

namespace render_queue {
namespace {

std::string formatJobNumber(double value) {
    char text[40];
    // Ten significant digits without trailing zeros: 2.0 gives "2" and 1.5 gives "1.5".
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

const char* qualityLevelKey(std::int32_t samples) {
    switch (samples) {
    case 128: return "low";
    case 512: return "medium";
    case 1024: return "high";
    case 4096: return "ultra";
    default: return nullptr;
    }
}

}  // namespace

std::vector<std::string> renderJobArguments(const RenderJobSpec& job, const RenderJobFiles& files,
                                            const RenderJobSettings& settings) {
    std::vector<std::string> args = {"--render", files.project.string(), job.output.string(),
                                     std::to_string(job.samples), "--progress"};
    auto add = [&](std::initializer_list<std::string> more) { args.insert(args.end(), more); };
    if (settings.maxTextureSize != 0) add({"--max-texture-size", std::to_string(settings.maxTextureSize)});
    if (!settings.textureStreaming) {
        add({"--texture-streaming", "off"});
    } else if (settings.textureBudgetMb != 0) {
        add({"--texture-budget", std::to_string(settings.textureBudgetMb)});
    }
    const bool sequence = !files.sequence.empty();
    if (sequence) {
        add({"--sequence", files.sequence.string()});
    } else {
        // A width of 0 and the size 1920x1080 both go without the option; 1280 by 720 gives
        // "--resolution 1280x720".
        if (job.width != 0 && !(job.width == 1920 && job.height == 1080)) {
            add({"--resolution", std::to_string(job.width) + "x" + std::to_string(job.height)});
        }
        if (job.timeLimit > 0) add({"--time-limit", formatJobNumber(job.timeLimit)});
        if (settings.oidn) add({"--oidn"});
        // A list with no element the renderer knows gives no option at all: an empty value
        // would take the next option as the list.
        const std::string elements = formatRenderElementList(job.elements);
        if (!elements.empty()) add({"--elements", elements});
        if (!job.outputOptions.isDefault()) add({"--output-options", formatOutputOptions(job.outputOptions)});
        if (job.region) add({"--region", formatRegionArgument(*job.region)});
    }
    if (job.upscaleFactor > 0) add({"--upscale-factor", formatJobNumber(job.upscaleFactor)});
    if (settings.qualityLevelsMode == 2) {
        // Only an exact count names a level: 512 adds "--quality-level medium", while 500 adds
        // nothing and the plain sample count stands alone.
        if (const char* level = qualityLevelKey(job.samples)) add({"--quality-level", level});
    }
    if (settings.lightCache) add({"--light-cache"});
    if (!sequence) {
        add({"--save-fallback", "--stop-file", files.stopFile.string()});
        if (!files.liveSnapshot.empty()) add({"--live-snapshot", files.liveSnapshot.string()});
    }
    return args;
}

std::string quoteArgument(std::string_view argument) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        // Backslashes are only counted here, since how many to write depends on the character
        // after them. In a\b the one stays single; before a quote one becomes three, two for
        // itself and one for the quote.
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote itself escaped.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Backslashes before the closing quote are doubled too.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string argumentLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& a : arguments) {
        if (!line.empty()) line += ' ';
        line += quoteArgument(a);
    }
    return line;
}

bool fitsOnOneLine(const std::vector<std::string>& arguments) {
    for (const std::string& a : arguments) {
        // The length 3 is given because the set holds a zero byte, at which a plain C string would
        // end.
        if (a.find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos) return false;
    }
    return true;
}

}  // namespace render_queue
