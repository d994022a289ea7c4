#pragma once
// The Storage rows of the Preferences dialog: where the caches live, how much space they and
// the Live Link data next to the user's scenes take, the size cap, moving the cache folder
// (from the next start) and clearing the caches. The folder and the cap are stored in
// storage.ini. UI thread; measuring and clearing run while the dialog waits.

#include "platform/wl/window.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ThemedForm;

namespace storage_page {

enum : std::uint16_t {
    kFolder = 5800, kChange = 5801, kUsed = 5802, kCap = 5803, kClear = 5804, kStatus = 5805, kUsageNote = 5806,
    kOpenFolder = 5807, kFolderNote = 5808
};

// What the page needs of the studio.
struct StoragePageCalls {
    std::function<void(const std::string&)> setStatusMessage;
    std::function<bool(const std::string&)> openFolder;  // the desktop's "open"
    std::function<std::filesystem::path()> openSceneFolder;  // empty without an open scene
};

void buildStoragePage(ThemedForm& form);
// Fills the folder, the cap and the usage when the dialog opens.
void refreshStoragePage(wl::WindowHandle dialog);
// Change..., Open folder and Clear cache: true when the id was one of them.
bool storagePageCommand(wl::WindowHandle dialog, int id, const StoragePageCalls& calls);
// OK: checks and stores the folder and the cap; false keeps the dialog open (the reason in 5805).
bool saveStorageSettings(wl::WindowHandle dialog, const StoragePageCalls& calls);
void refreshStorageUsage(wl::WindowHandle dialog);

// Below 1 GiB "%.0f MB", else "%.1f GB".
std::string formatStorageSize(std::uint64_t bytes);

struct StorageUsage {
    std::uint64_t cacheBytes = 0, liveLinkBytes = 0, sessionCount = 0;
};
StorageUsage measureStorageUsage(const std::filesystem::path& cacheFolder);
// The bytes of the program's old data folders outside the cache.
std::uint64_t measureOldDataBytes();
// The scene folders the session registry of the content store names.
std::vector<std::filesystem::path> listSessionFolders(const std::filesystem::path& cacheFolder);
// The "folder" value of a session registry file's text; empty when there is none.
std::string readSessionFolderValue(std::string_view text);
// The bytes of a Live Link folder's files, each file (by device and inode) counted once.
std::uint64_t measureLiveLinkFolderBytes(const std::filesystem::path& folder,
                                         std::set<std::pair<std::uint64_t, std::uint64_t>>& seen);

struct ClearResult {
    std::uint64_t freed = 0;
    bool busy = false;  // another process of the program runs: nothing was touched
};
// Deletes the caches, keeping `keep` (the open scene's folder), the unsaved host render
// (storage::unsavedHostRenderPath) and what leads to them.
ClearResult clearCache(const std::filesystem::path& keep);
// The clearing itself, without asking whether another studio runs.
ClearResult clearCacheFolders(const std::filesystem::path& keep);

}  // namespace storage_page
