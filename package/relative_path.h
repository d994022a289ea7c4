#pragma once
// Relative forms of paths: this system's own paths, and path texts stored by files that
// may have been written on Windows.

#include <filesystem>
#include <string_view>

namespace k4pkg {

// `path` relative to the folder `base`, both paths of this system: "." when both are the
// same, ".." steps where the path leaves the base, and the empty path when no relative
// form exists (one side absolute and the other not, or a base that climbs above where the
// path can follow). Only "/" separates: a backslash is part of a name here.
std::filesystem::path relativeProjectPath(const std::filesystem::path& path, const std::filesystem::path& base);

// The same for path texts in either the Windows or the POSIX form, as files written on
// Windows hold them: both separators count, and the result is empty across different
// drives or shares, drive letters in other case, or one side absolute and the other not. A
// "\\?\" prefix before a drive letter is ignored when both sides carry it.
std::filesystem::path relativeStoredPath(std::string_view path, std::string_view base);

}  // namespace k4pkg
