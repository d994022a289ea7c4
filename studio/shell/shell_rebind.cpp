#include "app/process/log_stream.h"
#include "studio/shell/lights_hookup.h"
#include "studio/shell/camera_binding.h"
#include "studio/shell/empty_state.h"
#include "studio/shell/log_and_thumbnails_hookup.h"
#include "studio/shell/shell_layout.h"
#include "studio/shell/shell_lifecycle.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/status_bar.h"
#include "studio/shell/studio_shell.h"
#include "studio/tools/render_frame.h"
#include "ui/cameras/camera_looks.h"
#include "ui/documents/document_services.h"
#include "ui/documents/document_identity.h"
#include "ui/render/viewport_settings.h"
#include "ui/lighting/environment_panel.h"
#include "ui/objects/objects_tab.h"
#include "ui/materials/saved_overrides.h"
#include "ui/cameras/camera_options_panel.h"
#include "ui/states/undo_brackets.h"
#include "ui/queue/queue_panel.h"
#include "studio/shell/states_hookup.h"
#include "ui/timeline/animation_panel.h"
#include "ui/timeline/keying.h"

#include <chrono>
#include <stdexcept>

namespace studio {

ShellWindows rebindShellForScene(CameraState& camera, const StudioProject& project, unsigned materialCount) {
    StudioShellState& s = shellState();
    if (!s.main || !s.viewport || !isEmptyStudio()) return {};
    if (materialCount < 1 || materialCount > 65535) throw std::runtime_error("Invalid validated scene material count");
    auto start = std::chrono::steady_clock::now();
    StageClock clock;
    bool frozen = wl::isWindowVisible(s.main);
    if (frozen) wl::sendMessage(s.main, wl::WM_SETREDRAW, 0, 0);
    leaveEmptyState();
    endStartupStage(clock, "empty_state");
    resetSceneFlags(s);
    takeProject(s, camera, project, materialCount);
    bindStudioCameras(s, camera, !project.scenePath.empty());
    cameras::initCameraLooks(project.cameraEnvironments);
    environment_tab::rebindEnvironmentPanel(project);
    rebuildLightsTab(project);
    cameras::buildCameraOptionsPanel();
    render_settings::applyViewportSettings(project);
    applyProjectHiddenObjects(project);
    hookUpSceneStates(project);
    timeline::applyProjectTimeline(project);
    // The panels above were built anew: their keyable rows take their channels again.
    timeline::installKeyableRowHooks();
    render_queue::applyFinalRenderSettings(project);
    documents::updateHighQualityOutputDefault("shell-rebound");
    wl::setWindowText(s.main, documents::documentWindowTitle(s.documentIdentity));
    s.outputWidth = project.outputWidth;
    s.outputHeight = project.outputHeight;
    endStartupStage(clock, "state");
    if (s.statusWindow) wl::setWindowText(s.statusWindow, "Preparing GPU scene...");
    reportApiState("");
    refreshAllLabels();
    auditShownScene();
    startCardThumbnailTimer();
    endStartupStage(clock, "labels");
    wl::Rect client{};
    wl::getClientRect(s.main, client);
    layoutStudio(client.width(), client.height());
    updateRenderFrameWindow();
    endStartupStage(clock, "layout");
    if (frozen && wl::isWindow(s.main)) wl::sendMessage(s.main, wl::WM_SETREDRAW, 1, 0);
    clearUndoHistory();
    documents::markDocumentClean();
    s.userActed = false;
    wl::setTimer(s.main, kShellSettleTimer, 4000);
    wl::setFocus(s.viewport);
    wl::redrawWindow(s.main, nullptr, wl::RDW_INVALIDATE | wl::RDW_ERASE | wl::RDW_ALLCHILDREN | wl::RDW_UPDATENOW | wl::RDW_FRAME);
    endStartupStage(clock, "paint");
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    log_stream::Line("SHELL REBOUND").field("ms", ms)
        .field("windows", static_cast<long long>(wl::descendantWindows(s.main).size()))
        .field("layers", materialCount).raw(" " + clock.text).text("scene", s.scenePath.string()).write();
    return {s.main, s.viewport};
}

ShellWindows keepShellForScene(CameraState& camera, const StudioProject& project, unsigned materialCount) {
    StudioShellState& s = shellState();
    if (!s.main || !s.viewport) return {};
    if (materialCount < 1 || materialCount > 65535) throw std::runtime_error("Invalid validated scene material count");
    bool clean = !documents::hasUnsavedChanges(false);
    s.switchRequest.reset();
    clearUndoHistory();
    s.camera = &camera;
    s.scenePath = project.scenePath;
    s.hostDocumentPath = hostDocumentOf(project);
    s.documentIdentity = documentIdentityOf(s.hostDocumentPath, project);
    documents::updateHighQualityOutputDefault("shell-kept");
    wl::setWindowText(s.main, documents::documentWindowTitle(s.documentIdentity));
    s.hostExposure = project.hostExposure;
    bool sameCameras = project.cameras.size() == s.cameras.size();
    for (std::size_t i = 0; sameCameras && i < s.cameras.size(); ++i)
        sameCameras = project.cameras[i].name == s.cameras[i].name && project.cameras[i].source == s.cameras[i].source;
    if (!sameCameras) s.cameras = project.cameras;
    s.materialCount = materialCount;
    materials::installProjectMaterials(project, materialCount);
    rebuildLightsTab(project);
    refreshAllLabels();
    auditShownScene();
    if (clean) documents::markDocumentClean();
    log_stream::Line("SHELL KEPT").field("clean", clean ? 1 : 0).text("scene", s.scenePath.string()).field("layers", materialCount).write();
    return {s.main, s.viewport};
}

}  // namespace studio
