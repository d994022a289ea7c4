#pragma once
// The names the update downloader gives its files in the download folder, and the sweep that
// removes them: "<64 hex digits>.partial" while a download runs, "<first 16 hex digits>-<name>"
// once verified. Nothing else in the folder is ever touched.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace halcyte_update {

// "<sha256>.partial" and "<first 16 of sha256>-<fileName>"; the digest in lower case.
std::string partialDownloadName(std::string_view sha256);
std::string finalDownloadName(std::string_view sha256, std::string_view fileName);

// True for a name the downloader could have made: 16 lower-case hexadecimal digits, "-" and
// at least one more character, or 64 such digits and ".partial".
bool isDownloaderName(std::string_view name);

// Removes every downloader's file of the folder whose name is not in `keep` (plain files and
// links only; folders stay). Answers how many were removed; a missing folder removes nothing.
int sweepDownloadFolder(const std::filesystem::path& folder, const std::vector<std::string>& keep = {});

}  // namespace halcyte_update
