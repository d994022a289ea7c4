#pragma once
// Halcyte document files (".halcyte" scene and settings documents, ".k4pkg" packages).

#include "package/package_records.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

// True when the file name's extension (from its last dot; a leading dot does not count)
// is ".halcyte" or ".k4pkg", letter case ignored.
bool hasDocumentPackageExtension(const std::filesystem::path& path);

using DocumentProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;
using DocumentStatus = std::function<void(std::string_view stage)>;

// Unpacks a scene document into the file cache (or reuses an unpacked copy) and
// returns where it lies; throws k4pkg::PackageError.
k4pkg::OpenedPackage openSceneDocument(const std::filesystem::path& path, const DocumentProgress& progress,
                                       const DocumentStatus& status);
