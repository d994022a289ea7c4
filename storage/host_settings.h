#pragma once
// The host document behind a scene (its bindings.json and prepare-version.json), its
// identity key, and the per-user index host-settings.json of the settings and scene
// files saved for each host document, newest first.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace storage {

using IndexJson = nlohmann::ordered_json;

constexpr std::uint64_t kBindingsFileCap = 64ull << 20;
constexpr std::uint64_t kPrepareVersionCap = 1ull << 20;
constexpr std::uint64_t kHostSettingsIndexCap = 8ull << 20;
constexpr size_t kHostEntriesKept = 200;
constexpr size_t kFilesKeptPerHost = 8;

struct HostBindings {
    std::string host;          // "host"
    std::string hostDocument;  // "host_document"
    std::string hostScene;     // "host_scene"
    std::string sceneKey;      // "scene_key"

    bool operator==(const HostBindings&) const = default;
};

struct HostSettingsMatch {
    std::string file;
    std::string savedUtc;
    std::string kind;
    bool found = false;
};

// The scene folder's bindings.json; the empty record for any problem.
HostBindings readHostBindings(const std::filesystem::path& sceneFolder);
// The text of the scene folder's prepare-version.json when it is a JSON object, else empty.
std::string readPrepareVersion(const std::filesystem::path& sceneFolder);
// host | absolute normal document with backslashes | scene, lower-cased except the
// scene; empty for an unsaved or unnamed host document.
std::string documentKey(const HostBindings& bindings);
// host-settings.json in the roaming settings folder; empty without one.
std::filesystem::path hostSettingsIndexPath();
// The index, or a fresh one when it is missing, unreadable or not an index.
IndexJson loadHostSettingsIndex();
// The newest recorded file of the bindings' document that still exists.
HostSettingsMatch findHostSettingsFile(const HostBindings& bindings);
// Records a file just saved for the bindings' document ("settings" or "scene"). An
// index that exists but cannot be read now is left alone (this throws); one that is
// not an index is kept as host-settings.json.bak before a fresh one replaces it.
void recordHostSettingsFile(const HostBindings& bindings, const std::filesystem::path& savedFile, const std::string& kind);
// HALCYTE_FILE_CACHE when set and not empty, else "files" in the process temp folder.
std::filesystem::path fileCacheFolder();
// The member's text when it exists and is a string, else empty.
std::string jsonStringOrEmpty(const nlohmann::json& object, std::string_view member);
std::string jsonStringOrEmpty(const IndexJson& object, std::string_view member);

}  // namespace storage
