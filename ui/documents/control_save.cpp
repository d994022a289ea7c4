/*
 * Saves a project as a settings document and brings the studio's own state in line with the file.
 * The script's entry checks the path, then goes through the shared writer and logs the outcome.
 * The writer reads bindings and version from the scene's folder, saves, and after that touches the
 * current document, the host record and the clean baseline, in that order.
 */
#include "ui/documents/control_save.h"

#include "app/process/log_stream.h"
#include "package/installed_version.h"
#include "storage/project_file.h"
#include "ui/documents/current_document.h"
#include "ui/documents/document_services.h"
#include "ui/states/scene_state_store.h"

#include <stdexcept>

namespace documents {

SettingsWrite writeSettingsDocument(const std::filesystem::path& target, const StudioProject& project) {
    const std::filesystem::path sceneFolder = project.scenePath.parent_path();
    SettingsWrite out;
    out.bindings = storage::readHostBindings(sceneFolder);
    const std::string prepareVersion = storage::readPrepareVersion(sceneFolder);
    // Warnings of an earlier serialisation on this thread are not this save's.
    (void)storage::takeProjectSaveWarnings();
    out.saved = storage::saveSettingsPackage(target, project, out.bindings, prepareVersion, installedVersionText());
    out.warnings = storage::takeProjectSaveWarnings();
    setCurrentDocument(out.saved.path, storage::DocumentKind::Settings, project.scenePath);
    // The settings file is already written here, so a failure to record it must not make the whole
    // save look failed.
    try {
        storage::recordHostSettingsFile(out.bindings, out.saved.path, "settings");
    } catch (const std::exception& e) {
        log_stream::writeLine(std::string("HALCYTE HOST INDEX failed: ") + log_stream::escapeValue(e.what()));
    }
    markDocumentClean();
    captureSavedSceneState();
    return out;
}

ControlSaveResult saveSettingsForControl(const std::filesystem::path& path, const StudioProject& project) {
    if (!path.is_absolute() || !storage::hasDocumentPackageExtension(path)) {
        throw std::runtime_error("the settings file must be an absolute .halcyte path");
    }
    // An error while looking counts as not existing, so the kind check is skipped and the write
    // itself meets the problem. An existing settings document passes and is replaced.
    std::error_code error;
    if (std::filesystem::exists(path, error) &&
        storage::inspectDocumentFile(path).kind == storage::DocumentKind::Scene) {
        throw std::runtime_error("the file holds a full scene (3D content); choose another name");
    }
    const SettingsWrite written = writeSettingsDocument(path, project);
    log_stream::Line("HALCYTE SAVE SETTINGS ok (control)").text("file", written.saved.path.string())
        .field("bytes", written.saved.bytes).write();
    for (const std::string& warning : written.warnings) {
        log_stream::writeLine("HALCYTE SAVE SETTINGS warning: " + log_stream::escapeValue(warning));
    }
    return {written.saved.path, written.warnings};
}

}  // namespace documents
