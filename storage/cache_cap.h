#pragma once
// The cache size cap, and the folders outside the cache root that Clear cache (and
// partly the data sweep) removes.

#include "storage/cache_root.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace storage {

// How many of cacheSubfolderNames() the cap deletes from; the rest only count.
inline constexpr size_t kCappedSubfolderCount = 11;

// Deletes the least recently written entries of the capped subfolders until the whole
// cache root fits `capBytes` (session folders in use are skipped); answers the bytes
// freed. A folder not recognised as a cache folder is left alone, with a log line.
std::uint64_t enforceCacheCap(const CacheLocation& location);

struct CacheClearEntry {
    std::filesystem::path folder;
    bool sweepAlso = false;  // the data sweep removes it on every start, not only Clear cache
};

// The program's folders outside the cache root, built afresh at every call.
std::vector<CacheClearEntry> cacheFoldersToClear();

}  // namespace storage
