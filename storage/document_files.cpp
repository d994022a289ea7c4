/*
 * Recognises document files, opens scene packages, reads settings from projects and packages, and
 * writes settings packages. inspectDocumentFile is the common gate: opening, reading and saving
 * all decide by the kind it returns. Reading brings each kind down to project text plus a project
 * path, and relative scene references are resolved against that path. Saving writes a temporary
 * file, inspects it and only then replaces the target.
 */
#include "storage/document_files.h"

#include "app/process/log_stream.h"
#include "package/item_path.h"
#include "package/package_error.h"
#include "package/package_writer.h"
#include "package/zip_reader.h"
#include "storage/package_verification.h"
#include "storage/path_text.h"
#include "storage/pending_output.h"
#include "storage/project_file.h"
#include "storage/safe_replace.h"

#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unistd.h>

namespace storage {
namespace fs = std::filesystem;
namespace {

std::string lowerExtension(const fs::path& path) {
    const std::string name = path.filename().string();
    const size_t dot = name.rfind('.');
    // A leading dot is part of the name: ".halcyte" has no extension, while "a.b.HALCYTE" gives
    // ".halcyte".
    if (dot == std::string::npos || dot == 0) return {};
    std::string extension = name.substr(dot);
    for (char& c : extension) {
        // ASCII letters only, so the result does not depend on the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return extension;
}

DocumentKind kindOfManifest(const k4pkg::PackageManifest& manifest) {
    // Every manifest kind other than "settings" is treated as a scene.
    return manifest.kind == "settings" ? DocumentKind::Settings : DocumentKind::Scene;
}

void writeBytes(const fs::path& root, const std::string& itemPath, const std::string& bytes) {
    const fs::path output = root / k4pkg::itemRelativePath(itemPath);
    // Item paths can contain subfolders, which are made before the file is created.
    fs::create_directories(output.parent_path());
    int fd = k4pkg::createItemForWriting(root, itemPath);
    if (fd < 0) throw std::runtime_error("Cannot write " + output.string());
    size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        // write may accept fewer bytes than offered, so the loop goes on from `done`; an
        // interrupted call is repeated without counting anything.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    // Closed after a failed write too, so the descriptor is not leaked. close can report a delayed
    // write error, which also counts as a failure.
    if (::close(fd) != 0) ok = false;
    if (!ok) throw std::runtime_error("Cannot write " + output.string());
}

}  // namespace

const char* documentKindName(DocumentKind kind) {
    switch (kind) {
        case DocumentKind::Project: return "project";
        case DocumentKind::Vrscene: return "vrscene";
        case DocumentKind::Settings: return "settings";
        case DocumentKind::Scene: return "scene";
        default: return "unknown";
    }
}

bool hasDocumentPackageExtension(const fs::path& path) {
    const std::string extension = lowerExtension(path);
    return extension == ".halcyte" || extension == ".k4pkg";
}

DocumentFileInfo inspectDocumentFile(const fs::path& path) {
    DocumentFileInfo info;
    const std::string extension = lowerExtension(path);
    // These two kinds are decided by extension alone, before the file is touched, so even a
    // missing .pstudio file is reported as a project. Callers find out when they read it.
    if (extension == ".pstudio") {
        info.kind = DocumentKind::Project;
        return info;
    }
    if (extension == ".vrscene") {
        info.kind = DocumentKind::Vrscene;
        return info;
    }
    std::error_code ec;
    // A package may also be an unpacked folder. It has no file header, so only the manifest tells
    // its kind.
    if (fs::is_directory(path, ec)) {
        info.manifest = k4pkg::readManifest(path);
        info.headerMissing = true;
        info.kind = kindOfManifest(info.manifest);
        return info;
    }
    info.header = k4pkg::readFileHeader(path);
    info.manifest = k4pkg::readManifest(path);
    info.headerMissing = !info.header.present;
    info.kind = kindOfManifest(info.manifest);
    // A missing header is accepted and flagged, but one that is present must name the same kind as
    // the manifest.
    if (info.header.present && info.header.kind != info.manifest.kind) {
        throw k4pkg::PackageError(k4pkg::ErrorCode::BadManifest,
                                  "The file header and manifest disagree about the kind of file (damaged file).");
    }
    return info;
}

k4pkg::OpenedPackage openSceneDocument(const fs::path& path, const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                                       const std::function<void(const std::string&)>& status, bool verifyReusedCopy) {
    const DocumentFileInfo info = inspectDocumentFile(path);
    // Settings packages are valid documents, so they get a message of their own instead of "Not a
    // Halcyte scene file".
    if (info.kind == DocumentKind::Settings) {
        throw k4pkg::PackageError(k4pkg::ErrorCode::Unsupported,
                                  "This .halcyte file holds settings only (no 3D scene). Open a scene first, then open "
                                  "this file to apply its settings.");
    }
    if (info.kind != DocumentKind::Scene) {
        throw k4pkg::PackageError(k4pkg::ErrorCode::NotAPackage, "Not a Halcyte scene file: " + path.string());
    }
    k4pkg::OpenOptions options;
    options.cacheRoot = fileCacheFolder();
    options.verifyHashes = verifyReusedCopy;
    options.keepPackages = 0;
    options.onProgress = progress;
    options.onStatus = status;
    return k4pkg::openPackage(path, options);
}

OpenedSettingsFile readSettingsFile(const fs::path& path, const fs::path& extractFolder) {
    const DocumentFileInfo info = inspectDocumentFile(path);
    // Scene packages are refused here, although readDocumentSettings accepts them.
    if (info.kind != DocumentKind::Settings && info.kind != DocumentKind::Project) {
        throw std::runtime_error("Not a settings file: " + path.string());
    }
    try {
        return readDocumentSettings(path, std::nullopt, extractFolder);
    } catch (const std::runtime_error& error) {
        // The case is recognised by the wording of the message: if that text changes where it is
        // thrown, the explanation added below is lost. Other errors pass through unchanged.
        if (std::string(error.what()).find("scene cache is missing") == std::string::npos) throw;
        throw std::runtime_error(std::string("The scene these settings were saved with is not on this computer any more. ") +
                                 error.what());
    }
}

OpenedSettingsFile readDocumentSettings(const fs::path& path, const std::optional<fs::path>& sceneOverride,
                                        const fs::path& extractFolder) {
    OpenedSettingsFile opened;
    opened.document = inspectDocumentFile(path);
    std::optional<fs::path> scene;
    // Three cases reach the parser: no value means no override, an empty path is passed on as an
    // explicit empty override, and a real path is made absolute first.
    if (sceneOverride) scene = sceneOverride->empty() ? fs::path() : absoluteNormalPath(*sceneOverride);

    std::string text;
    fs::path projectPath;
    const DocumentKind kind = opened.document.kind;
    if (kind == DocumentKind::Project) {
        text = readFileCapped(path, kProjectFileSizeCap);
        if (text.empty()) throw std::runtime_error("Cannot read " + path.string());
        projectPath = fs::absolute(path);
    } else if (kind == DocumentKind::Settings || kind == DocumentKind::Scene) {
        const k4pkg::PackageManifest& manifest = opened.document.manifest;
        std::error_code ec;
        const bool isFolder = fs::is_directory(path, ec);
        // Declared outside the `if` because `source` keeps a plain pointer to it; the reader has
        // to stay alive until the last entry is read.
        std::optional<k4pkg::ZipReader> reader;
        if (!isFolder) reader.emplace(k4pkg::openPackageFile(path));
        const PackageEntrySource source{isFolder, path, reader ? &*reader : nullptr};
        const k4pkg::PackageEntry* projectItem = manifest.findFile(manifest.project);
        if (!projectItem) throw k4pkg::PackageError(k4pkg::ErrorCode::BadManifest, "The file has no settings entry.");
        text = readVerifiedEntry(source, *projectItem);
        if (kind == DocumentKind::Settings) {
            // This file need not exist; it supplies the folder for relative references.
            // /a/look.halcyte gives /a/settings.pstudio, the same sibling name saveSettingsPackage
            // serializes against, so the two must stay in step.
            projectPath = fs::absolute(path).parent_path() / "settings.pstudio";
        } else {
            for (const k4pkg::PackageEntry& item : manifest.files) {
                if (item.role != "asset") continue;
                // An entry is read and verified before its file is created. If a later one fails,
                // the assets already extracted stay in the folder.
                writeBytes(extractFolder, item.path, readVerifiedEntry(source, item));
                opened.extractedAssets.push_back("asset " + item.path);
            }
            // Placed at the project's position inside the extracted tree, so relative paths start
            // from the same root as the assets.
            projectPath = extractFolder / k4pkg::itemRelativePath(manifest.project).parent_path() / "project.pstudio";
        }
    } else {
        throw std::runtime_error("This file has no Halcyte settings: " + path.string());
    }
    // Taken from the project text, so it names the saved scene even when an override is given.
    opened.sceneReference = readSceneReference(text, projectPath);
    opened.project = parseStudioProject(text, projectPath, scene);
    if (kind != DocumentKind::Project) {
        // A job from a document made elsewhere must not replace files without asking.
        size_t cleared = 0;
        for (RenderQueueEntry& entry : opened.project.renderQueue) {
            // Counted for the log line only; the flag is cleared on all jobs, while a plain
            // project file keeps its flags.
            if (entry.job.overwrite) ++cleared;
            entry.job.overwrite = false;
        }
        if (cleared) log_stream::Line("DOCUMENT QUEUE overwrite cleared").field("jobs", cleared).write();
    }
    return opened;
}

fs::path readSceneReference(std::string_view projectText, const fs::path& projectPath) {
    // With exceptions switched off, malformed JSON yields a discarded value, which fails the
    // object test and returns an empty path.
    const nlohmann::json root = nlohmann::json::parse(projectText.begin(), projectText.end(), nullptr, false);
    if (!root.is_object()) return {};
    const std::string scene = jsonStringOrEmpty(root, "scene");
    if (scene.empty()) return {};
    fs::path path = pathFromText(scene);
    // Relative references start at the project's folder: "s/a.vrscene" in /p/q/x.pstudio becomes
    // /p/q/s/a.vrscene.
    if (!isAbsolutePathText(scene)) path = projectPath.parent_path() / path;
    return absoluteNormalPath(path);
}

SettingsSaveResult saveSettingsPackage(const fs::path& target, const StudioProject& project, const HostBindings& bindings,
                                       const std::string& prepareVersion, const std::string& appVersion,
                                       const std::function<void(const std::string&)>& progress) {
    // A steady clock, so a change of the system time cannot distort the reported duration.
    const auto started = std::chrono::steady_clock::now();
    const fs::path path = absoluteNormalPath(target);
    // A path ending in a slash has no file name. This and the next check come before anything is
    // written.
    if (path.filename().empty()) throw std::runtime_error("No file name");
    ensureReplaceable(path);
    const std::string text = serializeStudioProject(project, path.parent_path() / "settings.pstudio");
    // Leaves 64 KiB for what the package adds around the text: 10000 bytes of text ask for 75536.
    ensureFreeDiskSpace(path, text.size() + 65536);

    k4pkg::PackageManifest manifest;
    manifest.kind = "settings";
    manifest.project = kSettingsProjectEntry;
    manifest.title = path.stem().string();
    manifest.createdUtc = utcTimestamp();
    manifest.createdBy = "Halcyte Save settings";
    manifest.appVersion = appVersion;
    manifest.prepareVersion = prepareVersion;
    manifest.sourceHost = bindings.host;
    manifest.sourceDocument = bindings.hostDocument;
    manifest.sourceScene = bindings.hostScene;
    manifest.sourceSceneKey = bindings.sceneKey;

    PendingOutput out(path, true);
    {
        // The inner scope destroys the writer before the file is opened again for inspection.
        k4pkg::PackageWriter writer = k4pkg::createPackageFile(out.temporaryPath());
        writer.writeFileHeader(manifest.kind, appVersion);
        const k4pkg::FileTime now = k4pkg::fileTimeNow();
        // The settings entry goes in before the manifest, because the manifest records its digest
        // and size. The manifest does not list itself.
        const std::string digest = writer.addBytes(kSettingsProjectEntry, text, now);
        manifest.files.push_back({kSettingsProjectEntry, text.size(), digest, now, "settings"});
        writer.addBytes("manifest.json", k4pkg::writeManifest(manifest), 0);
        writer.finish();
    }
    // Reads the new file back while the old target is still in place; a throw here means the
    // replacement below never runs.
    if (inspectDocumentFile(out.temporaryPath()).kind != DocumentKind::Settings) {
        throw std::runtime_error("The settings file could not be verified after writing.");
    }
    if (progress) progress("written");

    // A whole scene must never be lost to a settings save: its backup gets a name of its own.
    std::optional<fs::path> backup;
    std::error_code ec;
    // The existing target is judged by its content, not its name. A settings file leaves `backup`
    // unset; a scene or an unreadable file gets a unique backup path.
    if (fs::is_regular_file(path, ec)) {
        try {
            if (inspectDocumentFile(path).kind == DocumentKind::Scene) backup = uniqueBackupPath(path);
        } catch (const std::exception&) {
            backup = uniqueBackupPath(path);  // not recognisable: keep it whole as well
        }
    }
    out.commit([&](const fs::path& temporary, const fs::path& target) { replaceFileSafely(temporary, target, backup); });

    SettingsSaveResult result;
    result.path = path;
    const std::uintmax_t size = fs::file_size(path, ec);
    // The save is already complete, so a failed size query is reported as -1 instead of an error.
    result.bytes = ec ? -1 : static_cast<std::int64_t>(size);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

}  // namespace storage
