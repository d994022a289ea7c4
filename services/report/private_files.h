#pragma once
// Files of the report queue, which only their owner may read: folders 0700, files 0600,
// never written through a symbolic link.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace problem_report {

// Creates the folder and its missing parents; the folder itself ends up 0700. False when it
// is not a folder afterwards.
bool makePrivateFolders(const std::filesystem::path& folder);
// Creates or truncates a 0600 file and writes the bytes; false when any step failed.
bool writePrivateFile(const std::filesystem::path& path, std::string_view bytes);
// Appends the bytes to a 0600 file, creating it; a failure is ignored.
void appendPrivateFile(const std::filesystem::path& path, std::string_view bytes);
// Removes a folder with everything in it; false when something stayed.
bool removeFolder(const std::filesystem::path& folder);
// The sum of the sizes of the regular files directly inside the folder.
std::int64_t folderFileBytes(const std::filesystem::path& folder);
// Writes one line (a LF is added) to standard error.
void writeErrorLine(std::string_view line);

}  // namespace problem_report
