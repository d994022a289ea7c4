#pragma once
// A new Output file chosen for the panel takes the waiting queued stills along: each still
// whose file came from the previous Output (beside it, named by its stem alone or its stem
// and a "-" or "_" suffix) saves beside the new one, under the new stem with the same suffix
// and the new extension, kept apart from other jobs' outputs and existing files.

#include "app/records/render_job.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace render_queue {

struct FollowAnswer {
    std::size_t moved = 0;
    std::vector<std::string> logLines;  // "RENDER QUEUE FOLLOW job= file="
    std::string status;                 // "2 queued images now save to <folder>"; empty when none moved
};
// Enabled stills that are neither "Saved" nor "Rendering" follow; nothing when either path
// is empty or both are the same file.
FollowAnswer followOutputFolder(std::vector<RenderQueueEntry>& queue, const std::filesystem::path& previous,
                                const std::filesystem::path& next);

}  // namespace render_queue
