#pragma once
// The temporaries a process reserves beside its outputs ("<target>.<pid>-<tick>-<n>.tmp")
// are noted in its private temp folder. When the process dies before it commits or removes
// one, the sweep that removes the dead process's temp folder removes those files as well.

#include <cstdint>
#include <filesystem>

namespace storage {

inline constexpr const char* kTemporaryJournalName = "pending-outputs";

// Appends the path to this process's journal; does nothing while the process has no private
// temp folder.
void noteReservedTemporary(const std::filesystem::path& temporary);

// Removes the temporaries noted in a dead process's temp folder that are still there; only
// regular files whose names carry that process's id and end in ".tmp" are touched. Answers
// the bytes freed.
std::uint64_t removeNotedTemporaries(const std::filesystem::path& deadTempFolder);

}  // namespace storage
