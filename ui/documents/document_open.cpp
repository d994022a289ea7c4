#include "ui/documents/document_open.h"

#include "app/process/log_stream.h"
#include "storage/document_files.h"
#include "storage/project_file.h"
#include "ui/documents/current_document.h"
#include "ui/documents/document_services.h"
#include "ui/documents/document_texts.h"
#include "ui/documents/document_errors.h"
#include "ui/documents/scene_extraction.h"
#include "ui/documents/settings_apply.h"
#include "ui/themed_dialog/themed_message_box.h"

namespace documents {
namespace fs = std::filesystem;
namespace {

wl::WindowHandle mainWindow() {
    const DocumentHooks& hooks = documentHooks();
    return hooks.mainWindow ? hooks.mainWindow() : 0;
}

fs::path openScene() {
    const DocumentHooks& hooks = documentHooks();
    return hooks.openScenePath ? hooks.openScenePath() : fs::path();
}

void documentOpenStatus(const std::string& text) {
    if (documentHooks().statusMessage) documentHooks().statusMessage(text);
}

void requestProject(StudioProject project) {
    if (documentHooks().requestProject) documentHooks().requestProject(std::move(project));
}

fs::path normalPath(const fs::path& path) { return fs::absolute(path).lexically_normal(); }

}  // namespace

void applySettingsFile(const fs::path& path, bool configOnly) {
    const char* caption = configOnly ? "Open scene config only" : "Open";
    storage::DocumentKind kind = storage::DocumentKind::Unknown;
    try {
        kind = storage::inspectDocumentFile(path).kind;
    } catch (const std::exception& e) {
        log_stream::Line("HALCYTE OPEN failed:").raw(" " + log_stream::escapeValue(e.what())).text("file", path.string()).write();
        if (documentHooks().reportError)
            documentHooks().reportError(mainWindow(), packageErrorText(e), caption, path.filename().string(), false);
        return;
    }
    if (!configOnly && kind != storage::DocumentKind::Settings) {
        if (kind == storage::DocumentKind::Project) {
            if (documentHooks().openPath) documentHooks().openPath(path);
        } else if (kind == storage::DocumentKind::Scene) {
            openSceneDocumentInStudio(path);
        } else {
            showOpenError("Open", "This is not a Halcyte file: " + path.string());
        }
        return;
    }
    if (!openScene().empty()) {
        applySettingsToOpenScene(path, configOnly ? ApplyMode::Config : ApplyMode::Open);
        return;
    }
    std::string reason;
    if (!configOnly && kind == storage::DocumentKind::Settings && settingsOpenSceneEnabled()) {
        try {
            StudioProject project = loadSettingsWithTheirScene(path);
            setCurrentDocumentRecord({normalPath(path), storage::DocumentKind::Settings, project.scenePath});
            noteSettingsOpenedWithScene();
            addRecentFile(path);
            requestProject(std::move(project));
            documentOpenStatus("Opening " + path.filename().string() + "...");
            return;
        } catch (const std::exception& e) {
            reason = packageErrorText(e);
        }
    }
    log_stream::Line line("HALCYTE APPLY refused: no scene open");
    line.text("file", path.string());
    if (!reason.empty()) line.text("reason", reason);
    line.write();
    showOpenError(caption, path.filename().string() +
                               " holds settings only (lights, materials, cameras, looks), no 3D content.\n\nOpen the scene "
                               "first: start Live Link from 3ds Max or Blender, or open a scene file. Then open "
                               "this file again to apply the settings." +
                               (reason.empty() ? std::string() : "\n\n" + reason));
}

void openSceneDocumentInStudio(const fs::path& path) {
    const std::optional<fs::path> extracted = pui::extractScene(path, mainWindow());
    if (!extracted) return;
    try {
        StudioProject project = storage::loadStudioProject(*extracted);
        setCurrentDocumentRecord({normalPath(path), storage::DocumentKind::Scene, project.scenePath});
        addRecentFile(path);
        if (sameFile(project.scenePath, openScene())) {
            updateWindowTitle();
            documentOpenStatus("This scene is already open.");
            return;
        }
        requestProject(std::move(project));
        documentOpenStatus("Opening " + path.filename().string() + "...");
    } catch (const std::exception& e) {
        showOpenError("Open", packageErrorText(e));
    }
}

StudioProject loadSettingsWithTheirScene(const fs::path& path) {
    storage::OpenedSettingsFile opened = storage::readSettingsFile(path, settingsExtractionFolder(path));
    StudioProject project = std::move(opened.project);
    project.projectFilePath = normalPath(path);
    log_stream::Line("HALCYTE OPEN settings with their scene")
        .text("file", path.string())
        .text("scene", project.scenePath.string())
        .field("cameras", project.cameras.size())
        .write();
    return project;
}

std::optional<fs::path> openDocumentFromCommandLine(const fs::path& path, std::optional<StudioProject>* projectOut) {
    storage::DocumentKind kind = storage::DocumentKind::Unknown;
    try {
        kind = storage::inspectDocumentFile(path).kind;
    } catch (const std::exception& e) {
        log_stream::Line("HALCYTE OPEN failed:").raw(" " + log_stream::escapeValue(e.what())).write();
        if (documentHooks().reportError)
            documentHooks().reportError(0, packageErrorText(e), "Halcyte", path.filename().string(), false);
        return std::nullopt;
    }
    if (kind == storage::DocumentKind::Settings) {
        log_stream::Line("HALCYTE OPEN settings-only file on the command line:").raw(" " + log_stream::escapeValue(path.string())).write();
        std::string reason;
        if (projectOut && settingsOpenSceneEnabled()) {
            try {
                *projectOut = loadSettingsWithTheirScene(path);
                setCurrentDocumentRecord({normalPath(path), storage::DocumentKind::Settings, (*projectOut)->scenePath});
                noteSettingsOpenedWithScene();
                return std::nullopt;
            } catch (const std::exception& e) {
                reason = "\n\n" + packageErrorText(e);
                log_stream::Line("HALCYTE OPEN settings scene missing:").raw(" " + log_stream::escapeValue(reason)).write();
            }
        }
        const std::string text = path.filename().string() +
                                 " holds settings only (no 3D scene).\n\nOpen the scene first (a scene .halcyte, or Live "
                                 "Link from 3ds Max / Blender), then use File > Open... or File > Open scene "
                                 "config only... to apply these settings." +
                                 reason;
        themedMessageBox(0, text.c_str(), "Halcyte", wl::MB_ICONINFORMATION);
        return std::nullopt;
    }
    const std::optional<fs::path> extracted = pui::extractScene(path, 0);
    if (!extracted) return std::nullopt;
    try {
        setCurrentDocumentRecord(
            {normalPath(path), storage::DocumentKind::Scene, storage::loadStudioProject(*extracted).scenePath});
    } catch (const std::exception&) {
        // The start opens the extracted project all the same and reports its own failure.
    }
    return extracted;
}

}  // namespace documents
