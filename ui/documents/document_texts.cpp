#include "ui/documents/document_texts.h"

#include "platform/os/text_hash.h"
#include "storage/host_settings.h"
#include "storage/path_text.h"
#include "storage/user_folders.h"
#include "storage/viewer_settings.h"
#include "ui/documents/current_document.h"
#include "ui/documents/document_services.h"
#include "ui/documents/scene_cache.h"

#include <ctime>
#include <sys/stat.h>

namespace documents {
namespace fs = std::filesystem;

std::string lastWriteStamp(const fs::path& file) {
    struct stat info {};
    if (file.empty() || ::stat(file.c_str(), &info) != 0) return {};
    std::tm local{};
    const std::time_t when = info.st_mtime;
    if (!::localtime_r(&when, &local)) return {};
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", static_cast<unsigned>(local.tm_year + 1900),
                  static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                  static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min));
    return text;
}

std::string formatNameList(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < 8; ++i) out += (i ? ", " : "") + names[i];
    if (names.size() >= 9) out += ", ... (" + std::to_string(names.size()) + " in all)";
    return out;
}

bool isPackagePath(const fs::path& file) {
    std::string ext = file.extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return ext == ".halcyte" || ext == ".k4pkg";
}

std::string settingsExtractionKey(const fs::path& file) {
    const std::string text = fs::absolute(file).string() + lastWriteStamp(file);
    return std::to_string(os_text::fnv1aUtf16(text));
}

fs::path settingsExtractionFolder(const fs::path& file) {
    return storage::fileCacheFolder() / "config" / settingsExtractionKey(file);
}

fs::path documentFolderOf(const DocumentPlaces& places) {
    if (!places.currentDocument.empty()) return places.currentDocument.parent_path();
    std::error_code error;
    if (!places.hostDocument.empty() && fs::is_directory(places.hostDocument.parent_path(), error))
        return places.hostDocument.parent_path();
    if (!places.savedFolder.empty()) return places.savedFolder;
    return places.userDocuments;
}

std::string defaultDocumentStemOf(const DocumentPlaces& places) {
    if (!places.hostDocument.empty() && !places.hostDocument.stem().empty()) return places.hostDocument.stem().string();
    if (!places.currentDocument.empty() && !places.currentDocument.stem().empty())
        return places.currentDocument.stem().string();
    // A prepared scene's folder is named by the cache; the user knows the export.
    if (!places.preparedSource.empty() && !places.preparedSource.stem().empty()) return places.preparedSource.stem().string();
    const std::string sceneStem = places.openScene.stem().string();
    if (!sceneStem.empty() && sceneStem != "scene") return sceneStem;
    const std::string folder = places.openScene.parent_path().filename().string();
    if (!places.openScene.empty() && !folder.empty()) return folder;
    return "Halcyte";
}

DocumentPlaces currentDocumentPlaces() {
    DocumentPlaces places;
    places.currentDocument = currentDocument().path;
    const DocumentHooks& hooks = documentHooks();
    if (hooks.openScenePath) places.openScene = hooks.openScenePath();
    if (!places.openScene.empty()) {
        const std::string host = storage::readHostBindings(places.openScene.parent_path()).hostDocument;
        if (!host.empty()) places.hostDocument = storage::pathFromText(host);
        places.preparedSource = preparedSceneSource(places.openScene);
    }
    places.savedFolder = storage::readViewerSetting("halcyteFolder", "");
    places.userDocuments = storage::documentsFolder();
    return places;
}

fs::path documentFolder() {
    const DocumentPlaces places = currentDocumentPlaces();
    fs::path folder = documentFolderOf(places);
    std::error_code error;
    if (folder.empty() || fs::is_directory(folder, error)) return folder;
    // A file dialog opens in a folder that exists: a remembered folder that is gone gives way to
    // the user's documents folder, which is made when it is missing (a new account has none);
    // failing that, the nearest folder above that exists.
    if (!places.userDocuments.empty()) {
        fs::create_directories(places.userDocuments, error);
        if (fs::is_directory(places.userDocuments, error)) return places.userDocuments;
    }
    while (folder.has_relative_path() && !fs::is_directory(folder, error)) folder = folder.parent_path();
    return folder;
}
std::string defaultDocumentStem() { return defaultDocumentStemOf(currentDocumentPlaces()); }

}  // namespace documents
