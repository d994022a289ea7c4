/*
 * Turns a PackageManifest into JSON text and back, and loads that text from a folder, a manifest
 * file or a package. readManifest picks the source and hands the text to parseManifest, which
 * checks that it is a JSON object and lets readMembers fill and validate the structure. Writer and
 * reader share their member names and must change together. Bad content surfaces as PackageError,
 * with JSON type errors converted on the way.
 */
#include "package/manifest.h"

#include "package/item_path.h"
#include "package/package_error.h"
#include "package/zip_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sys/stat.h>
#include <cerrno>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>
#include <nlohmann/json.hpp>
#include <system_error>

namespace k4pkg {
namespace {

using Json = nlohmann::ordered_json;

// Characters of UTF-8 text: every byte that does not continue a sequence.
size_t utf8Length(std::string_view text) {
    size_t count = 0;
    // Continuation bytes have the form 10xxxxxx, so the two bytes C3 A9 count as one character.
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}

// A float written with the digits that read back to the same float ("0.85", not 0.8500000238…).
double floatForJson(float value) {
    char buffer[32];
    // to_chars picks the shortest digits that identify the float; reading them as a double gives
    // the value that the JSON writer prints equally short.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    double out = value;
    std::from_chars(buffer, result.ptr, out);
    return out;
}

[[noreturn]] void refuse(const std::string& message) { throw PackageError(ErrorCode::BadManifest, message); }

// Converts a JSON number without an out-of-range cast, which would be undefined. Fractions are
// cut, negative values and NaN give 0, and large ones saturate: 5e9 as a 32-bit value gives
// 4294967295.
template <typename Unsigned>
Unsigned unsignedOf(double value) {
    if (!(value > 0)) return 0;
    // The 64-bit maximum rounds up to 2^64 as a double, so the comparison must be >= to keep 2^64
    // itself away from the cast.
    if (value >= static_cast<double>(std::numeric_limits<Unsigned>::max())) return std::numeric_limits<Unsigned>::max();
    return static_cast<Unsigned>(value);
}

// Saturates at both ends of int and cuts fractions, so 2.9 gives 2. The negated comparison also
// sends NaN to the minimum.
int intOf(double value) {
    if (!(value > std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (value >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(value);
}

// A file time is written as a decimal string (a JSON number cannot hold every 64-bit
// value); a number, as older writers stored it, reads too. Text reads its leading digits.
std::uint64_t writeTimeMember(const Json& object) {
    // Only a non-negative integer takes the numeric path, which keeps its full 64 bits. A negative
    // or fractional number falls through to readJsonString and is refused as a wrong type.
    auto it = object.find("writeTime");
    if (it != object.end() && it->is_number_unsigned()) return it->get<std::uint64_t>();
    std::uint64_t value = 0;
    for (char c : readJsonString(object, "writeTime", "0")) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

// Compares the path text exactly and returns the first match, or null. The pointer refers into the
// files vector, so it is valid only until that vector changes or the manifest goes away.
const PackageEntry* PackageManifest::findFile(std::string_view path) const {
    for (const PackageEntry& item : files) {
        if (item.path == path) return &item;
    }
    return nullptr;
}

// The ordered JSON type keeps insertion order, so the order of the assignments is the order of
// members in the output. Optional texts are left out when empty, and the reader turns their
// absence back into empty text.
std::string writeManifest(const PackageManifest& manifest) {
    Json root;
    root["format"] = manifest.format;
    root["formatVersion"] = manifest.formatVersion;
    root["title"] = manifest.title;
    root["createdUtc"] = manifest.createdUtc;
    root["createdBy"] = manifest.createdBy;
    root["project"] = manifest.project;
    if (!manifest.cover.empty()) root["cover"] = manifest.cover;
    Json cameras = Json::array();
    for (const PackageCamera& camera : manifest.cameras) {
        Json entry;
        entry["index"] = camera.index;
        entry["name"] = camera.name;
        if (!camera.group.empty()) entry["group"] = camera.group;
        if (!camera.thumbnail.empty()) entry["thumbnail"] = camera.thumbnail;
        cameras.push_back(std::move(entry));
    }
    root["cameras"] = std::move(cameras);
    root["homeCamera"] = manifest.homeCamera;
    Json moods = Json::array();
    for (const PackageMood& mood : manifest.moods) moods.push_back(Json{{"name", mood.name}, {"kind", mood.kind}, {"source", mood.source}});
    root["moods"] = std::move(moods);
    root["defaultQuality"] = manifest.defaultQuality;
    root["playerFeatures"] = Json{{"saveCamera", manifest.saveCamera},
                                  {"focalLength", manifest.focalLength},
                                  {"verticalCorrection", manifest.verticalCorrection},
                                  {"video", manifest.video},
                                  {"moveSun", manifest.moveSun}};
    root["defaultResolution"] = Json::array({manifest.resolutionWidth, manifest.resolutionHeight});
    // Only the two memory figures are read back; the other requirements are fixed text for whoever
    // reads the file.
    root["requirements"] = Json{{"minVramMb", manifest.minVramMb},
                                {"recommendedVramMb", manifest.recommendedVramMb},
                                {"directX", "12 (feature level 12_0)"},
                                {"raytracing", "DXR 1.1"},
                                {"shaderModel", "6.5"},
                                {"os", "Windows 10 20H1+ / Windows 11, x64"}};
    // Summed from the file list at each write, so it follows the entries; the reader does not take
    // it back.
    std::uint64_t packageBytes = 0;
    for (const PackageEntry& item : manifest.files) packageBytes += item.bytes;
    root["scene"] = Json{{"meshes", manifest.meshes},
                         {"instances", manifest.instances},
                         {"triangles", manifest.triangles},
                         {"instancedTriangles", manifest.instancedTriangles},
                         {"textureLayers", manifest.textureLayers},
                         {"textureSize", manifest.textureSize},
                         {"materialCacheVersion", manifest.materialCacheVersion},
                         {"packageBytes", packageBytes}};
    if (!manifest.overlay.file.empty()) {
        const PlayerOverlayOptions& o = manifest.overlay;
        root["logo"] = Json{{"file", o.file},
                            {"corner", o.corner},
                            {"sizePercent", floatForJson(o.sizePercent)},
                            {"opacity", floatForJson(o.opacity)},
                            {"onLoading", o.onLoading},
                            {"watermark", o.watermark}};
    }
    root["kind"] = manifest.kind;
    if (!manifest.appVersion.empty()) root["appVersion"] = manifest.appVersion;
    if (!manifest.prepareVersion.empty()) {
        // Parsing with exceptions off yields a discarded value for malformed text. That is not an
        // object, so the member is then left out and the write goes on.
        Json prepare = Json::parse(manifest.prepareVersion, nullptr, false);
        if (prepare.is_object()) root["prepareVersion"] = std::move(prepare);
    }
    // Any one of the four texts brings in the whole object. Host and document are then written
    // even when empty, while scene and sceneKey appear only when set.
    if (!manifest.sourceHost.empty() || !manifest.sourceDocument.empty() || !manifest.sourceScene.empty() || !manifest.sourceSceneKey.empty()) {
        Json source;
        source["host"] = manifest.sourceHost;
        source["document"] = manifest.sourceDocument;
        if (!manifest.sourceScene.empty()) source["scene"] = manifest.sourceScene;
        if (!manifest.sourceSceneKey.empty()) source["sceneKey"] = manifest.sourceSceneKey;
        root["source"] = std::move(source);
    }
    Json files = Json::array();
    for (const PackageEntry& item : manifest.files) {
        Json entry;
        entry["path"] = item.path;
        entry["bytes"] = item.bytes;
        entry["sha256"] = item.sha256;
        entry["writeTime"] = std::to_string(item.writeTime);
        if (!item.role.empty()) entry["role"] = item.role;
        files.push_back(std::move(entry));
    }
    root["files"] = std::move(files);
    // Without an indent argument the text is compact. Strings must be valid UTF-8, as dump()
    // throws a JSON exception on other bytes.
    return root.dump();
}

namespace {

// Fills the manifest in a deliberate order: format and version come first, so that a foreign or
// newer file is reported as such before its other members are judged. The file list comes last
// because the final project check searches it. Besides PackageError this can throw JSON exceptions
// from get_ref() and get(), so it must run inside the try block of parseManifest.
void readMembers(const Json& root, PackageManifest& manifest) {
    manifest.format = readJsonString(root, "format", "");
    if (manifest.format != "PentraxScenePackage") {
        throw PackageError(ErrorCode::NotAPackage,
                           "manifest.json format is \"" + manifest.format + "\", expected PentraxScenePackage");
    }
    const double version = readJsonNumber(root, "formatVersion", -1);
    // A missing version reads as -1 and fails the first test; 1.5 fails the second.
    if (!(version >= 1) || std::floor(version) != version) refuse("manifest formatVersion is missing or invalid");
    // The comparison is made on the double, so a huge version is reported here and never reaches
    // the cast to int below.
    if (version > kManifestFormatVersion) {
        char digits[32];
        // snprintf cuts the text to the buffer, so a version of 1e300 shows only its first 31
        // digits.
        std::snprintf(digits, sizeof digits, "%.0f", version);
        throw PackageError(ErrorCode::UnsupportedVersion, std::string("This package uses format version ") + digits +
                                                              "; this Player reads version " +
                                                              std::to_string(kManifestFormatVersion) +
                                                              ". Update Halcyte Player.");
    }
    manifest.formatVersion = static_cast<int>(version);
    manifest.title = readJsonString(root, "title", "Untitled project");
    manifest.createdUtc = readJsonString(root, "createdUtc", "");
    manifest.createdBy = readJsonString(root, "createdBy", "");
    manifest.project = readJsonString(root, "project", manifest.project);
    requireSafeRelativePath(manifest.project, "project");
    // requireSafeRelativePath lets empty text pass because other paths are optional; the project
    // is not, hence this extra test.
    if (manifest.project.empty()) refuse("manifest project is empty");
    manifest.cover = readJsonString(root, "cover", "");
    requireSafeRelativePath(manifest.cover, "cover");
    if (root.contains("cameras")) {
        // get_ref() throws when the value is not an array, and the cast to object_t below does the
        // same for each element. Without that element check, a number in the list would read as a
        // camera made of fallbacks.
        for (const Json& element : root.at("cameras").get_ref<const Json::array_t&>()) {
            (void)element.get_ref<const Json::object_t&>();
            const Json& e = element;
            PackageCamera camera;
            camera.index = intOf(readJsonNumber(e, "index", -1));
            camera.name = readJsonString(e, "name", "");
            camera.group = readJsonString(e, "group", "");
            camera.thumbnail = readJsonString(e, "thumbnail", "");
            requireSafeRelativePath(camera.thumbnail, "camera thumbnail");
            // Catches both a missing index, which reads as -1, and a negative one.
            if (camera.index < 0) refuse("manifest camera index missing");
            manifest.cameras.push_back(std::move(camera));
        }
    }
    manifest.homeCamera = intOf(readJsonNumber(root, "homeCamera", -1));
    // An index past the end of the list counts as not given: with 3 cameras, 2 stays and 3 becomes
    // -1. The cameras must therefore be read before this point.
    if (manifest.homeCamera >= static_cast<std::int64_t>(manifest.cameras.size())) manifest.homeCamera = -1;
    if (root.contains("moods")) {
        for (const Json& element : root.at("moods").get_ref<const Json::array_t&>()) {
            (void)element.get_ref<const Json::object_t&>();
            PackageMood mood;
            mood.name = readJsonString(element, "name", "");
            mood.kind = readJsonString(element, "kind", "sceneState");
            // A mood without a source uses its own name, so the name has to be read first.
            mood.source = readJsonString(element, "source", mood.name);
            if (mood.name.empty() || (mood.kind != "sceneState" && mood.kind != "lightingPreset")) {
                refuse("manifest mood entry invalid");
            }
            manifest.moods.push_back(std::move(mood));
        }
    }
    manifest.defaultQuality = readJsonString(root, "defaultQuality", "balanced");
    // This group is read leniently: when it is missing or not an object, the flags keep the
    // defaults of the structure.
    if (auto it = root.find("playerFeatures"); it != root.end() && it->is_object()) {
        // A flag given as anything but true or false counts as missing.
        auto flag = [&](const char* key) {
            auto value = it->find(key);
            // Only an explicit false turns a feature off.
            return value == it->end() || !value->is_boolean() || value->get<bool>();
        };
        manifest.saveCamera = flag("saveCamera");
        manifest.focalLength = flag("focalLength");
        manifest.verticalCorrection = flag("verticalCorrection");
        manifest.video = flag("video");
        manifest.moveSun = flag("moveSun");
    }
    // An unknown quality falls back to "balanced" instead of refusing the package, unlike an
    // unknown kind further down.
    if (manifest.defaultQuality != "performance" && manifest.defaultQuality != "balanced" && manifest.defaultQuality != "quality") {
        manifest.defaultQuality = "balanced";
    }
    if (root.contains("defaultResolution")) {
        const Json::array_t& size = root.at("defaultResolution").get_ref<const Json::array_t&>();
        // An array of another length is ignored and the default size stays. An element that is not
        // a number still fails, because get<double>() throws.
        if (size.size() == 2) {
            // Clamping comes before the cast, so the value fits the unsigned type: [100, 9000]
            // becomes 320 by 4320.
            manifest.resolutionWidth = static_cast<std::uint32_t>(std::clamp(size[0].get<double>(), 320.0, 7680.0));
            manifest.resolutionHeight = static_cast<std::uint32_t>(std::clamp(size[1].get<double>(), 180.0, 4320.0));
        }
    }
    if (root.contains("requirements")) {
        const Json& requirements = root.at("requirements");
        (void)requirements.get_ref<const Json::object_t&>();
        // Negative figures become 0 here instead of refusing the manifest; a value that is not a
        // number is still refused.
        manifest.minVramMb = unsignedOf<std::uint64_t>(readJsonNumber(requirements, "minVramMb", 0));
        manifest.recommendedVramMb = unsignedOf<std::uint64_t>(readJsonNumber(requirements, "recommendedVramMb", 0));
    }
    if (root.contains("scene")) {
        const Json& scene = root.at("scene");
        (void)scene.get_ref<const Json::object_t&>();
        manifest.meshes = unsignedOf<std::uint64_t>(readJsonNumber(scene, "meshes", 0));
        manifest.instances = unsignedOf<std::uint64_t>(readJsonNumber(scene, "instances", 0));
        manifest.triangles = unsignedOf<std::uint64_t>(readJsonNumber(scene, "triangles", 0));
        manifest.instancedTriangles = unsignedOf<std::uint64_t>(readJsonNumber(scene, "instancedTriangles", 0));
        manifest.textureLayers = unsignedOf<std::uint64_t>(readJsonNumber(scene, "textureLayers", 0));
        manifest.textureSize = unsignedOf<std::uint64_t>(readJsonNumber(scene, "textureSize", 0));
        manifest.materialCacheVersion = unsignedOf<std::uint32_t>(readJsonNumber(scene, "materialCacheVersion", 0));
    }
    if (root.contains("logo")) {
        const Json& logo = root.at("logo");
        (void)logo.get_ref<const Json::object_t&>();
        // A reference, so the assignments below write straight into the manifest. The corner's
        // fallback is the value already there, which keeps the structure's default.
        PlayerOverlayOptions& o = manifest.overlay;
        o.file = readJsonString(logo, "file", "");
        requireSafeRelativePath(o.file, "logo");
        o.corner = readJsonString(logo, "corner", o.corner);
        // Out-of-range values are pulled in, not refused: a size of 60 becomes 40 and a size of 0
        // becomes 2.
        o.sizePercent = static_cast<float>(std::clamp(readJsonNumber(logo, "sizePercent", 12), 2.0, 40.0));
        o.opacity = static_cast<float>(std::clamp(readJsonNumber(logo, "opacity", 0.85f), 0.1, 1.0));
        o.onLoading = readJsonBool(logo, "onLoading", true);
        o.watermark = readJsonBool(logo, "watermark", true);
    }
    manifest.kind = readJsonString(root, "kind", "scene");
    if (manifest.kind != "scene" && manifest.kind != "settings") refuse("manifest kind must be \"scene\" or \"settings\"");
    manifest.appVersion = readJsonString(root, "appVersion", "");
    if (auto it = root.find("prepareVersion"); it != root.end()) {
        if (!it->is_object()) refuse("manifest prepareVersion must be an object");
        // Kept as JSON text, not taken apart; writeManifest parses it again to embed it as an
        // object.
        manifest.prepareVersion = it->dump();
    }
    if (auto it = root.find("source"); it != root.end()) {
        if (!it->is_object()) refuse("manifest source must be an object");
        manifest.sourceHost = readJsonString(*it, "host", "");
        manifest.sourceDocument = readJsonString(*it, "document", "");
        manifest.sourceScene = readJsonString(*it, "scene", "");
        manifest.sourceSceneKey = readJsonString(*it, "sceneKey", "");
    }
    if (!root.contains("files")) refuse("manifest has no file list");
    for (const Json& element : root.at("files").get_ref<const Json::array_t&>()) {
        (void)element.get_ref<const Json::object_t&>();
        PackageEntry item;
        item.path = readJsonString(element, "path", "");
        requireSafeRelativePath(item.path, "file");
        // The path check above accepts empty text, so an entry without a path is caught here.
        if (item.path.empty()) refuse("manifest file entry without path");
        const double bytes = readJsonNumber(element, "bytes", -1);
        // The fallback of -1 lets one test cover a missing and a negative size, while an empty
        // file with 0 bytes is accepted.
        if (bytes < 0) refuse("manifest file " + item.path + " has no size");
        item.bytes = unsignedOf<std::uint64_t>(bytes);
        item.sha256 = readJsonString(element, "sha256", "");
        // A missing digest reads as empty text and fails this length test as well.
        if (utf8Length(item.sha256) != 64) refuse("manifest file " + item.path + " has no SHA-256");
        item.writeTime = writeTimeMember(element);
        item.role = readJsonString(element, "role", "");
        manifest.files.push_back(std::move(item));
    }
    // Needs the complete list, so it follows the loop. It also refuses an empty file list, since
    // the project cannot be in it.
    if (!manifest.findFile(manifest.project)) refuse("manifest project " + manifest.project + " is not in the file list");
}

}  // namespace

PackageManifest parseManifest(std::string_view text) {
    Json root = Json::parse(text.begin(), text.end(), nullptr, false);
    // Malformed text gives a discarded value instead of an exception, so this one test covers it
    // together with valid JSON of another type, such as an array.
    if (!root.is_object()) refuse("manifest.json is not valid JSON");
    PackageManifest manifest;
    try {
        readMembers(root, manifest);
    } catch (const Json::exception& error) {
        refuse(std::string("manifest.json: ") + error.what());
    }
    return manifest;
}

// Empty text passes as "not given", so a caller whose path is mandatory must test for emptiness
// itself. The second argument names the member in the error message.
void requireSafeRelativePath(std::string_view path, std::string_view what) {
    if (path.empty() || isSafeRelativePath(path)) return;
    refuse("manifest " + std::string(what) + " is not a safe relative path: " + std::string(path));
}

bool hasManifestFile(const std::filesystem::path& folder) {
    std::error_code ec;
    // symlink_status looks at the entry itself, so a manifest.json that is a link does not count.
    // On an error the status is not a regular file and the answer is false.
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(folder / "manifest.json", ec));
}

std::string readManifestFile(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throw PackageError(ErrorCode::NotFound, "Cannot read " + path.string());
    // Tested before the buffer is allocated, so an oversized file costs no memory.
    if (static_cast<std::uint64_t>(info.st_size) > kManifestSizeCap) {
        throw PackageError(ErrorCode::BadManifest, "manifest.json is too large");
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw PackageError(ErrorCode::NotFound, "Cannot read " + path.string());
    std::string text(static_cast<size_t>(info.st_size), '\0');
    size_t got = 0;
    // read() may deliver less than asked, so the loop goes on until the buffer is full. An
    // interrupted call is repeated; end of file or another error leaves the loop.
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    // A file that became shorter after stat() also ends here, so a partly filled buffer is not
    // returned. The descriptor is already closed when this throws.
    if (got != text.size()) throw PackageError(ErrorCode::Io, "Cannot read " + path.string());
    return text;
}

PackageManifest readManifest(const std::filesystem::path& path) {
    std::error_code ec;
    // The error code overload returns false for a path that does not exist, which leaves the
    // report to the branches below.
    if (std::filesystem::is_directory(path, ec)) {
        if (!hasManifestFile(path)) throw PackageError(ErrorCode::NotAPackage, "The folder has no manifest.json: " + path.string());
        return parseManifest(readManifestFile(path / "manifest.json"));
    }
    // The name is compared without regard to case, so "Manifest.JSON" is also read as a bare
    // manifest. Other file names are opened as packages.
    if (::strcasecmp(path.filename().c_str(), "manifest.json") == 0) return parseManifest(readManifestFile(path));
    ZipReader reader = openPackageFile(path);
    const ZipEntry* entry = reader.find("manifest.json");
    if (!entry) throw PackageError(ErrorCode::NotAPackage, "Not a Halcyte package (no manifest.json inside)");
    // The entry is read under the same size cap as a loose manifest file.
    return parseManifest(reader.read(*entry, kManifestSizeCap));
}

}  // namespace k4pkg
