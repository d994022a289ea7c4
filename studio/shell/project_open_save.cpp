/*
 * Opens files in the studio, applies a project to the open scene, saves the current state as a
 * project, and supplies the hooks through which the documents code reaches the shell. A path is
 * sorted by kind first; a project is then loaded and either applied in place, when its scene is
 * the open one, or left in switchRequest. Saving runs the other way, from captureStudioProject()
 * to the file. Applying checks the project before it touches the shell state, and its steps depend
 * on their order because parts of the project are moved out on the way.
 */
#include "studio/shell/project_open_save.h"
#include "ui/queue/queue_panel.h"
#include "ui/queue/queue_run.h"
#include "ui/render/output_controls.h"
#include "ui/queue/render_workspace.h"
#include "ui/queue/queue_panel.h"
#include "ui/render/viewport_settings.h"

#include "app/process/log_stream.h"
#include "app/records/viewer_light_check.h"
#include "platform/wl/message_queue.h"
#include "storage/document_files.h"
#include "storage/project_file.h"
#include "storage/user_folders.h"
#include "storage/viewer_settings.h"
#include "studio/shell/empty_state.h"
#include "studio/shell/shell_lifecycle.h"
#include "studio/shell/shell_state.h"
#include "ui/cameras/camera_looks.h"
#include "ui/cameras/saved_cameras.h"
#include "studio/shell/studio_shell.h"
#include "ui/desktop_open.h"
#include "studio/tools/open_error_box.h"
#include "ui/documents/document_identity.h"
#include "ui/documents/document_open.h"
#include "ui/documents/document_services.h"
#include "ui/documents/document_texts.h"
#include "ui/documents/open_vrscene.h"
#include "ui/documents/save_settings.h"
#include "ui/lighting/environment_panel.h"
#include "ui/lighting/environment_preparation.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/saved_overrides.h"
#include "ui/states/undo_brackets.h"
#include "ui/themed_dialog/themed_file_dialog.h"
#include "ui/themed_dialog/themed_message_box.h"
#include "ui/lighting/environment_source.h"
#include "ui/states/scene_state_store.h"
#include "ui/states/scene_states_edits.h"
#include "ui/timeline/animation_panel.h"
#include "studio/session/host_hidden_objects.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace studio {
namespace {

void showProjectError(const std::string& text) {
    themedMessageBox(shellState().main, text.c_str(), "Project", wl::MB_ICONERROR);
}

// Asks the file system whether both paths lead to one file, so two spellings of the same path
// match. An empty path or a failed lookup counts as different, which sends openPathInStudio() down
// the switch route.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code error;
    bool same = std::filesystem::equivalent(a, b, error);
    return !error && same;
}

// Everything that can refuse a project is checked before the studio changes.
void checkProjectApplies(const StudioProject& project) {
    // Scene layers count from 1. With a count of 12, layers 1 to 12 pass, while 0 and 13 are
    // refused unless the override belongs to a material made in the studio.
    unsigned count = shellState().materialCount;
    // A material made in the studio lies past the scene's layers; its override finds the
    // layer by the material's name when the project's materials are installed.
    const auto madeInStudio = [&](const MaterialOverride& o) {
        // An override without a name cannot be matched, even if a viewer material has an empty
        // name too.
        return !o.name.empty() && std::any_of(project.viewerMaterials.begin(), project.viewerMaterials.end(),
                                              [&](const material_lister::ViewerMaterial& v) { return v.name == o.name; });
    };
    for (const MaterialOverride& o : project.materials)
        if ((o.layer < 1 || o.layer > count) && !madeInStudio(o))
            throw std::runtime_error("The project changes material " + std::to_string(o.layer) + " (\"" + o.name +
                                     "\"), which this scene does not have.");
    for (const ViewerLight& light : project.userLights)
        if (!isValidViewerLight(light)) throw std::runtime_error("The project holds a viewer light with values out of range.");
}

}  // namespace

void installStudioDocumentHooks() {
    documents::DocumentHooks hooks;
    hooks.capture = captureStudioProject;
    hooks.hostHiddenObjects = hostHiddenObjectKeys;
    hooks.outputFieldText = render_queue::queueOutputFieldText;
    hooks.setOutputFieldText = render_queue::setQueueOutputFieldText;
    hooks.sceneOpen = [] { return !isEmptyStudio() && !shellState().scenePath.empty(); };
    hooks.save = [] { documents::saveSettings(false); };
    hooks.reportError = reportOpenOrSaveError;
    hooks.statusMessage = [](const std::string& text) { setStatusMessage(text); };
    // A line its caller sends again every few hundred milliseconds: held like a status message
    // (unlogged) for a second, so the once-a-second status line does not replace it in between.
    hooks.statusLineText = [](const std::string& text) {
        StudioShellState& s = shellState();
        s.statusMessage = text;
        s.statusMessageExpiry = wl::clockMs() + 1000;
        // The text is kept in the state even when there is no status window yet.
        if (s.statusWindow) wl::setWindowText(s.statusWindow, text);
    };
    hooks.mainWindow = [] { return shellState().main; };
    hooks.openWithDesktop = [](const std::string& target) { return desktop_open::openWithDesktop(target); };
    // Only stores the project, replacing one that is still waiting; nothing is applied here.
    hooks.requestProject = [](StudioProject project) { shellState().switchRequest = std::move(project); };
    hooks.openScenePath = [] { return isEmptyStudio() ? std::filesystem::path() : shellState().scenePath; };
    hooks.openPath = [](const std::filesystem::path& path) { openPathInStudio(path); };
    hooks.openDialog = [] { openFileDialogCommand(false); };
    // applyProjectToOpenScene() takes its project by value and moves parts out of it, so the copy
    // made by this call leaves the caller's project whole.
    hooks.applyProject = [](const StudioProject& project) { applyProjectToOpenScene(project); };
    hooks.sceneNames = [] {
        documents::OpenSceneNames names;
        // No Light Mix rows in this studio yet: saved light overrides of another scene are skipped.
        for (const auto& [layer, name] : materials::materialEditor().materialMap) {
            // Names and layers are pushed in pairs: entry i of one list belongs to entry i of the
            // other.
            names.materialNames.push_back(name);
            names.materialLayers.push_back(layer);
        }
        // Cameras without a source are left out, so a position in this list is not a position in
        // the shell's cameras.
        for (const CameraBookmark& camera : shellState().cameras)
            if (!camera.source.empty()) names.cameraSources.push_back(camera.source);
        return names;
    };
    // Reading the flag also clears it, so one opened project is reported once.
    hooks.takeUserOpenedProject = [] { return std::exchange(shellState().switchRequestTaken, false); };
    hooks.projectPath = [] { return isEmptyStudio() ? std::filesystem::path() : shellState().currentProjectPath; };
    hooks.cameraNames = [](std::size_t& active) {
        std::vector<std::string> names;
        for (const CameraBookmark& camera : shellState().cameras) names.push_back(camera.name);
        // An index equal to the number of names means that no card is active: with three cameras,
        // 3. The names must therefore be collected before this line.
        active = cameras::activeCard().value_or(names.size());
        return names;
    };
    hooks.titleSource = [] { return shellState().documentIdentity; };
    // The hooks are handed over before the title timer starts, so that its ticks find them in
    // place.
    documents::setDocumentHooks(hooks);
    documents::startHostDocumentTitleTimer();
}

void applyProjectToOpenScene(StudioProject project) {
    // Must stay ahead of the first write to the shell state, because a throw here is what leaves
    // the studio unchanged.
    checkProjectApplies(project);
    StudioShellState& s = shellState();
    // A project that asks to frame the scene on opening leaves the live camera alone.
    if (s.camera && !project.frameSceneOnOpen) *s.camera = project.camera;
    // Posted to the viewport's queue, so this function does not wait for it to be handled.
    if (s.viewport) wl::postMessage(s.viewport, kMsgStopOrbit, 0, 0);
    s.lighting = project.lighting;
    // A second copy of one lighting value; it has to be renewed after lighting is replaced, or it
    // would keep the previous project's value.
    s.fieldOfViewMirror = s.lighting[10];
    s.viewportDenoiser = project.viewportDenoiser;
    // From here to the queue, members are moved out of project and must not be read from it again.
    s.cameras = std::move(project.cameras);
    s.cameraGroups = std::move(project.cameraGroups);
    render_queue::takeProjectQueue(std::move(project.renderQueue));
    render_queue::setPanelOutputSettings({render_output::elementMaskOf(project.hqElements), project.renderOutput});
    s.queueRenderRunning = false;
    s.outputWidth = project.outputWidth;
    s.outputHeight = project.outputHeight;
    render_queue::applyFinalRenderSettings(project);
    s.hostExposure = project.hostExposure;
    s.useHostExposure = project.useHostExposure;
    s.interiorScene = project.interiorScene;
    s.sunLocation = project.sunLocation;
    s.autoExposure = project.autoExposure;
    // Cameras, groups and queue have already been moved out, so this copy lacks them until they
    // are filled in again from the live state below.
    s.panelProject = project;
    noteSceneStatesEdited();
    materials::installProjectMaterials(project, s.materialCount);
    cameras::initCameraLooks(project.cameraEnvironments);
    // Taken from the live cameras after initCameraLooks(), so the panels' project starts with the
    // same cameras as the shell.
    s.panelProject.cameras = s.cameras;
    s.panelProject.cameraGroups = s.cameraGroups;
    s.panelProject.renderQueue = render_queue::renderRunState().queue;
    // Gets the record in the shell state, which outlives this call, and not the parameter, which
    // does not. The three members restored above must be in it by now.
    environment_tab::rebindEnvironmentPanel(s.panelProject);
    readoptSceneStates();
    render_settings::applyViewportSettings(s.panelProject);
    timeline::setPanelTimeline(s.panelProject.animation);
    // The host's sun and sky go back over the project's own lighting while the host owns them.
    environment_tab::applyEnvironmentSourceChoice(s.panelProject.environmentSource);
    // An empty path keeps the current environment, and a path equal to the current one is not
    // loaded a second time.
    if (!project.environmentFile.empty() && project.environmentFile != environment_tab::currentHdriPath())
        environment_tab::loadEnvironmentFile(project.environmentFile);
    refreshAllLabels();
    // Comes last, so that the changes made by applying the project do not count as unsaved edits.
    documents::markDocumentClean();
}

void openPathInStudio(const std::filesystem::path& path) {
    StudioShellState& s = shellState();
    log_stream::Line("SHELL OPEN").text("path", path.string()).write();
    // Scene files and packages are handed over whole and return early; the error box and the
    // recent-files entry below concern projects only.
    if (documents::isVrscenePath(path)) {
        documents::openVrsceneInStudio(path);
        return;
    }
    if (documents::isPackagePath(path)) {
        documents::applySettingsFile(path, false);
        return;
    }
    try {
        StudioProject project = storage::loadStudioProject(path);
        bool sceneOpen = !isEmptyStudio() && !s.scenePath.empty();
        if (sceneOpen && sameFile(project.scenePath, s.scenePath)) {
            // Has to be read before project is moved into the call on the next line.
            std::filesystem::path hostDocument = hostDocumentOf(project);
            applyProjectToOpenScene(std::move(project));
            // The title and the document follow only a project that applied.
            s.hostDocumentPath = hostDocument;
            s.documentIdentity = (hostDocument.empty() ? s.scenePath : hostDocument).string();
            if (s.main) wl::setWindowText(s.main, documents::documentWindowTitle(hostDocument.empty() ? path : hostDocument));
            log_stream::Line("SHELL PROJECT applied").text("path", path.string()).write();
        } else {
            // The title and document fields stay as they are, since the project is only waiting at
            // this point.
            s.switchRequest = std::move(project);
            log_stream::Line("SHELL PROJECT switch").text("path", path.string()).write();
        }
        // Reached by both branches but not after an exception, so a project that failed to load or
        // apply does not enter the recent list.
        documents::addRecentFile(path);
    } catch (const std::exception& e) {
        showProjectError(e.what());
    }
}

// The file is written before any state changes. If writing throws, the project path, the window
// title and the unsaved mark stay as they were.
void saveProjectTo(const std::filesystem::path& path) {
    StudioShellState& s = shellState();
    StudioProject project = captureStudioProject();
    storage::writeStudioProjectFile(path, project);
    // Stored as an absolute path, so it does not depend on a later change of the working
    // directory.
    s.currentProjectPath = std::filesystem::absolute(path);
    if (s.main) wl::setWindowText(s.main, documents::documentWindowTitle(path));
    documents::markDocumentClean();
    captureSavedSceneState();
    log_stream::Line("SHELL PROJECT saved").text("path", s.currentProjectPath.string()).write();
}

void openFileDialogCommand(bool save) {
    wl::OpenFileName record;
    record.owner = shellState().main;
    record.defaultExtension = "pstudio";
    if (save) {
        record.file = "Halcyte project.pstudio";
        record.filters = {{"Halcyte project (*.pstudio)", "*.pstudio"}};
    } else {
        record.filters = {{"Halcyte file or V-Ray scene (*.halcyte;*.vrscene;*.pstudio;*.k4pkg)", "*.halcyte;*.pstudio;*.vrscene;*.k4pkg"},
                          {"Halcyte file (*.halcyte)", "*.halcyte"},
                          {"Halcyte project (*.pstudio)", "*.pstudio"},
                          {"V-Ray scene (*.vrscene)", "*.vrscene"}};
    }
    bool chosen = save ? themedGetSaveFileName(record) : themedGetOpenFileName(record);
    // Cancelling the dialog ends the command without a message.
    if (!chosen || record.file.empty()) return;
    if (!save) {
        openPathInStudio(record.file);
        return;
    }
    // Saving reports failure by throwing, unlike openPathInStudio(), which shows its own project
    // errors, so only this branch needs a handler.
    try {
        saveProjectTo(record.file);
    } catch (const std::exception& e) {
        showProjectError(e.what());
    }
}

}  // namespace studio
