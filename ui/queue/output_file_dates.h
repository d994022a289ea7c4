#pragma once
// When the job cards last saw each job's output file written. A card paint reads the date
// kept here; the file is looked at again when the queue changes (its panel refreshes), when
// the job's status changes, or once a second has passed since the last look. UI thread only.

#include <filesystem>
#include <optional>
#include <string>

namespace render_queue {

// The output's write time, or nothing when it cannot be read (no such file).
std::optional<std::filesystem::file_time_type> jobOutputWritten(const std::filesystem::path& output, const std::string& status);
// The queue changed: every output is looked at again on its next paint.
void noteQueueOutputsChanged();

}  // namespace render_queue
