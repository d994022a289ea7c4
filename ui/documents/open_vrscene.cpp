/*
 * Opens a .vrscene export in two ways that share prepareVrscene: over the running studio's window,
 * or with owner 0 from the command line, where the project path is simply returned. In the studio
 * the project is then linked to its export, loaded, compared with the open scene and passed on
 * through the requestProject hook. Hooks may be unset, so each is tested before it is called.
 */
#include "ui/documents/open_vrscene.h"

#include "storage/project_file.h"
#include "ui/documents/background_preparation.h"
#include "ui/documents/document_services.h"
#include "ui/documents/preparation_run.h"
#include "ui/documents/scene_cache.h"

#include <exception>
#include <system_error>

namespace documents {
namespace {

void openVrsceneStatus(const std::string& text) {
    if (documentHooks().statusMessage) documentHooks().statusMessage(text);
}

wl::WindowHandle mainWindow() { return documentHooks().mainWindow ? documentHooks().mainWindow() : 0; }

// File identity, not text; any error while comparing (no scene open) counts as different.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code error;
    const bool same = std::filesystem::equivalent(a, b, error);
    return !error && same;
}

// A missing or empty path records nothing, so both callers can pass the result on unchecked.
void remember(const std::optional<std::filesystem::path>& prepared, const std::filesystem::path& source) {
    if (prepared && !prepared->empty()) rememberPreparedSource(*prepared, source);
}

}  // namespace

void openVrsceneInStudio(const std::filesystem::path& path) {
    cancelBackgroundPreparation();
    bool reused = false, cancelled = false;
    const std::optional<std::filesystem::path> project = prepareVrscene(path, mainWindow(), reused, cancelled);
    const std::string name = path.filename().string();
    try {
        remember(project, path);
        if (cancelled) {
            openVrsceneStatus("Opening the scene was canceled.");
            return;
        }
        if (!project) return;
        StudioProject loaded = storage::loadStudioProject(*project);
        const std::filesystem::path open = documentHooks().openScenePath ? documentHooks().openScenePath() : std::filesystem::path();
        // Compares the loaded project's scene file, so another spelling of the same path or a link
        // to it also matches. The open scene then stays as it is.
        if (sameFile(loaded.scenePath, open)) {
            openVrsceneStatus("This scene is already open.");
            return;
        }
        if (documentHooks().requestProject) documentHooks().requestProject(std::move(loaded));
        std::error_code error;
        // This file beside the project marks a preview. It is tested first and so outranks
        // `reused`; an error in the test counts as absent.
        if (std::filesystem::exists(project->parent_path() / "progressive.json", error))
            openVrsceneStatus("Preview of " + name + ": materials are still loading");
        else if (reused)
            openVrsceneStatus("Opened from the scene cache: " + name);
        else
            openVrsceneStatus("Scene prepared: " + name);
    } catch (const std::exception& e) {
        if (documentHooks().reportError) documentHooks().reportError(mainWindow(), e.what(), "Open scene", name, false);
    }
}

// Both flags are dropped here: the caller gets the same empty answer for a failure and a cancel.
std::optional<std::filesystem::path> openSceneFromCommandLine(const std::filesystem::path& path) {
    bool reused = false, cancelled = false;
    std::optional<std::filesystem::path> project = prepareVrscene(path, 0, reused, cancelled);
    remember(project, path);
    return project;
}

}  // namespace documents
