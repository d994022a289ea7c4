#pragma once
// A whole text file written so that no reader ever sees half of it.

#include <filesystem>
#include <string_view>

namespace storage {

// Writes `text` to `path` through a pending output, replacing an existing file. Throws
// "Cannot write <path>" when the bytes do not reach the temporary file; the target then
// keeps its previous content.
void writeTextFile(const std::filesystem::path& path, std::string_view text);

}  // namespace storage
