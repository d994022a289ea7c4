#pragma once
// When the job cards last saw each job's output file written, and how large it was. A card
// paint reads the look kept here; the file is looked at again when the queue changes (its
// panel refreshes), when the job's status changes, or once a second has passed since the last
// look. UI thread only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace render_queue {

struct OutputFileLook {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written;
};

// The output's size and write time, or nothing when either cannot be read (no such file).
std::optional<OutputFileLook> jobOutputFile(const std::filesystem::path& output, const std::string& status);
// The queue changed: every output is looked at again on its next paint.
void noteQueueOutputsChanged();

}  // namespace render_queue
