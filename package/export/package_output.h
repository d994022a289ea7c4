#pragma once
// The last step of an export: the package written from its items and manifest, as one
// package file or as a package folder, replacing the target only when complete.

#include "package/export/package_item.h"
#include "package/manifest.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

struct PackageOutputHooks {
    std::function<bool()> cancelled;                                 // true: stop, nothing replaced
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// The source file's last-write time as a file time (0 when unknown).
k4pkg::FileTime sourceWriteTime(const std::filesystem::path& file);

// True when `folder` holds a "manifest.json" that reads as a package manifest.
bool isPackageFolder(const std::filesystem::path& folder);

// Writes a verified temporary package file beside `target` and replaces the target with it.
void writePlayerPackageFile(const std::vector<PackageItem>& items, k4pkg::PackageManifest manifest,
                            const std::filesystem::path& target, const PackageOutputHooks& hooks);

// Writes a staging folder beside `target`; an existing package folder at `target` is moved
// aside, the staging folder renamed into place and the old one removed (put back when the
// rename fails). A target that exists and is no package folder is refused.
void writePlayerPackageFolder(const std::vector<PackageItem>& items, k4pkg::PackageManifest manifest,
                              const std::filesystem::path& target, const PackageOutputHooks& hooks);
