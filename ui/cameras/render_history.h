#pragma once
// The render history of a scene: a folder (beside the scene, or HALCYTE_HISTORY_DIR) with an
// 8-bit PNG copy and a thumbnail of each finished render, listed newest first in
// "history.json". Every operation reads or writes the folder; nothing is held between calls.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image/float_image.h"

namespace cameras {

struct RenderHistoryEntry {
    std::string id;         // key and base of the file names
    std::string created;    // local time "YYYY-MM-DD hh:mm:ss"
    std::string image;      // id + ".png", a bare name inside the folder
    std::string thumbnail;  // id + ".thumb.png"
    std::string output;     // the recorded output image
    std::string camera;     // caption ("Current view" or a camera name)
    std::string settings;   // one-line settings summary
    double seconds = 0;
    std::uint32_t samples = 0;
    double samplesMean = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool kept = false;  // never trimmed
};

inline constexpr std::uint32_t kRenderHistoryMaximum = 20;
inline constexpr std::uint32_t kHistoryThumbnailWidth = 192;

std::filesystem::path renderHistoryFolder(const std::filesystem::path& scenePath);
// Empty for a missing, unreadable or non-object file; throws for a member of the wrong type.
// Entries keep what the file names, plain file names or not.
std::vector<RenderHistoryEntry> readRenderHistory(const std::filesystem::path& folder);
// Throws "Cannot write the render history" or the system error "Replace output file".
void writeRenderHistory(const std::filesystem::path& folder, const std::vector<RenderHistoryEntry>& entries);
// Copies the image and its thumbnail into the folder, puts the entry first, trims to
// `maximum` and writes the list; returns the stored entry.
RenderHistoryEntry addRenderHistoryEntry(const std::filesystem::path& folder, const std::filesystem::path& imagePath,
                                         RenderHistoryEntry entry, std::uint32_t maximum);
// Removes the image and thumbnail files when they are plain names; errors are ignored.
void deleteRenderHistoryFiles(const std::filesystem::path& folder, const RenderHistoryEntry& entry);

// Three channels of display values in 0..1 (linear sources encoded as sRGB).
FloatImage loadHistoryImage(const std::filesystem::path& path);
// Box average down to at most 192 pixels wide.
FloatImage makeHistoryThumbnail(const FloatImage& image);
// The local-time id, with "-1", "-2", … while the list already has it.
std::string newRenderHistoryId(const std::vector<RenderHistoryEntry>& entries);
std::string renderHistoryIdFrom(const std::string& base, const std::vector<RenderHistoryEntry>& entries);
// Removes the oldest entries that are not kept while the list is longer than `maximum`.
std::vector<RenderHistoryEntry> trimRenderHistory(std::vector<RenderHistoryEntry>& entries, std::uint32_t maximum);
std::string lowerCaseExtension(const std::filesystem::path& path);

}  // namespace cameras
