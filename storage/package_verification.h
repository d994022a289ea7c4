#pragma once
// Reading document entries with their manifest checks: a whole small file with a size
// limit, one manifest entry with its size and SHA-256, and every file of an unpacked
// package.

#include "package/manifest.h"
#include "package/open_package.h"
#include "package/zip_reader.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace storage {

// Largest document entry read into memory.
constexpr std::uint64_t kVerifiedEntryCap = 64ull << 20;
// Read buffer of verifyPackageFiles.
constexpr size_t kVerifyBufferBytes = 8u << 20;

// Where readVerifiedEntry takes bytes from: an unpacked folder, or an open package.
struct PackageEntrySource {
    bool isFolder = false;
    const std::filesystem::path& documentPath;
    const k4pkg::ZipReader* reader = nullptr;
};

// The whole file, or empty bytes when its size cannot be read, exceeds `limit`, or it
// cannot be opened or read.
std::string readFileCapped(const std::filesystem::path& path, std::uint64_t limit);

// The item's bytes, checked against its size and SHA-256. Throws PackageError
// "missing-file" (no such package entry) or "corrupt-file".
std::string readVerifiedEntry(const PackageEntrySource& source, const k4pkg::PackageEntry& item);

// Empty when every file of the unpacked package matches its manifest item, else the
// reason for the first that does not.
std::string verifyPackageFiles(const k4pkg::OpenedPackage& package);

}  // namespace storage
