#pragma once
// Edits of the render queue from its panel: moving, removing and updating a job, and the
// queued stills that follow a newly chosen output file. Pure functions of the queue; the
// caller refreshes the panel and shows the status text.

#include "app/records/render_job.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace render_queue {

// Enabled, not an animation, and neither "Saved" nor "Rendering".
bool isPendingStillJob(const RenderQueueEntry& entry);

// The name a job named after `oldOutput` (its stem, or its stem and a "-" suffix, in the same
// folder with the same extension, letter case ignored) takes after `newOutput`.
std::optional<std::filesystem::path> followedOutputPath(const std::filesystem::path& job,
                                                        const std::filesystem::path& oldOutput,
                                                        const std::filesystem::path& newOutput);

struct FollowResult {
    std::vector<std::string> logLines;  // "RENDER QUEUE FOLLOW job=... file=..."
    std::string status;                 // empty when no job followed
    std::size_t followed = 0;
};
// Renames the pending stills named after the old output (kept apart from the other jobs).
FollowResult followQueueOutputs(std::vector<RenderQueueEntry>& queue, const std::filesystem::path& oldOutput,
                                const std::filesystem::path& newOutput);

// The result of an edit: the status sentence (empty when none) and the row to select.
struct QueueEdit {
    bool changed = false;
    std::string status;
    std::optional<std::size_t> selectRow;
};
// `selected`: the list's selected row, or none.
QueueEdit moveQueueJob(std::vector<RenderQueueEntry>& queue, std::optional<std::size_t> selected, bool up);
QueueEdit removeQueueJob(std::vector<RenderQueueEntry>& queue, std::optional<std::size_t> selected);
// Turns the job on or off (its card's check box); a skipped job turned on is ready again.
QueueEdit toggleQueueJob(std::vector<RenderQueueEntry>& queue, std::size_t row);
// Before the job is built: the refusal for a missing selection or an animation, else empty.
std::string applyRefusal(const std::vector<RenderQueueEntry>& queue, std::optional<std::size_t> selected);
// The selected job takes the built job's output, samples, size, limits, elements, upscale,
// output options and region and becomes "Ready"; refused when another job writes the same
// file (letter case ignored).
QueueEdit applyToQueueJob(std::vector<RenderQueueEntry>& queue, std::size_t selected, const RenderJobSpec& built);

}  // namespace render_queue
