#include "package/manifest.h"

#include "package/item_path.h"
#include "package/package_error.h"
#include "package/zip_reader.h"

#include <charconv>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

namespace k4pkg {
namespace {

using Json = nlohmann::ordered_json;

// A float written with the digits that read back to the same float ("0.85", not 0.8500000238…).
double floatForJson(float value) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    double out = value;
    std::from_chars(buffer, result.ptr, out);
    return out;
}

[[noreturn]] void damaged(const std::string& what) {
    throw PackageError(ErrorCode::BadManifest, "Damaged manifest.json (" + what + ")");
}

std::string stringMember(const Json& object, const char* key, const std::string& fallback) {
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    if (!it->is_string()) damaged(key);
    return it->get<std::string>();
}

std::uint64_t unsignedMember(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return 0;
    if (!it->is_number_unsigned()) damaged(key);
    return it->get<std::uint64_t>();
}

// A file time is written as a decimal string (a JSON number cannot hold every 64-bit
// value); a number, as older writers stored it, reads too. Text reads its leading digits.
std::uint64_t writeTimeMember(const Json& object) {
    auto it = object.find("writeTime");
    if (it == object.end() || !it->is_string()) return unsignedMember(object, "writeTime");
    std::uint64_t value = 0;
    for (char c : it->get_ref<const std::string&>()) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

const PackageFileItem* PackageManifest::findFile(std::string_view path) const {
    for (const PackageFileItem& item : files) {
        if (item.path == path) return &item;
    }
    return nullptr;
}

std::string writeManifest(const PackageManifest& manifest) {
    Json root;
    root["format"] = manifest.format;
    root["formatVersion"] = manifest.formatVersion;
    root["kind"] = manifest.kind;
    root["title"] = manifest.title;
    root["createdUtc"] = manifest.createdUtc;
    root["createdBy"] = manifest.createdBy;
    if (!manifest.appVersion.empty()) root["appVersion"] = manifest.appVersion;
    root["project"] = manifest.project;
    if (manifest.playerInfo.player) {
        const PlayerPackageInfo& p = manifest.playerInfo;
        if (!p.cover.empty()) root["cover"] = p.cover;
        Json cameras = Json::array();
        for (const PackageCamera& c : p.cameras)
            cameras.push_back(Json{{"index", c.index}, {"name", c.name}, {"group", c.group}, {"thumbnail", c.thumbnail}});
        root["cameras"] = std::move(cameras);
        root["homeCamera"] = p.homeCamera;
        Json moods = Json::array();
        for (const PackageMood& m : p.moods) moods.push_back(Json{{"name", m.name}, {"kind", m.kind}, {"source", m.source}});
        root["moods"] = std::move(moods);
        root["defaultQuality"] = p.defaultQuality;
        root["playerFeatures"] = Json{{"saveCamera", p.saveCamera}, {"focalLength", p.focalLength},
                                      {"verticalCorrection", p.verticalCorrection}, {"video", p.video}, {"moveSun", p.moveSun}};
        root["defaultResolution"] = Json::array({p.resolutionWidth, p.resolutionHeight});
        root["requirements"] = Json{{"minVramMb", p.minVramMb}, {"recommendedVramMb", p.recommendedVramMb}};
        root["scene"] = Json{{"meshes", p.meshes}, {"instances", p.instances}, {"triangles", p.triangles},
                             {"instancedTriangles", p.instancedTriangles}, {"textureLayers", p.textureLayers},
                             {"textureSize", p.textureSize}, {"materialCacheVersion", p.materialCacheVersion}};
    }
    if (!manifest.prepareVersion.empty()) {
        Json prepare = Json::parse(manifest.prepareVersion, nullptr, false);
        if (prepare.is_object()) root["prepareVersion"] = std::move(prepare);
    }
    if (!manifest.host.empty() || !manifest.document.empty() || !manifest.scene.empty() || !manifest.sceneKey.empty()) {
        Json source;
        source["host"] = manifest.host;
        source["document"] = manifest.document;
        if (!manifest.scene.empty()) source["scene"] = manifest.scene;
        if (!manifest.sceneKey.empty()) source["sceneKey"] = manifest.sceneKey;
        root["source"] = std::move(source);
    }
    if (!manifest.overlay.file.empty()) {
        const PlayerOverlayOptions& o = manifest.overlay;
        root["logo"] = Json{{"file", o.file},
                            {"corner", o.corner},
                            {"sizePercent", floatForJson(o.sizePercent)},
                            {"opacity", floatForJson(o.opacity)},
                            {"onLoading", o.onLoading},
                            {"watermark", o.watermark}};
    }
    Json files = Json::array();
    for (const PackageFileItem& item : manifest.files) {
        Json entry;
        entry["path"] = item.path;
        entry["bytes"] = item.bytes;
        entry["sha256"] = item.sha256;
        entry["writeTime"] = std::to_string(item.writeTime);
        if (!item.role.empty()) entry["role"] = item.role;
        files.push_back(std::move(entry));
    }
    root["files"] = std::move(files);
    return root.dump();
}

PackageManifest parseManifest(std::string_view text) {
    Json root = Json::parse(text.begin(), text.end(), nullptr, false);
    if (!root.is_object()) damaged("not a JSON object");
    PackageManifest manifest;
    manifest.format = stringMember(root, "format", "");
    if (manifest.format != "PentraxScenePackage") damaged("format");
    auto version = root.find("formatVersion");
    if (version == root.end() || !version->is_number_integer() || version->get<std::int64_t>() < 1) {
        damaged("formatVersion");
    }
    if (version->get<std::int64_t>() > kManifestFormatVersion) {
        throw PackageError(ErrorCode::UnsupportedVersion,
                           "This package was saved by a newer Halcyte (package format " +
                               std::to_string(version->get<std::int64_t>()) + "; this version reads " +
                               std::to_string(kManifestFormatVersion) + "). Update Halcyte.");
    }
    manifest.formatVersion = static_cast<int>(version->get<std::int64_t>());
    manifest.title = stringMember(root, "title", "");
    manifest.createdUtc = stringMember(root, "createdUtc", "");
    manifest.createdBy = stringMember(root, "createdBy", "");
    manifest.kind = stringMember(root, "kind", manifest.kind);
    manifest.appVersion = stringMember(root, "appVersion", "");
    manifest.project = stringMember(root, "project", manifest.project);
    if (!isSafeRelativePath(manifest.project)) damaged("unsafe project path " + manifest.project);
    if (auto it = root.find("prepareVersion"); it != root.end()) {
        if (!it->is_object()) damaged("prepareVersion");
        manifest.prepareVersion = it->dump();
    }
    if (auto it = root.find("source"); it != root.end()) {
        if (!it->is_object()) damaged("source");
        manifest.host = stringMember(*it, "host", "");
        manifest.document = stringMember(*it, "document", "");
        manifest.scene = stringMember(*it, "scene", "");
        manifest.sceneKey = stringMember(*it, "sceneKey", "");
    }
    if (auto it = root.find("logo"); it != root.end()) {
        if (!it->is_object()) damaged("logo");
        PlayerOverlayOptions& o = manifest.overlay;
        o.file = stringMember(*it, "file", "");
        o.corner = stringMember(*it, "corner", o.corner);
        for (auto [key, target] : {std::pair{"sizePercent", &o.sizePercent}, std::pair{"opacity", &o.opacity}}) {
            auto value = it->find(key);
            if (value == it->end()) continue;
            if (!value->is_number()) damaged(key);
            *target = value->get<float>();
        }
        for (auto [key, target] : {std::pair{"onLoading", &o.onLoading}, std::pair{"watermark", &o.watermark}}) {
            auto value = it->find(key);
            if (value == it->end()) continue;
            if (!value->is_boolean()) damaged(key);
            *target = value->get<bool>();
        }
    }
    if (auto it = root.find("files"); it != root.end()) {
        if (!it->is_array()) damaged("files");
        for (const Json& entry : *it) {
            if (!entry.is_object()) damaged("files");
            PackageFileItem item;
            item.path = stringMember(entry, "path", "");
            if (!isSafeRelativePath(item.path)) damaged("unsafe file path " + item.path);
            item.bytes = unsignedMember(entry, "bytes");
            item.sha256 = stringMember(entry, "sha256", "");
            item.writeTime = writeTimeMember(entry);
            item.role = stringMember(entry, "role", "");
            manifest.files.push_back(std::move(item));
        }
    }
    return manifest;
}

PackageManifest readManifest(const std::filesystem::path& path) {
    std::error_code ec;
    auto readCapped = [](const std::filesystem::path& file) {
        std::error_code sizeError;
        auto size = std::filesystem::file_size(file, sizeError);
        if (!sizeError && size > kManifestSizeCap) throw PackageError(ErrorCode::BadManifest, "manifest.json is too large");
        std::ifstream in(file, std::ios::binary);
        if (!in) throw PackageError(ErrorCode::Io, "Cannot read " + file.string());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.size() > kManifestSizeCap) throw PackageError(ErrorCode::BadManifest, "manifest.json is too large");
        return text;
    };
    if (std::filesystem::is_directory(path, ec)) {
        std::filesystem::path file = path / "manifest.json";
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec))) {
            throw PackageError(ErrorCode::NotAPackage, "The folder has no manifest.json: " + path.string());
        }
        return parseManifest(readCapped(file));
    }
    if (path.filename() == "manifest.json") return parseManifest(readCapped(path));
    ZipReader reader = openPackageFile(path);
    const ZipEntry* entry = reader.find("manifest.json");
    if (!entry) throw PackageError(ErrorCode::NotAPackage, "Not a Halcyte package (no manifest.json inside)");
    return parseManifest(reader.read(*entry, kManifestSizeCap));
}

}  // namespace k4pkg
