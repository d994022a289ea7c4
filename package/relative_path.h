#pragma once
// Relative forms of paths written in either the Windows or the POSIX form.

#include <filesystem>
#include <string_view>

namespace k4pkg {

// `path` relative to the folder `base`: "." when both are the same, ".." steps where
// the path leaves the base, and the empty path when no relative form exists (different
// drives or shares, drive letters in other case, or one side absolute and the other not). Both separators count; a
// "\\?\" prefix before a drive letter is ignored when both sides carry it.
std::filesystem::path relativeProjectPath(std::string_view path, std::string_view base);

}  // namespace k4pkg
