#pragma once
// The two process-wide file lists of post-processing: background-plate images (plates,
// lens dirt, watermarks, glare obstacles) and LUT files. Settings words hold a 1-based
// index into a list; files store the paths.

#include <filesystem>

namespace render_output {

// Most entries a list holds.
constexpr int kPostFileListCap = 4096;

// 0 for an empty path; otherwise the 1-based index of the absolute, lexically normal
// path, appended when new. Fails with "Too many background plate files" when full.
float registerBackplateFile(const std::filesystem::path& path);
// The same for the LUT list ("Too many LUT files").
float registerLutFile(const std::filesystem::path& path);
// The path at the index (truncated); empty below 1 or beyond the list.
std::filesystem::path backplateFileForIndex(float index);
std::filesystem::path lutFileForIndex(float index);

}  // namespace render_output
