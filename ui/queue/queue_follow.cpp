/*
 * Moves queued stills to a new output name when the panel's output changes. Each eligible job's
 * name is split into the previous stem and a suffix, and the suffix is put on the next stem. Paths
 * are stored during the walk, so later jobs are kept apart from those already moved.
 */
#include "ui/queue/queue_follow.h"

#include "app/process/log_stream.h"
#include "ui/queue/queue_outputs.h"

#include <strings.h>

namespace render_queue {
namespace {

namespace fs = std::filesystem;

bool sameText(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }

// The part of the job's file name after the previous stem ("" for the stem itself, "-Hall",
// "_001"), or false when the file did not come from that stem.
bool suffixAfterStem(const fs::path& file, const fs::path& previous, std::string& suffix) {
    if (!sameOutputPath(file.parent_path(), previous.parent_path())) return false;
    const std::string stem = file.stem().string(), base = previous.stem().string();
    // The length test rules out stems too short to hold the previous one.
    if (stem.size() < base.size() || !sameText(stem.substr(0, base.size()), base)) return false;
    suffix = stem.substr(base.size());
    // Without the separator test "outer" would count as a job named after "out".
    return suffix.empty() || suffix[0] == '-' || suffix[0] == '_';
}

}  // namespace

FollowAnswer followOutputFolder(std::vector<RenderQueueEntry>& queue, const fs::path& previous, const fs::path& next) {
    FollowAnswer answer;
    if (previous.empty() || next.empty() || sameOutputPath(previous, next)) return answer;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        RenderQueueEntry& e = queue[i];
        std::string suffix;
        // The suffix test runs last and fills the suffix used below.
        if (!e.enabled || !e.sequencePath.empty() || e.status == "Saved" || e.status == "Rendering" ||
            !suffixAfterStem(e.job.output, previous, suffix)) {
            continue;
        }
        // "out_001.png" with the next output "final.jpg" becomes "final_001.jpg" in the next
        // folder.
        const fs::path wanted = next.parent_path() / (next.stem().string() + suffix + next.extension().string());
        e.job.output = uniqueQueueOutputPath(wanted, queue, i, true);
        ++answer.moved;
        answer.logLines.push_back("RENDER QUEUE FOLLOW job=" + log_stream::escapeValue(e.name) +
                                  " file=" + log_stream::escapeValue(e.job.output.string()));
    }
    if (answer.moved > 0) {
        answer.status = std::to_string(answer.moved) +
                        (answer.moved == 1 ? " queued image now saves to " : " queued images now save to ") +
                        next.parent_path().string();
    }
    return answer;
}

}  // namespace render_queue
