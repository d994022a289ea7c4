#pragma once
// Path texts from stored data: Windows forms (drive letters, backslashes, UNC shares)
// and POSIX forms, read with either separator.

#include <filesystem>
#include <string>
#include <string_view>

namespace storage {

// True for "/…", a UNC or device form ("\\server\share", "\\?\C:\…") and a drive
// letter with a colon and a separator ("C:\…", "c:/…").
bool isAbsolutePathText(std::string_view text);

// The text as a native path, with backslashes read as separators.
std::filesystem::path pathFromText(std::string_view text);

// The absolute, lexically normal form of a path text: a text that is absolute in
// either form stays on its root, any other is joined to the current folder. Steps are
// joined with `separator`.
std::string absoluteNormalPathText(std::string_view text, char separator);

// The absolute, lexically normal native path; fails with a filesystem error "absolute".
std::filesystem::path absoluteNormalPath(const std::filesystem::path& path);

}  // namespace storage
