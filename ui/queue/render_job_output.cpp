/*
 * Turns the lines a render child prints into fields of one RenderJobOutput record.
 * parseRenderJobLine is the way in: it handles progress and the server's end code itself, then
 * passes what remains to applyTaggedLine, which picks the fields to update by how the line starts.
 * A line with no known tag sets no such field but is still kept among the recent ones. The record
 * builds up from line to line, so lines must be applied in the order they were printed.
 */
#include "ui/queue/render_job_output.h"

#include "app/process/log_stream.h"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cstdlib>

namespace render_queue {
namespace {

bool startsWith(std::string_view line, std::string_view tag) { return line.substr(0, tag.size()) == tag; }

// Leading digits count, the rest is ignored, no digits give 0 (as atof and atol read).
double leadingDouble(std::string_view text) { return std::atof(std::string(text).c_str()); }
long leadingLong(std::string_view text) { return std::atol(std::string(text).c_str()); }

// The frame file of "SEQUENCE FRAME n/total <path> samples=..." (or "... skipped"); empty
// when the numbers do not read.
std::string frameLinePath(std::string_view line) {
    // The caller has matched the 15 characters of "SEQUENCE FRAME ", so this substr cannot start
    // past the end.
    const std::string rest(line.substr(15));
    unsigned frame = 0, total = 0;
    int used = 0;
    // %n is not counted in sscanf's result, so 2 means both numbers were read, and it stores how
    // far the reading got. For "3/120 /out/a.png samples=64" that is 6, where the path begins.
    if (std::sscanf(rest.c_str(), "%u/%u %n", &frame, &total, &used) != 2 || used <= 0) return {};
    std::string_view path = std::string_view(rest).substr(static_cast<std::size_t>(used));
    // Searched from the end, so a path that itself holds " samples=" is cut at the last one. With
    // neither marker the cut is npos and the whole rest is the path.
    std::size_t cut = path.rfind(" samples=");
    if (cut == std::string_view::npos) cut = path.rfind(" skipped");
    return log_stream::unescapeValue(path.substr(0, cut));
}

void applyTaggedLine(RenderJobOutput& job, std::string_view line) {
    if (startsWith(line, "SEQUENCE START frames=")) {
        job.frameCount = static_cast<std::uint32_t>(std::max(0L, leadingLong(line.substr(22))));
    } else if (startsWith(line, "SEQUENCE FRAME ")) {
        // The number ends at the slash, so "3/120" gives 3; a negative one becomes 0 instead of
        // wrapping to a huge unsigned value.
        job.currentFrame = static_cast<std::uint32_t>(std::max(0L, leadingLong(line.substr(15))));
        // renderJobProgress adds this to currentFrame, so the last frame's fraction left here
        // would count twice.
        job.progress = 0;
        if (std::string path = frameLinePath(line); !path.empty()) job.frameFile = std::move(path);
    } else if (startsWith(line, "VIDEO ENCODE ")) {
        job.encodingVideo = true;
    } else if (startsWith(line, "GPU WAIT ")) {
        const std::size_t seconds = line.find("seconds=");
        if (line.find(" done ") != std::string_view::npos || seconds == std::string_view::npos) {
            job.phase.clear();
        } else {
            job.phase = "GPU busy (other programs), waiting " + std::to_string(leadingLong(line.substr(seconds + 8))) + " s";
        }
    } else if (startsWith(line, "BATCH GPU RECOVERY retry")) {
        job.phase = "graphics driver reset, rendering again";
    } else if (startsWith(line, "SAVED ")) {
        std::string_view rest = line.substr(6);
        // Without the field the whole rest is the path and the elapsed time keeps its earlier
        // value.
        const std::size_t field = rest.find(" elapsed_seconds=");
        if (field != std::string_view::npos) job.elapsedSeconds = leadingDouble(rest.substr(field + 17));
        job.savedPath = log_stream::unescapeValue(rest.substr(0, field));
    } else if (startsWith(line, "OUTPUT FALLBACK requested=")) {
        const std::size_t saved = line.find(" saved="), reason = line.find(" reason=");
        // The order matters: with the reason first, the unsigned length below would wrap.
        if (saved != std::string_view::npos && reason != std::string_view::npos && reason > saved) {
            job.fallbackPath = log_stream::unescapeValue(line.substr(saved + 7, reason - saved - 7));
            job.fallbackReason = log_stream::unescapeValue(line.substr(reason + 8));
        }
    } else if (startsWith(line, "ADAPTIVE threshold=")) {
        if (const std::size_t at = line.find("samples_max="); at != std::string_view::npos) {
            job.samples = static_cast<std::uint32_t>(std::max(0L, leadingLong(line.substr(at + 12))));
        }
        if (const std::size_t at = line.find("samples_mean="); at != std::string_view::npos) {
            job.meanSamples = leadingDouble(line.substr(at + 13));
        }
    }
}

}  // namespace

bool parseRenderJobLine(RenderJobOutput& job, std::string_view line, bool fromServer) {
    if (startsWith(line, "PROGRESS ")) {
        job.progress = std::clamp(leadingDouble(line.substr(9)), 0.0, 1.0);
        return false;
    }
    if (fromServer && startsWith(line, "QUEUE JOB END code=")) {
        // A code without digits is no report of success.
        const std::string_view code = line.substr(19);
        // "0" gives 0 and "-9" gives -9, but "abc" gives 1, where atol alone would read 0.
        const bool digits = !code.empty() && (std::isdigit(static_cast<unsigned char>(code[0])) ||
                                              (code[0] == '-' && code.size() > 1 && std::isdigit(static_cast<unsigned char>(code[1]))));
        job.serverEndCode = digits ? static_cast<int>(leadingLong(code)) : 1;
        return false;
    }
    applyTaggedLine(job, line);
    job.lastLine = std::string(line);
    job.recentLines.push_back(job.lastLine);
    if (job.recentLines.size() > kRecentJobLines) job.recentLines.pop_front();
    return true;
}

}  // namespace render_queue
