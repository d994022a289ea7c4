/*
 * Shows where the caches live and what they take, deletes them on request, and stores the folder
 * and the size cap. The dialog's own fields hold a newly picked folder until saveStorageSettings
 * checks and writes it; functions that need the location in use ask storage::resolveCacheRoot
 * again. Usage adds the cache folder to the Live Link folders that the session registry names,
 * leaving out those already inside the cache. Clearing runs from storagePageCommand through
 * clearCache, which stops when another instance runs, to clearCacheFolders, and the usage is then
 * measured afresh.
 */
#include "ui/render/storage_page.h"

#include "app/process/log_stream.h"
#include "storage/texture_cache_folder.h"
#include "platform/os/ascii_text.h"
#include "platform/wl/dialog.h"
#include "platform/wl/file_dialog.h"
#include "storage/cache_cap.h"
#include "storage/cache_root.h"
#include "storage/folder_removal.h"
#include "storage/process_temp_folder.h"
#include "storage/storage_settings.h"
#include "storage/unsaved_render.h"
#include "storage/user_folders.h"
#include "ui/themed_dialog/themed_form.h"
#include "ui/themed_dialog/themed_message_box.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace storage_page {
namespace fs = std::filesystem;
namespace {

// Limits of the size cap in GB, both included.
constexpr std::uint32_t kMinCapGB = 2, kMaxCapGB = 100000;
// In bytes: old data of this size or less is left out of the usage line.
constexpr std::uint64_t kOldDataShown = 1048576;

std::string itemText(wl::WindowHandle dialog, int id) { return wl::getDlgItemText(dialog, id); }

// Takes off spaces only; tabs and leading spaces stay.
std::string trimmedRight(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Removes `path`, answering what went: the size before less what is still there.
std::uint64_t removeMeasured(const fs::path& path) {
    std::error_code error;
    // Asks for the status of the link itself, so a symbolic link to a folder is not treated as a
    // folder to measure.
    const bool folder = fs::is_directory(fs::symlink_status(path, error));
    const std::uint64_t before = folder ? storage::measureFolderBytes(path) : [&] {
        const std::uintmax_t size = fs::file_size(path, error);
        return error ? std::uint64_t{0} : static_cast<std::uint64_t>(size);
    }();
    if (storage::removeFolderIfUnused(path) || !fs::exists(fs::symlink_status(path, error))) return before;
    const std::uint64_t left = folder ? storage::measureFolderBytes(path) : 0;
    // A folder can go in part: 300 bytes before and 100 left gives 200. The test keeps the
    // unsigned difference from wrapping when files were added meanwhile.
    return before > left ? before - left : 0;
}

// The path `keep` is `entry` or lies inside it.
bool leadsTo(const fs::path& entry, const fs::path& keep) {
    // Without an open scene the path to keep is empty, and it must then hold back no entry.
    if (keep.empty()) return false;
    // Compares text only, without reading the disk. The slash makes it match whole names: /c/a
    // leads to /c/a/b, but not to /c/ab.
    const std::string e = entry.lexically_normal().string(), k = keep.lexically_normal().string();
    return k == e || startsWith(k, e.back() == '/' ? e : e + "/");
}

bool leadsToAny(const fs::path& entry, const std::vector<fs::path>& keep) {
    return std::any_of(keep.begin(), keep.end(), [&](const fs::path& k) { return leadsTo(entry, k); });
}

}  // namespace

void buildStoragePage(ThemedForm& form) {
    form.addSection("Storage")
        .addInfoRow(kFolder, "Cache folder", "")
        .addLabelTwoButtonsRow(kChange, "Change...", kOpenFolder, "Open folder", kFolderNote)
        .addInfoRow(kUsed, "Space used", "")
        .addEditRow(kCap, "Size cap", wl::ES_NUMBER, "GB")
        .addButtonRow(kClear, "Clear cache", kStatus)
        // Seven lines: with the default folder's closing sentence the text runs past six here.
        .addNote(kUsageNote, "", 7);
}

void refreshStoragePage(wl::WindowHandle dialog) {
    const storage::CacheLocation location = storage::resolveCacheRoot();
    wl::setDlgItemText(dialog, kFolder, location.folder.string());
    // The cap is held in bytes; the shift by 30 gives whole GB, so 21474836480 shows as 20.
    wl::setDlgItemInt(dialog, kCap, static_cast<unsigned>(location.capBytes >> 30), false);
    refreshStorageUsage(dialog);
}

// Switches unit at 1 GiB: 524288000 bytes read "500 MB" and 1610612736 read "1.5 GB". Rounding
// lets a size just below the limit read "1024 MB".
std::string formatStorageSize(std::uint64_t bytes) {
    char text[64];
    if (bytes < storage::kGiB) std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / 1048576.0);
    else std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / static_cast<double>(storage::kGiB));
    return text;
}

// Scans for the first "folder" key instead of parsing the whole JSON text, then takes the first
// quoted string after the next colon. Text that ends before the closing quote gives an empty
// result, so a file cut off inside the value names no folder.
std::string readSessionFolderValue(std::string_view text) {
    // The key with its quotes is already 8 characters long.
    if (text.size() < 8) return {};
    const std::size_t word = text.find("\"folder\"");
    if (word == std::string_view::npos) return {};
    const std::size_t colon = text.find(':', word);
    if (colon == std::string_view::npos) return {};
    std::size_t at = text.find('"', colon);
    if (at == std::string_view::npos) return {};
    std::string out;
    for (++at; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '"') return out;
        if (c != '\\' || at + 1 >= text.size()) {
            out += c;
            continue;
        }
        const char next = text[++at];
        if (next == 'n') {
            out += '\n';
        } else if (next == 't') {
            out += '\t';
        } else if (next == 'u' && at + 4 < text.size()) {
            unsigned unit = 0;
            const char* first = text.data() + at + 1;
            if (std::from_chars(first, first + 4, unit, 16).ptr != first + 4) unit = 0;
            // Moves to the last of the four digits; the loop's own step then passes it.
            at += 4;
            // The code unit as UTF-8.
            if (unit < 0x80) {
                out += static_cast<char>(unit);
            } else if (unit < 0x800) {
                // Two bytes: the unit 00e9 gives 0xC3 and then 0xA9.
                out += static_cast<char>(0xC0 | (unit >> 6));
                out += static_cast<char>(0x80 | (unit & 0x3F));
            } else {
                out += static_cast<char>(0xE0 | (unit >> 12));
                out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (unit & 0x3F));
            }
        } else {
            // The character after the backslash stands for itself, as with an escaped quote,
            // backslash or slash.
            out += next;
        }
    }
    return {};
}

std::vector<fs::path> listSessionFolders(const fs::path& cacheFolder) {
    std::vector<fs::path> out;
    const fs::path store = contentStoreFolder(cacheFolder);
    if (store.empty()) return out;
    std::error_code error;
    // A missing sessions folder sets the error, so the loop does not run and the list stays empty.
    for (fs::directory_iterator it(store / "sessions", error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() != ".json") continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that cannot be read gives empty text and so adds no folder.
        if (std::string folder = readSessionFolderValue(text); !folder.empty()) out.emplace_back(folder);
    }
    return out;
}

// Walks the tree with its own stack instead of recursion. `seen` belongs to the caller and carries
// over between calls, so a file hard-linked into two folders adds its size only where it is met
// first. A folder that cannot be listed ends just its own loop; the rest of the stack is still
// measured.
std::uint64_t measureLiveLinkFolderBytes(const fs::path& folder, std::set<std::pair<std::uint64_t, std::uint64_t>>& seen) {
    std::uint64_t bytes = 0;
    std::vector<fs::path> stack{folder};
    while (!stack.empty()) {
        const fs::path current = std::move(stack.back());
        stack.pop_back();
        std::error_code error;
        for (fs::directory_iterator it(current, error), end; !error && it != end; it.increment(error)) {
            struct stat st {};
            // lstat looks at the link itself, so links are skipped: their targets are not counted,
            // and a link back to a parent cannot make the walk endless.
            if (::lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
            if (S_ISDIR(st.st_mode)) {
                stack.push_back(it->path());
            } else if (S_ISREG(st.st_mode) && seen.insert({st.st_dev, st.st_ino}).second) {
                bytes += static_cast<std::uint64_t>(st.st_size);
            }
        }
    }
    return bytes;
}

StorageUsage measureStorageUsage(const fs::path& cacheFolder) {
    StorageUsage usage;
    usage.cacheBytes = storage::measureFolderBytes(cacheFolder);
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    for (const fs::path& folder : listSessionFolders(cacheFolder)) {
        if (leadsTo(cacheFolder, folder)) continue;  // counted with the cache
        std::error_code error;
        // A folder that the registry names but that holds no session file is neither measured nor
        // counted as a session.
        if (!fs::is_regular_file(folder / "k4-session.json", error)) continue;
        usage.liveLinkBytes += measureLiveLinkFolderBytes(folder, seen);
        ++usage.sessionCount;
    }
    return usage;
}

std::uint64_t measureOldDataBytes() {
    std::uint64_t bytes = 0;
    for (const storage::CacheClearEntry& entry : storage::cacheFoldersToClear()) {
        std::error_code error;
        if (fs::is_directory(entry.folder, error)) bytes += storage::measureFolderBytes(entry.folder);
    }
    return bytes;
}

void refreshStorageUsage(wl::WindowHandle dialog) {
    const storage::CacheLocation location = storage::resolveCacheRoot();
    const StorageUsage usage = measureStorageUsage(location.folder);
    // Old data stays outside the total that is set against the cap; it gets its own remark after
    // it, as in "1.5 GB of 20 GB  (+ 300 MB old data on ...)".
    const std::uint64_t old = measureOldDataBytes();
    std::string used = formatStorageSize(usage.cacheBytes + usage.liveLinkBytes) + " of " +
                       std::to_string(location.capBytes >> 30) + " GB";
    if (old > kOldDataShown)
        used += "  (+ " + formatStorageSize(old) + " old data on " + storage::systemDriveRoot() + ")";
    wl::setDlgItemText(dialog, kUsed, used);
    log_stream::Line("STORAGE USAGE")
        .field("cache_mb", usage.cacheBytes >> 20)
        .field("live_link_mb", usage.liveLinkBytes >> 20)
        .field("sessions", usage.sessionCount)
        .field("cap_gb", location.capBytes >> 30)
        .write();
    std::string note = "Space used = this folder (shaders, textures, HDRI, shared Live Link data) " +
                       formatStorageSize(usage.cacheBytes) + " + Live Link data next to your files (<name>_Halcyte folders) " +
                       formatStorageSize(usage.liveLinkBytes) +
                       ". The Size cap covers both; the least recently used Live Link data goes first. A scene's Live "
                       "Link data (often 5-10 GB) sits next to its 3ds Max / Blender file, so in a Dropbox / OneDrive / "
                       "Google Drive folder it is synced too. Files on a network drive (NAS) keep it in this folder "
                       "instead.";
    // Only a default location on the system drive gets this sentence; a folder the user chose does
    // not, wherever it is.
    if (!location.chosen && location.onSystemDrive)
        note += " Default: drive " + storage::systemDriveRoot() +
                ", next to Halcyte. Change... moves it to another drive (used from the next start).";
    wl::setDlgItemText(dialog, kUsageNote, note);
}

ClearResult clearCache(const fs::path& keep) {
    // Another instance may have cache files in use, so the check comes before the first deletion.
    if (storage::isAnotherInstanceRunning()) return ClearResult{0, true};
    return clearCacheFolders(keep);
}

// Works in three steps: stale temp folders, the known subfolders of the cache folder, then the old
// data folders. Each adds what it removed to `freed`. A cache folder without the marker skips only
// the middle step.
ClearResult clearCacheFolders(const fs::path& keep) {
    ClearResult result;
    // The open scene's folder, and a host render the studio still offers to save.
    const std::vector<fs::path> kept = {keep, storage::unsavedHostRenderPath()};
    const storage::CacheLocation location = storage::resolveCacheRoot();
    try {
        result.freed += storage::sweepStaleTempFolders(location.folder / "temp");
    } catch (const fs::filesystem_error&) {
        // What the sweep freed before the listing failed is gone all the same.
    }
    // The cache folder can be one the user picked, with other things in it. So it needs the
    // marker, and even then only entries whose names are in `known` are removed.
    if (location.isMarkedCacheFolder()) {
        const std::vector<std::string>& known = storage::cacheSubfolderNames();
        std::error_code error;
        for (fs::directory_iterator it(location.folder, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            // The sweep above has dealt with temp; removing the folder whole would also take the
            // temp folders that are not stale.
            if (ascii_text::equalsIgnoringCase(name, "temp")) continue;
            if (std::none_of(known.begin(), known.end(),
                             [&](const std::string& k) { return ascii_text::equalsIgnoringCase(k, name); }))
                continue;
            // An entry with no kept path in it goes whole. Otherwise its children are judged one
            // by one: with /c/s/a/r kept, /c/s/b goes, while /c/s/a stays with everything in it.
            if (!leadsToAny(it->path(), kept)) {
                result.freed += removeMeasured(it->path());
                continue;
            }
            // A separate error code, so a failed listing here does not end the outer loop.
            std::error_code inner;
            for (fs::directory_iterator child(it->path(), inner), last; !inner && child != last; child.increment(inner))
                if (!leadsToAny(child->path(), kept)) result.freed += removeMeasured(child->path());
        }
    } else {
        log_stream::writeLine("STORAGE CLEAR skipped groups: not a Halcyte cache folder \"" +
                              log_stream::escapeValue(location.folder.string()) + "\"");
    }
    for (const storage::CacheClearEntry& entry : storage::cacheFoldersToClear()) {
        std::error_code error;
        if (fs::is_directory(entry.folder, error)) result.freed += removeMeasured(entry.folder);
    }
    return result;
}

// The answer says whether the id belongs to the page, not whether anything was done: a cancelled
// folder dialog or a refused question still gives true.
bool storagePageCommand(wl::WindowHandle dialog, int id, const StoragePageCalls& calls) {
    if (id == kChange) {
        wl::OpenFileName pick;
        pick.owner = dialog;
        pick.title = "Halcyte cache folder";
        pick.pickFolder = true;
        std::error_code error;
        if (const std::string start = itemText(dialog, kFolder); !start.empty() && fs::is_directory(start, error))
            pick.initialDir = start;
        if (wl::getOpenFileName(pick) && !pick.file.empty()) {
            // Only the dialog's text changes here; saveStorageSettings reads it back and writes
            // the setting.
            wl::setDlgItemText(dialog, kFolder, pick.file);
            wl::setDlgItemText(dialog, kFolderNote, "OK saves it; used from the next start.");
        }
        return true;
    }
    if (id == kOpenFolder) {
        const std::string folder = itemText(dialog, kFolder);
        if (!folder.empty()) {
            std::error_code error;
            // The row may show a folder that was picked but not yet saved, so it may have to be
            // created before it can be opened.
            fs::create_directories(folder, error);
            if (calls.openFolder) calls.openFolder(folder);
        }
        return true;
    }
    if (id != kClear) return false;
    const int answer = themedMessageBox(dialog,
                                        "Delete Halcyte's caches (shaders compile again, unsaved Live Link sessions and "
                                        "opened .halcyte copies are prepared again, old data on the system drive goes)? "
                                        "The scene that is open now, saved files and <name>_Halcyte folders are kept.",
                                        "Clear cache", wl::MB_YESNO | wl::MB_ICONQUESTION);
    if (answer != static_cast<int>(wl::IDYES)) return true;
    const ClearResult cleared = clearCache(calls.openSceneFolder ? calls.openSceneFolder() : fs::path());
    wl::setDlgItemText(dialog, kStatus,
                       cleared.busy ? "Close the other Halcyte windows first." : "Freed " + formatStorageSize(cleared.freed) + ".");
    log_stream::Line("STORAGE CLEAR").field("busy", cleared.busy ? 1 : 0).field("freed_mb", cleared.freed >> 20).write();
    refreshStorageUsage(dialog);
    return true;
}

// Checks first and writes last: a bad cap or a folder that cannot be created returns false with
// the stored settings as they were. With folder and cap unchanged, nothing is written and the
// result is still true.
bool saveStorageSettings(wl::WindowHandle dialog, const StoragePageCalls& calls) {
    std::string text = itemText(dialog, kFolder);
    bool number = false;
    const unsigned cap = wl::getDlgItemInt(dialog, kCap, &number, false);
    if (!number || cap < kMinCapGB || cap > kMaxCapGB) {
        wl::messageBeep(wl::MB_ICONINFORMATION);
        wl::setDlgItemText(dialog, kStatus, "Size cap: 2 to 100000 GB.");
        return false;
    }
    const storage::CacheLocation location = storage::resolveCacheRoot();
    text = trimmedRight(text);
    const std::string current = location.folder.string();
    if (!text.empty() && text != current) {
        // Normalizing comes before the comparison below, so another spelling of the current folder
        // can turn out to be the same one.
        text = storage::normalizeCacheFolder(text, false).folder;
        wl::setDlgItemText(dialog, kFolder, text);
    }
    const bool same = text == current;
    if (!text.empty() && !same) {
        std::error_code error;
        fs::create_directories(text, error);
        // Looks at the result and not at the error code: a folder that already exists passes, a
        // plain file of that name does not.
        if (!fs::is_directory(text, error)) {
            wl::messageBeep(wl::MB_ICONINFORMATION);
            wl::setDlgItemText(dialog, kStatus, "The cache folder cannot be created.");
            return false;
        }
    }
    if (!same || cap != (location.capBytes >> 30)) {
        // Changing only the cap must not turn the default folder into a chosen one, so a folder
        // that was not chosen is stored as empty text.
        const std::string stored = same && !location.chosen ? std::string() : text;
        // The default cap is stored as 0 instead of its number.
        storage::writeStorageSettings(stored, cap == storage::kDefaultCacheCapGB ? 0 : cap);
        log_stream::writeLine("STORAGE SAVED folder=\"" + log_stream::escapeValue(stored) + "\" cap_gb=" + std::to_string(cap));
        // A cap changed on its own is saved without this message.
        if (!same && calls.setStatusMessage)
            calls.setStatusMessage("Cache folder saved. Halcyte uses it from the next start (the old folder can be deleted).");
    }
    return true;
}

}  // namespace storage_page
