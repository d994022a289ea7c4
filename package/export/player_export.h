#pragma once
// A studio project and its prepared scene folder become one player package: a package file
// (".halcyte") or the same content unpacked into a folder.

#include "package/export/player_export_options.h"

#include <filesystem>

// Writes the package and answers the path written (a package file inside `output` when
// `output` is a folder). Every failure throws one English sentence; a PackageError of the
// container passes through. The target is replaced only when the package is complete.
std::filesystem::path exportPlayerPackage(const std::filesystem::path& program, const std::filesystem::path& project,
                                          const std::filesystem::path& output, const PlayerExportOptions& options);

// The path the last successful export of this process wrote; empty before one.
std::filesystem::path lastWrittenPlayerPackage();
