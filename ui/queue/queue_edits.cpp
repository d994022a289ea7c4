/*
 * Changes the queue in place and reports what happened in a small result. Moving, removing,
 * toggling and applying work on one row, and an index outside the queue leaves it unchanged.
 * followQueueOutputs walks all rows: isPendingStillJob picks the jobs that may change,
 * followedOutputPath works out the new name, and the queue itself keeps the names apart. For
 * settings, applyRefusal is asked before the job is built and applyToQueueJob stores it
 * afterwards.
 */
#include "ui/queue/queue_edits.h"

#include "app/process/log_stream.h"
#include "ui/queue/queue_outputs.h"

#include <strings.h>

#include <utility>

namespace render_queue {
namespace fs = std::filesystem;
namespace {

// The size test comes first because strncasecmp alone would accept a longer text with the same
// beginning.
bool equalNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The absolute folder of an output; a bare file name (a hand-edited project may hold one) lies
// in the current folder. Without a current folder the path's own folder is compared.
fs::path comparableFolder(const fs::path& path) {
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code error;
    fs::path folder = fs::absolute(parent, error);
    if (error) folder = parent;
    // Normalizing works on the text alone and does not resolve links. A bare file name in /work
    // gives "/work/.", then "/work/", and the loop below trims it to "/work", equal to the folder
    // of "/work/out.png". The root "/" keeps its slash.
    folder = folder.lexically_normal();
    std::string text = folder.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

bool isPendingStillJob(const RenderQueueEntry& e) {
    return e.enabled && e.sequencePath.empty() && e.status != "Saved" && e.status != "Rendering";
}

// With "out.png" changed to "final.jpg" in another folder, "out-Hall.png" becomes "final-Hall.jpg"
// there. The folder and extension come from the new output, and just the suffix survives from the
// job. An empty path or a job named otherwise gives nothing.
std::optional<fs::path> followedOutputPath(const fs::path& job, const fs::path& oldOutput, const fs::path& newOutput) {
    if (job.empty() || oldOutput.empty() || newOutput.empty()) return std::nullopt;
    if (!equalNoCase(comparableFolder(job).string(), comparableFolder(oldOutput).string())) return std::nullopt;
    if (!equalNoCase(job.extension().string(), oldOutput.extension().string())) return std::nullopt;
    const std::string jobStem = job.stem().string(), oldStem = oldOutput.stem().string();
    std::string suffix;
    if (!equalNoCase(jobStem, oldStem)) {
        // The length test must come first, as it keeps the index of the dash inside the text. For
        // the old stem "out", "outer" is refused because its fourth character is not a dash.
        if (oldStem.size() >= jobStem.size() || !equalNoCase(jobStem.substr(0, oldStem.size()), oldStem) ||
            jobStem[oldStem.size()] != '-') {
            return std::nullopt;
        }
        suffix = jobStem.substr(oldStem.size());
    }
    return newOutput.parent_path() / (newOutput.stem().string() + suffix + newOutput.extension().string());
}

FollowResult followQueueOutputs(std::vector<RenderQueueEntry>& queue, const fs::path& oldOutput, const fs::path& newOutput) {
    FollowResult r;
    // This comparison is exact, so a change of letter case alone still renames the jobs.
    if (oldOutput.empty() || newOutput.empty() || oldOutput == newOutput) return r;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        RenderQueueEntry& e = queue[i];
        if (!isPendingStillJob(e)) continue;
        const std::optional<fs::path> followed = followedOutputPath(e.job.output, oldOutput, newOutput);
        if (!followed) continue;
        // The new path is stored at once, so later jobs in this loop are checked against it. The
        // index leaves the job's own old path out of the comparison.
        e.job.output = uniqueQueueOutputPath(*followed, queue, i, false);
        r.logLines.push_back("RENDER QUEUE FOLLOW job=" + log_stream::escapeValue(e.name) +
                             " file=" + log_stream::escapeValue(e.job.output.string()));
        ++r.followed;
    }
    if (r.followed > 0) {
        r.status = std::to_string(r.followed) + (r.followed == 1 ? " queued image now saves to " : " queued images now save to ") +
                   newOutput.parent_path().string();
    }
    return r;
}

QueueEdit moveQueueJob(std::vector<RenderQueueEntry>& queue, std::optional<std::size_t> selected, bool up) {
    QueueEdit edit;
    if (!selected || *selected >= queue.size()) {
        edit.status = "Select a queued job to move.";
        return edit;
    }
    const std::size_t row = *selected;
    // A job already at the top, or at the bottom when moving down, is left alone without a status
    // text.
    if (up && row == 0) return edit;
    const std::size_t other = up ? row - 1 : row + 1;
    if (other >= queue.size()) return edit;
    std::swap(queue[row], queue[other]);
    edit.changed = true;
    // The selection follows the moved job to its new row.
    edit.selectRow = other;
    return edit;
}

// No row is proposed for selection, since the selected job is gone.
QueueEdit removeQueueJob(std::vector<RenderQueueEntry>& queue, std::optional<std::size_t> selected) {
    QueueEdit edit;
    if (!selected || *selected >= queue.size()) {
        edit.status = "Select a queued job to remove.";
        return edit;
    }
    queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(*selected));
    edit.changed = true;
    return edit;
}

QueueEdit toggleQueueJob(std::vector<RenderQueueEntry>& queue, std::size_t row) {
    if (row >= queue.size()) return {};
    RenderQueueEntry& job = queue[row];
    job.enabled = !job.enabled;
    // Other statuses stay, so a "Saved" job that is turned off and on again is still "Saved" and
    // does not become pending.
    if (job.enabled && job.status == "Skipped") job.status = "Ready";
    return QueueEdit{true, {}, row};
}

std::string applyRefusal(const std::vector<RenderQueueEntry>& queue, std::optional<std::size_t> selected) {
    if (!selected || *selected >= queue.size()) return "Select a queued job before applying output settings.";
    if (!queue[*selected].sequencePath.empty()) {
        return "Animation jobs keep their settings; use Render animation... to change them.";
    }
    return {};
}

QueueEdit applyToQueueJob(std::vector<RenderQueueEntry>& queue, std::size_t selected, const RenderJobSpec& built) {
    QueueEdit edit;
    if (selected >= queue.size()) return edit;
    // The project file refuses two outputs that differ in letter case alone, as every other
    // queue rule does, so Apply compares the same way.
    for (std::size_t i = 0; i < queue.size(); ++i) {
        // The job's own row is skipped, so applying new settings with an unchanged output is
        // allowed.
        if (i != selected && sameOutputPath(queue[i].job.output, built.output)) {
            edit.status = "Each queued job needs a different output file.";
            return edit;
        }
    }
    // The fields are copied one by one because the job must keep its own camera and lighting;
    // assigning the built job whole would replace them with the panel's.
    RenderJobSpec& job = queue[selected].job;
    job.output = built.output;
    job.samples = built.samples;
    job.overwrite = built.overwrite;
    job.width = built.width;
    job.height = built.height;
    job.timeLimit = built.timeLimit;
    job.elements = built.elements;
    job.upscaleFactor = built.upscaleFactor;
    job.outputOptions = built.outputOptions;
    job.region = built.region;
    // A job that was "Saved" counts as pending again after this, provided it is enabled.
    queue[selected].status = "Ready";
    edit.changed = true;
    edit.selectRow = selected;
    return edit;
}

}  // namespace render_queue
