#pragma once
// Replaces a file's contents without ever leaving it half-written: the bytes go to
// a temporary sibling, which is synced and renamed over the target, and the folder
// is synced so the rename itself survives a crash.

#include <filesystem>
#include <string_view>

namespace os_files {

// Writes `bytes` to `target` through a temporary sibling and a rename. An existing
// target keeps its permission bits; a new one gets `newFileMode`. Throws
// std::runtime_error with one sentence naming the file when any step fails; the
// target is then untouched and no temporary file is left behind.
void replaceFileContents(const std::filesystem::path& target, std::string_view bytes, unsigned newFileMode = 0644);

// Reads a whole file; throws std::runtime_error naming the file when it cannot.
std::string readFileBytes(const std::filesystem::path& path);

// fsync of a folder, so that a rename or creation inside it is durable. Best effort.
void syncFolder(const std::filesystem::path& folder);

}  // namespace os_files
