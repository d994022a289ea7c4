#pragma once
// Deletion and byte counting shared by the data sweep, the size cap and Clear cache.
// Deletion spares session folders that a live process marks as in use.

#include <cstdint>
#include <filesystem>

namespace storage {

// A folder holding the session file whose in-use marker names a live process with the
// recorded start time (or one that may not be inspected, or a marker without a time).
bool isSessionInUse(const std::filesystem::path& folder);

// Deletes a file, a link (never its target) or a whole tree, sparing session folders
// in use at every level. True when the path is gone.
bool removeFolderIfUnused(const std::filesystem::path& path);

// removeFolderIfUnused, answering the bytes it freed.
std::uint64_t removeCounting(const std::filesystem::path& path);

// The bytes of the regular files under `folder`, without following folder links and
// leaving out `excluded` (when not empty). Stops at the first error with what it has.
std::uint64_t measureFolderBytes(const std::filesystem::path& folder, const std::filesystem::path& excluded = {});

}  // namespace storage
