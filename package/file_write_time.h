#pragma once
// Last-write times of files as file times (100 ns ticks since 1601), as manifests list them.

#include "package/zip_format.h"

#include <filesystem>

namespace k4pkg {

// The last-write time of a file or folder, 0 when it cannot be read.
FileTime fileWriteTime(const std::filesystem::path& path);
// Sets only the last-write time of an existing file; nothing for 0 or a file that cannot
// be changed.
void setFileWriteTime(const std::filesystem::path& path, FileTime time);

}  // namespace k4pkg
