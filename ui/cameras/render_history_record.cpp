/*
 * Builds a history entry from a finished render's figures, with the job's options as one line of
 * text, and hands it to the history store. The current-view function takes the same path with a
 * fixed caption. The outcome, success or failure, ends as a line of log text.
 */
#include "ui/cameras/render_history_record.h"

#include <cstdio>
#include <exception>
#include <iostream>

#include "app/process/log_stream.h"
#include "ui/cameras/render_history.h"

namespace cameras {
namespace {

std::string formatG(const char* pattern, double value) {
    // Text past 63 characters is cut, and the pattern must hold one conversion for a double.
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

}  // namespace

std::string renderSettingsSummary(const std::filesystem::path& output, const RenderJobSpec& job, bool oidn) {
    std::string text = "max " + std::to_string(job.samples) + " samples";
    if (job.timeLimit > 0) text += formatG(" \u00B7 time limit %g s", job.timeLimit);
    if (job.region) {
        char region[160];
        // Six significant digits keep the line short: an edge of 1/3 shows as 0.333333.
        std::snprintf(region, sizeof region, "%.6g,%.6g,%.6g,%.6g%s", job.region->x0, job.region->y0, job.region->x1,
                      job.region->y1, job.region->crop ? ",crop" : "");
        text += std::string(" \u00B7 region ") + region;
    }
    if (oidn) text += " \u00B7 OIDN";
    if (job.upscaleFactor > 0) text += formatG(" \u00B7 AI upscale %gx", job.upscaleFactor);
    return text + " \u00B7 " + output.filename().string();
}

void recordRenderInHistory(const std::filesystem::path& scenePath, const std::filesystem::path& output,
                           const RenderJobSpec& job, double seconds, std::uint32_t samples, double samplesMean,
                           bool oidn, const std::string& caption) {
    // Building the summary and storing the files both lie inside the try, so a standard exception
    // from either ends as a log line and the caller goes on.
    try {
        RenderHistoryEntry entry;
        entry.output = output.string();
        entry.camera = caption;
        entry.settings = renderSettingsSummary(output, job, oidn);
        entry.seconds = seconds;
        entry.samples = samples;
        entry.samplesMean = samplesMean;
        // The log takes the id and image name from the returned entry, since the one built here
        // leaves them empty.
        const RenderHistoryEntry stored =
            addRenderHistoryEntry(renderHistoryFolder(scenePath), output, entry, kRenderHistoryMaximum);
        log_stream::writeLine("RENDER HISTORY added " + log_stream::escapeValue(stored.id) + " " +
                              log_stream::escapeValue(stored.image));
    } catch (const std::exception& e) {
        std::cerr << "RENDER HISTORY not recorded: " << log_stream::escapeValue(e.what()) << std::endl;
    }
}

void addCurrentViewToHistory(const std::filesystem::path& scenePath, const std::filesystem::path& output,
                             const RenderJobSpec& job, double seconds, std::uint32_t samples, double samplesMean,
                             bool oidn) {
    recordRenderInHistory(scenePath, output, job, seconds, samples, samplesMean, oidn, "Current view");
}

}  // namespace cameras
