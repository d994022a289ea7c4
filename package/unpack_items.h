#pragma once
// Unpacking a package's file items into a folder, several items at a time: each item is
// read, checked against its CRC-32 and its manifest digest and written by one thread.

#include "package/manifest.h"
#include "package/zip_reader.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace k4pkg {

struct UnpackCallbacks {
    // Called on the caller's thread only, every few tens of milliseconds and once at the
    // end; what it throws stops the other threads and leaves unpackItems.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
    // Called once, on the caller's thread, when the item `firstNoted` has been started.
    std::function<void()> noted;
    std::string firstNoted;
};

// Unpacks `items` (each with its entry in `entries`, same order, sizes already matched)
// beneath `root`. Throws the failure of the first failing item in the list's order.
void unpackItems(const ZipReader& reader, const std::filesystem::path& root, const std::vector<PackageEntry>& items,
                 const std::vector<const ZipEntry*>& entries, const UnpackCallbacks& callbacks);

}  // namespace k4pkg
