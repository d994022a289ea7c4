/*
 * Trims a cache root to its size cap, and lists the folders outside that root which a clearing
 * removes. The cap first makes sure that the folder is recognised as a cache, then measures it,
 * gathers the entries of the capped subfolders with their write times, and deletes from the oldest
 * on until the total fits. The list only names folders; building it deletes nothing.
 */
#include "storage/cache_cap.h"
#include "platform/os/ascii_text.h"

#include "app/process/log_stream.h"
#include "storage/data_locations.h"
#include "storage/folder_removal.h"
#include "storage/session_marker.h"
#include "storage/user_folders.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace storage {
namespace {

struct Candidate {
    fs::path path;
    fs::file_time_type time;
};

// An entry whose time cannot be read gets the smallest time, so it sorts first and is among the
// first to go.
fs::file_time_type candidateTime(const fs::path& p) {
    std::error_code ec;
    fs::file_time_type t = fs::last_write_time(p, ec);
    return ec ? fs::file_time_type::min() : t;
}

// The entries directly inside `folder`; a folder that cannot be opened gives none,
// an error while listing one ends the cap with that error.
std::vector<fs::path> listEntries(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return entries;
    for (fs::directory_iterator end; it != end; ++it) entries.push_back(it->path());
    return entries;
}

}  // namespace

std::uint64_t enforceCacheCap(const CacheLocation& location) {
    const fs::path& root = location.folder;
    if (root.empty() || !(isNamedCacheFolder(root) || isDefaultCacheFolder(root) || hasCacheMarker(root))) {
        log_stream::Line("DATA CAP skipped: not a Halcyte cache folder (no HalcyteCache name, no ")
            .raw(kCacheMarkerName)
            .raw(") \"" + log_stream::escapeValue(root.string()) + "\"")
            .write();
        return 0;
    }
    const fs::path temp = root / "temp";
    const std::uint64_t total = measureFolderBytes(root, temp) + measureFolderBytes(temp);
    if (location.capBytes >= total) return 0;

    // Gather the candidates; a session container (a folder under "sessions" without a
    // session file of its own) contributes its entries instead of itself.
    std::vector<Candidate> candidates;
    const auto& names = cacheSubfolderNames();
    // The position in the name list decides what may be deleted: the first eleven names are
    // capped, while "content" and "unsaved-renders" behind them are not. "temp" is not in the
    // list, so it adds to the total but is no candidate.
    for (size_t i = 0; i < kCappedSubfolderCount && i < names.size(); ++i) {
        const bool sessions = names[i] == "sessions";
        for (const fs::path& entry : listEntries(root / names[i])) {
            std::error_code ec;
            if (sessions && fs::is_directory(entry, ec) && !fs::exists(entry / kSessionFileName, ec)) {
                for (const fs::path& inner : listEntries(entry)) candidates.push_back({inner, candidateTime(inner)});
            } else {
                candidates.push_back({entry, candidateTime(entry)});
            }
        }
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.time < b.time; });

    std::uint64_t remaining = total, freed = 0;
    for (const Candidate& c : candidates) {
        // Tested before each removal, so deleting stops as soon as the rest fits. With a cap of
        // 50, a total of 58 and oldest entries of 5, 4 and 7, the rest falls to 53 and then 49,
        // and the third entry stays.
        if (location.capBytes >= remaining) break;
        if (isSessionInUse(c.path)) continue;
        std::uint64_t bytes = removeCounting(c.path);
        // An entry may have grown since the total was measured; min keeps the unsigned rest from
        // wrapping below zero.
        remaining -= std::min(bytes, remaining);
        freed += bytes;
    }
    return freed;
}

std::vector<CacheClearEntry> cacheFoldersToClear() {
    std::vector<CacheClearEntry> entries;
    const fs::path local = localDataFolder();
    if (!local.empty()) {
        // The flag separates folders that the sweep may empty at every start from those, such as
        // "sessions" and "exports", that go only when the user clears the cache.
        for (const char* name : {"files", "ShaderCache", "recovery", "card-thumbnails"}) entries.push_back({local / name, true});
        for (const char* name : {"sessions", "scenes", "bake-cache", "exports", "jobs"}) entries.push_back({local / name, false});
        const fs::path shared = local.parent_path();
        entries.push_back({shared / "Halcyte Player" / "cache", true});
        entries.push_back({shared / "K4 Pentrax" / "files", true});
        entries.push_back({shared / "K4 Pentrax" / "ShaderCache", true});
        entries.push_back({shared / "K4 Pentrax" / "sessions", false});
        entries.push_back({shared / "K4 Pentrax" / "scenes", false});
    }
    // The temp rows are left out when the temp root lies inside a process temp folder
    // (a child process whose temp root is its parent's private folder).
    const fs::path tempRoot = processTempRoot();
    // Both paths are upper-cased so that the prefix test ignores case. The search for the folder
    // name also catches a private temp folder that lies under some other root.
    const std::string tempText = ascii_text::toUpper(tempRoot.string());
    const std::string processTemps = ascii_text::toUpper((cacheRootPath() / "temp").string());
    const bool insideProcessTemp = tempText.compare(0, processTemps.size(), processTemps) == 0 ||
                                   tempText.find("HALCYTE-TEMP") != std::string::npos;
    if (!insideProcessTemp) {
        for (const char* name : {"card-thumbnails", "jobs", "environments", "backplates", "files", "scenes"})
            entries.push_back({tempRoot / "Halcyte" / name, true});
    }
    return entries;
}

}  // namespace storage
