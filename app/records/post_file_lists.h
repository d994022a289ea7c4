#pragma once
// The two process-wide file lists of post-processing: background-plate images (plates,
// lens dirt, watermarks, glare obstacles) and LUT files. Settings words hold a 1-based
// index into a list; files store the paths.

#include <filesystem>
#include <mutex>
#include <vector>

namespace render_output {

// Most entries a list holds.
constexpr int kPostFileListCap = 4096;

// One list: its entries in order of registration (entry i has index i + 1) under its lock.
struct PostFileList {
    std::mutex mutex;
    std::vector<std::filesystem::path> entries;
};

// 0 for an empty path; otherwise the 1-based index of the absolute, lexically normal
// path, appended when new. Fails with "Too many background plate files" when full.
float registerBackplateFile(const std::filesystem::path& path);
// The same for the LUT list ("Too many LUT files").
float registerLutFile(const std::filesystem::path& path);
// The path at the index (truncated); empty below 1 or beyond the list.
std::filesystem::path backplateFileForIndex(float index);
std::filesystem::path lutFileForIndex(float index);
// The lists themselves, for callers that read several entries under one lock (the project
// writer); created on first use.
PostFileList& backplateListLock();
PostFileList& lutListLock();

// Path equality of the lists: root names compare as plain text; after them "/" and "\"
// are the same separator and a run of separators counts as one; everything else compares
// exactly (letter case too).
bool samePostFilePath(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace render_output
