/*
 * Builds the two file names a download goes through and recognises them later by shape alone, so
 * the sweep needs no record of earlier downloads. Both builders lower the digest because the
 * recogniser accepts lower-case digits only.
 */
#include "services/update/download_names.h"

#include <algorithm>
#include <system_error>

namespace halcyte_update {
namespace {

bool lowerHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::string partialDownloadName(std::string_view sha256) { return lowered(sha256) + ".partial"; }

// The digest needs at least 16 characters, since the recogniser expects the dash at index 16.
std::string finalDownloadName(std::string_view sha256, std::string_view fileName) {
    return lowered(sha256.substr(0, 16)) + "-" + std::string(fileName);
}

bool isDownloaderName(std::string_view name) {
    constexpr std::string_view kPartial = ".partial";
    if (name.size() == 64 + kPartial.size() && name.substr(64) == kPartial) return lowerHex(name.substr(0, 64));
    return name.size() > 17 && name[16] == '-' && lowerHex(name.substr(0, 16));
}

int sweepDownloadFolder(const std::filesystem::path& folder, const std::vector<std::string>& keep) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return 0;
    int removed = 0;
    for (const std::filesystem::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        if (!isDownloaderName(name) || std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
        std::error_code kind;
        // is_directory follows links, so the second test is what lets a link to a folder be
        // removed; its target stays.
        if (entry.is_directory(kind) && !entry.is_symlink(kind)) continue;
        // A file that cannot be removed is not counted and does not end the sweep.
        if (std::filesystem::remove(entry.path(), kind)) ++removed;
    }
    return removed;
}

}  // namespace halcyte_update
