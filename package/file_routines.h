#pragma once
// Small file and text routines of the package code: the UTC time as text, writing a
// buffer to a file, and recognising PNG and JPEG data by their first bytes.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace k4pkg {

// "2026-03-02T09:05:00Z": always 20 characters, no fraction.
std::string utcTextOf(std::int64_t unixSeconds);
std::string utcNowText();

// Writes `bytes` to `path`, creating its folders and truncating an existing file. Throws
// the file-system error of the folder, or "Cannot write " + path.
void writeBinaryFile(const std::filesystem::path& path, std::string_view bytes);

// More than 8 bytes beginning 89 50 4E 47.
bool isPngData(std::string_view bytes);
// More than 3 bytes beginning FF D8.
bool isJpegData(std::string_view bytes);

}  // namespace k4pkg
