#include "ui/documents/session_files.h"

#include "app/process/json_file.h"
#include "storage/cache_root.h"
#include "storage/host_settings.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

namespace documents {
namespace fs = std::filesystem;
namespace {

constexpr std::uintmax_t kJsonSizeLimit = 64ull * 1024 * 1024 - 1;
constexpr std::uintmax_t kSessionSizeLimit = 4ull * 1024 * 1024;

bool qualifies(const std::string& doc) {
    if (doc.empty()) return false;
    const fs::path path(doc);
    std::error_code error;
    return path.has_parent_path() && !path.stem().empty() && fs::is_directory(path.parent_path(), error);
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool insideRoot(const fs::path& norm, const fs::path& root) {
    if (root.empty()) return false;
    std::string prefix = fs::absolute(root).lexically_normal().string();
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    const std::string text = norm.string();
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string readJsonFileString(const fs::path& file, const std::string& member) {
    std::error_code error;
    if (file.empty() || !fs::is_regular_file(file, error)) return {};
    const nlohmann::json object = readJsonFile(file, kJsonSizeLimit);
    if (!object.is_object()) return {};
    const auto found = object.find(member);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string hostDocumentFromBindings(const fs::path& folder) {
    if (folder.empty()) return {};
    const fs::path candidates[] = {folder, folder.parent_path()};
    for (const fs::path& c : candidates) {
        if (c.empty()) continue;
        std::string doc = readJsonFileString(c / "bindings.json", "host_document");
        if (qualifies(doc)) return doc;
    }
    for (const fs::path& c : candidates) {
        if (c.empty()) continue;
        const std::string snapshot = readJsonFileString(c / "request.json", "snapshot");
        if (snapshot.empty()) continue;
        std::string doc = readJsonFileString(snapshot, "host_document");
        if (qualifies(doc)) return doc;
    }
    return {};
}

std::string readSessionFile(const fs::path& scenePath) {
    fs::path folder = scenePath.parent_path();
    std::error_code error;
    const std::string name = folder.filename().string();
    if (!fs::is_regular_file(folder / "k4-session.json", error) && (name == "preview" || name == "early"))
        folder = folder.parent_path();
    if (folder.empty()) return {};
    const fs::path file = folder / "k4-session.json";
    const fs::file_status status = fs::symlink_status(file, error);
    if (error || status.type() != fs::file_type::regular) return {};
    const std::uintmax_t size = fs::file_size(file, error);
    if (error || size > kSessionSizeLimit) return {};
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return {};
    const auto found = value.find("document");
    return found != value.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool hasInternalFolderSuffix(const fs::path& path) {
    for (const fs::path& part : path) {
        const std::string name = upper(part.string());
        if (name.size() > 8 && name.ends_with("_HALCYTE")) return true;
    }
    return false;
}

bool isInternalFolder(const fs::path& path) {
    const fs::path absolute = fs::absolute(path);
    if (hasInternalFolderSuffix(absolute)) return true;
    const fs::path norm = absolute.lexically_normal();
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data && insideRoot(norm, data)) return true;
    if (insideRoot(norm, storage::fileCacheFolder())) return true;
    try {
        if (insideRoot(norm, storage::resolveCacheRoot().folder)) return true;
    } catch (const std::exception&) {
        // Without a cache root there is nothing of ours to be inside.
    }
    return false;
}

}  // namespace documents
