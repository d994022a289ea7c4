#pragma once
// The cache root: the one folder under which the program keeps all its caches,
// resolved afresh from storage.ini and the environment at every call, and the
// recognition and marking that keep deletions inside a recognised cache folder.

#include "platform/os/process_identity.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace storage {

inline constexpr std::uint64_t kGiB = 1ULL << 30;
inline constexpr std::uint32_t kDefaultCacheCapGB = 50;
inline constexpr const char* kCacheFolderName = "HalcyteCache";
inline constexpr const char* kCacheMarkerName = ".halcyte-cache";
inline constexpr std::string_view kCacheMarkerText =
    "Halcyte cache folder. Clear cache, the size cap and uninstall delete only Halcyte's own subfolders here.\r\n";

struct CacheLocation {
    std::filesystem::path folder;           // the cache root
    std::uint64_t capBytes = 0;             // the size cap in bytes
    bool chosen = false;                    // from storage.ini's cacheFolder or HALCYTE_CACHE_DIR
    bool adopted = false;                   // nothing configured; an old cache root was adopted
    bool onSystemDrive = false;             // the folder is on the system volume
    bool corrected = false;                 // "HalcyteCache" was appended to the configured folder
    std::string configuredText;             // when corrected: cacheFolder as stored
    std::filesystem::path abandonedFolder;  // given up: its drive is missing or it cannot be written

    // Named "HalcyteCache", the default folder, or holding the marker file.
    bool isMarkedCacheFolder() const;
};

CacheLocation resolveCacheRoot();
std::filesystem::path cacheRootPath();

// The known subfolders of a cache root, in order; the size cap works on the first eleven.
const std::vector<std::string>& cacheSubfolderNames();

struct NormalizedCacheFolder {
    std::string folder;
    bool corrected = false;
};
// Trims blanks, drops trailing separators, and appends "HalcyteCache" unless the text
// already names such a folder or `marked` says it holds the marker file. Windows
// forms ("D:", "E:\Work\") keep their meaning.
NormalizedCacheFolder normalizeCacheFolder(std::string_view text, bool marked);

bool isNamedCacheFolder(const std::filesystem::path& folder);
bool isDefaultCacheFolder(const std::filesystem::path& folder);
bool hasCacheMarker(const std::filesystem::path& folder);

// Creates the marker file in `folder`; a folder that held other files before this
// start (`newOrEmpty` false) is only marked when its name or place already says it is
// a cache folder.
bool writeCacheMarker(const std::filesystem::path& folder, bool newOrEmpty);

// Whether files in `folder` can be written and replaced by rename; probed once per
// folder and process.
bool canRewriteFilesIn(const std::filesystem::path& folder);

// The drive of a folder is missing: the folder lies under a removable-media mount
// point (/media/<user>/<name>, /run/media/<user>/<name>, /mnt/<name>) that does not
// exist. HALCYTE_CACHE_MISSING_DRIVE=0 switches the test off.
bool cacheDriveMissing(const std::filesystem::path& folder);
// The folder (or its nearest existing ancestor) is on the file system mounted at "/".
bool isOnSystemDrive(const std::filesystem::path& folder);

// Candidate old cache roots: HALCYTE_OLD_CACHE_ROOTS split at ";", else "HalcyteCache"
// at the root of every local data volume other than the system one.
std::vector<std::filesystem::path> oldCacheRoots();
bool hasCacheContent(const std::filesystem::path& folder);
// The candidate with cache content that was written most recently; empty when none.
std::filesystem::path newestOldCacheRoot();

// Another process of the product family runs for this user outside this process's own tree
// (its children, such as render jobs and the card thumbnail batch, do not count), or the
// process list cannot be read.
bool isAnotherInstanceRunning();
// The same rule over a given process list, for the process `self` of user `uid`.
bool anotherInstanceAmong(const std::vector<os_process::ProcessEntry>& processes, std::uint32_t self, std::uint32_t uid);

}  // namespace storage
