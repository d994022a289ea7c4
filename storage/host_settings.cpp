/*
 * Reads the small JSON files beside a scene and keeps a per-user index that links a host document
 * to the files saved for it. documentKey turns bindings into the key under which
 * recordHostSettingsFile stores and findHostSettingsFile searches; an empty key makes both do
 * nothing. The index order carries meaning: the latest host and its latest file stand first, and
 * the caps cut from the end. Reading for a lookup treats a bad index as empty, while recording
 * first asks why it is bad, because it is about to replace it.
 */
#include "storage/host_settings.h"
#include "platform/os/ascii_text.h"

#include "app/process/switches.h"
#include "storage/package_verification.h"
#include "storage/path_text.h"
#include "storage/pending_output.h"
#include "storage/process_temp_folder.h"
#include "storage/safe_replace.h"
#include "storage/user_folders.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace storage {
namespace fs = std::filesystem;
namespace {

// Missing and Unusable both lead to a fresh index, the latter after a backup. Unreadable means the
// content may be fine, so recording must not replace it.
enum class IndexState { Missing, Valid, Unusable, Unreadable };

// `json` is filled only for Valid; `error` holds an errno value for Unreadable and serves the
// message of recordHostSettingsFile.
struct LoadedIndex {
    IndexState state = IndexState::Missing;
    IndexJson json;
    int error = 0;
};

IndexJson freshIndex() {
    IndexJson index;
    index["format"] = "HalcyteHostSettings";
    index["version"] = 1;
    index["hosts"] = IndexJson::array();
    return index;
}

// Tells a missing index from one that cannot be read now and from one that is not an index.
LoadedIndex readIndex(const fs::path& path) {
    LoadedIndex loaded;
    if (path.empty()) return loaded;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // ENOTDIR means a parent in the path is not a folder, so no index can exist there; it
        // counts as missing like ENOENT.
        loaded.state = errno == ENOENT || errno == ENOTDIR ? IndexState::Missing : IndexState::Unreadable;
        loaded.error = errno;
        return loaded;
    }
    // Something other than a regular file is reported as Unreadable, so recording stops instead of
    // replacing it. EISDIR only supplies the text of the message.
    if (!S_ISREG(st.st_mode)) {
        loaded.state = IndexState::Unreadable;
        loaded.error = EISDIR;
        return loaded;
    }
    // An oversized file is judged by its size alone, before memory is reserved for it.
    if (static_cast<std::uint64_t>(st.st_size) > kHostSettingsIndexCap) {
        loaded.state = IndexState::Unusable;
        return loaded;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        loaded.state = IndexState::Unreadable;
        loaded.error = errno;
        return loaded;
    }
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            loaded.state = IndexState::Unreadable;
            loaded.error = errno;
            ::close(fd);
            return loaded;
        }
        // The file became shorter after stat; the resize below drops the unused zero bytes so that
        // they do not reach the parser.
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    // With exceptions turned off, broken JSON gives a discarded value, which fails the is_object
    // test and ends as Unusable.
    IndexJson json = IndexJson::parse(bytes, nullptr, false);
    // Later code indexes "hosts" without checking, so Valid must guarantee that it is an array.
    // The elements are not checked here; each reader tests them itself.
    if (json.is_object() && jsonStringOrEmpty(json, "format") == "HalcyteHostSettings" && json.contains("hosts") &&
        json["hosts"].is_array()) {
        loaded.state = IndexState::Valid;
        loaded.json = std::move(json);
    } else {
        loaded.state = IndexState::Unusable;
    }
    return loaded;
}

// The text goes to the temporary path, which must already exist because open has no O_CREAT.
// commit is reached only when each write and the close succeeded.
void writeIndex(const fs::path& path, const std::string& text) {
    PendingOutput out(path, true);
    int fd = ::open(out.temporaryPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("Cannot write the host settings index");
    size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    // close can report a write error that was delayed until now, so its result counts as much as
    // that of write.
    if (::close(fd) != 0) ok = false;
    if (!ok) throw std::runtime_error("Cannot write the host settings index");
    out.commit();
}


// One body serves both JSON types, the sorted and the ordered one. A member of the wrong type
// reads as empty instead of throwing.
template <typename Json>
std::string memberText(const Json& object, std::string_view member) {
    if (!object.is_object()) return {};
    auto it = object.find(member);
    if (it == object.end() || !it->is_string()) return {};
    return it->template get<std::string>();
}

}  // namespace

std::string jsonStringOrEmpty(const nlohmann::json& object, std::string_view member) { return memberText(object, member); }
std::string jsonStringOrEmpty(const IndexJson& object, std::string_view member) { return memberText(object, member); }

HostBindings readHostBindings(const fs::path& sceneFolder) {
    const std::string bytes = readFileCapped(sceneFolder / "bindings.json", kBindingsFileCap);
    if (bytes.empty()) return {};
    nlohmann::json json = nlohmann::json::parse(bytes, nullptr, false);
    if (!json.is_object() || jsonStringOrEmpty(json, "format") != "PentraxHostBindings") return {};
    // The values are matched to the HostBindings fields by position, so this order must follow the
    // struct.
    return {jsonStringOrEmpty(json, "host"), jsonStringOrEmpty(json, "host_document"), jsonStringOrEmpty(json, "host_scene"),
            jsonStringOrEmpty(json, "scene_key")};
}

std::string readPrepareVersion(const fs::path& sceneFolder) {
    std::string bytes = readFileCapped(sceneFolder / "prepare-version.json", kPrepareVersionCap);
    // The JSON is parsed only as a check; the caller gets the original text, byte for byte.
    if (bytes.empty() || !nlohmann::json::parse(bytes, nullptr, false).is_object()) return {};
    return bytes;
}

// Host "Host", a document normalized to "C:\Work\A.doc" and scene "Main" give
// "host|c:\work\a.doc|Main". sceneKey takes no part. Changing this form would orphan the entries
// already in users' indexes, since keys are compared as whole strings.
std::string documentKey(const HostBindings& bindings) {
    const std::string& document = bindings.hostDocument;
    if (document.empty() || document == "unsaved" || document.rfind("unsaved:", 0) == 0) return {};
    return ascii_text::toLower(bindings.host) + "|" + ascii_text::toLower(absoluteNormalPathText(document, '\\')) + "|" + bindings.hostScene;
}

fs::path hostSettingsIndexPath() {
    const fs::path folder = roamingDataFolder();
    return folder.empty() ? fs::path() : folder / "host-settings.json";
}

// The reason for a failure is lost here, so the result suits lookups; code that writes the index
// back needs readIndex and its state.
IndexJson loadHostSettingsIndex() {
    LoadedIndex loaded = readIndex(hostSettingsIndexPath());
    return loaded.state == IndexState::Valid ? std::move(loaded.json) : freshIndex();
}

HostSettingsMatch findHostSettingsFile(const HostBindings& bindings) {
    const std::string key = documentKey(bindings);
    if (key.empty() || hostSettingsIndexPath().empty()) return {};
    const IndexJson index = loadHostSettingsIndex();
    for (const IndexJson& host : index["hosts"]) {
        if (!host.is_object() || jsonStringOrEmpty(host, "key") != key) continue;
        auto files = host.find("files");
        if (files == host.end() || !files->is_array()) continue;
        for (const IndexJson& entry : *files) {
            if (!entry.is_object()) continue;
            HostSettingsMatch match{jsonStringOrEmpty(entry, "file"), jsonStringOrEmpty(entry, "savedUtc"),
                                    jsonStringOrEmpty(entry, "kind"), true};
            std::error_code ec;
            // Deleted or moved files are passed over: if the first entry is gone and the second
            // exists, the second is returned. The index itself is not changed.
            if (!match.file.empty() && fs::is_regular_file(match.file, ec)) return match;
        }
    }
    return {};
}

// Rebuilds the host list with this document in front, then writes the whole index. Problems with
// the old index are settled before anything is built, and a failure is thrown to the caller.
void recordHostSettingsFile(const HostBindings& bindings, const fs::path& savedFile, const std::string& kind) {
    const std::string key = documentKey(bindings);
    const fs::path indexPath = hostSettingsIndexPath();
    if (key.empty() || indexPath.empty()) return;

    LoadedIndex loaded = readIndex(indexPath);
    if (loaded.state == IndexState::Unreadable) {
        // A passing failure must never cost the user the whole index.
        throw std::runtime_error("Cannot read the host settings index (" + std::string(std::strerror(loaded.error)) +
                                 "); it was left as it was");
    }
    if (loaded.state == IndexState::Unusable) {
        std::error_code ec;
        // The copy must succeed before the fresh index takes the file's place; an older backup is
        // overwritten.
        fs::copy_file(indexPath, backupPath(indexPath), fs::copy_options::overwrite_existing, ec);
        if (ec) throw std::runtime_error("Cannot keep a backup of the damaged host settings index");
    }
    IndexJson index = loaded.state == IndexState::Valid ? std::move(loaded.json) : freshIndex();

    const std::string saved = absoluteNormalPath(savedFile).string();
    IndexJson newFiles = IndexJson::array();
    // The new file takes the first place, which is what lets findHostSettingsFile return the
    // newest one without comparing timestamps.
    newFiles.push_back(IndexJson{{"file", saved}, {"savedUtc", utcTimestamp()}, {"kind", kind}});
    // Entries of other documents keep their relative order. Elements that are not objects are
    // dropped on the way.
    std::vector<IndexJson> others;
    for (IndexJson& host : index["hosts"]) {
        if (!host.is_object()) continue;
        if (jsonStringOrEmpty(host, "key") != key) {
            others.push_back(std::move(host));
            continue;
        }
        auto files = host.find("files");
        if (files == host.end() || !files->is_array()) continue;
        for (IndexJson& entry : *files) {
            // The new file counts towards the cap of 8, so at most 7 older ones follow. An older
            // entry for the same path is skipped, so saving again moves it to the front instead of
            // listing it twice.
            if (newFiles.size() >= kFilesKeptPerHost) break;
            if (entry.is_object() && !ascii_text::equalsIgnoringCase(jsonStringOrEmpty(entry, "file"), saved)) {
                newFiles.push_back(std::move(entry));
            }
        }
    }
    IndexJson entry;
    entry["key"] = key;
    entry["host"] = bindings.host;
    entry["document"] = bindings.hostDocument;
    if (!bindings.hostScene.empty()) entry["scene"] = bindings.hostScene;
    entry["files"] = std::move(newFiles);
    IndexJson hosts = IndexJson::array();
    hosts.push_back(std::move(entry));
    for (IndexJson& other : others) {
        // This document plus at most 199 others remain. As each save moves its document to the
        // front, the ones cut off are those saved longest ago.
        if (hosts.size() >= kHostEntriesKept) break;
        hosts.push_back(std::move(other));
    }
    // Only "hosts" is replaced; other members of a valid index, such as "version", are written
    // back unchanged.
    index["hosts"] = std::move(hosts);

    std::error_code ec;
    // The result is not checked here: without the folder, writeIndex cannot open its file and
    // throws.
    fs::create_directories(indexPath.parent_path(), ec);
    writeIndex(indexPath, index.dump());
}

fs::path fileCacheFolder() {
    std::optional<std::string> value = switches::text("HALCYTE_FILE_CACHE");
    // A variable that is set but empty counts as not set. The process temp folder is asked for
    // only when no path was given.
    if (value && !value->empty()) return fs::path(*value);
    return createProcessTempFolder() / "files";
}

}  // namespace storage
