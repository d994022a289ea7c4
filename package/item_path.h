#pragma once
// Paths of package items: relative texts with either separator that must stay inside
// the package root, and the file access beneath a root that never follows a link.

#include <filesystem>
#include <string>
#include <string_view>

namespace k4pkg {

constexpr size_t kSafePathMaxBytes = 1024;

// The one rule for entry names and manifest paths: 1 to 1024 bytes, relative, forward
// slashes only, no backslash, colon or control byte, and no empty, "." or ".." step.
bool isSafeRelativePath(std::string_view itemPath);

// The item path as a native relative path (backslashes become separators).
std::filesystem::path itemRelativePath(std::string_view itemPath);

// Opens `itemPath` beneath `root` for reading without following a symbolic link at
// any step. Returns a descriptor, or -1 with errno set (ELOOP for a link, EINVAL for an
// unsafe path).
int openItemForReading(const std::filesystem::path& root, std::string_view itemPath);

// Creates (or truncates) `itemPath` beneath `root` for writing, creating the folders on
// the way; no step may be a symbolic link. Returns a descriptor, or -1 with errno set.
int createItemForWriting(const std::filesystem::path& root, std::string_view itemPath);

}  // namespace k4pkg
