#include "studio/shell/undo_studio.h"

#include "denoise/viewport_denoiser_choice.h"
#include "storage/project_json.h"
#include "studio/session/ui_requests.h"
#include "studio/shell/shell_lifecycle.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/studio_shell.h"
#include "studio/shell/undo_parts.h"
#include "studio/tools/colour_correction.h"
#include "studio/tools/live_link_menu.h"
#include "studio/tools/sample_limit_idle.h"
#include "ui/cameras/camera_looks.h"
#include "ui/cameras/camera_group_states.h"
#include "ui/cameras/camera_options_panel.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/materials/material_editor_controls.h"
#include "ui/materials/viewer_materials.h"
#include "ui/navigation/gizmo/transform_store.h"
#include "ui/objects/objects_model.h"
#include "ui/queue/queue_panel.h"
#include "ui/states/scene_state_store.h"
#include "ui/states/scene_states_edits.h"
#include "ui/states/states_tab.h"
#include "ui/states/undo_history.h"
#include "ui/lighting/detached_tabs.h"
#include "ui/lighting/lightmix/light_mix_tab.h"

#include <bit>

namespace studio {
namespace {

// The lists of the last snapshot: a list that did not change since is handed out again, so
// two snapshots share it and comparing them skips it.
struct LastLists {
    SharedList<LightOverride> lightValues;
    SharedList<ViewerLight> viewerLights;
    SharedList<SceneState> sceneStates;
    SharedList<MaterialOverride> materials;
    SharedList<material_lister::ViewerMaterial> viewerMaterials;
    SharedList<MaterialAssignment> assignments;
    SharedList<CameraGroup> cameraGroups;
    std::shared_ptr<const TransformOverrides> transforms;
    std::shared_ptr<const StateSets> stateSets;
    std::uint64_t sceneStatesEdits = 0;  // the edit count the two scene state lists were taken at
};
LastLists g_last;

template <class T>
SharedList<T> shared(SharedList<T>& last, const std::vector<T>& live) {
    if (!last || *last != live) last = shareList(live);
    return last;
}

UndoRenderSettings liveRenderSettings() {
    const StudioShellState& s = shellState();
    UndoRenderSettings r;
    r.viewportDenoiser = s.viewportDenoiser;
    r.performanceMode = s.viewportPerformance;
    r.vsync = s.vsync;
    r.fsrUpscaler = s.fsrUpscaler;
    r.finalDenoiser = s.oidnDenoiser;
    r.autoExposure = s.autoExposure;
    r.denoiserMode = liveViewportDenoiserMode();
    r.dlssQuality = liveViewportDlssQuality();
    return r;
}

void setRenderSettings(const UndoRenderSettings& r) {
    StudioShellState& s = shellState();
    s.viewportDenoiser = r.viewportDenoiser;
    s.viewportPerformance = r.performanceMode;
    s.vsync = r.vsync;
    s.fsrUpscaler = r.fsrUpscaler;
    s.oidnDenoiser = r.finalDenoiser;
    s.autoExposure = r.autoExposure;
    // The project's denoiser choice reaches the process-wide choice only when it changes: a
    // project that never set it leaves the choice the viewport runs with as it is.
    const bool choiceChanged = r.denoiserMode != liveViewportDenoiserMode() || r.dlssQuality != liveViewportDlssQuality();
    liveViewportDenoiserMode() = r.denoiserMode;
    liveViewportDlssQuality() = r.dlssQuality;
    if (choiceChanged)
        setViewportDenoiserChoice(r.denoiserMode, r.dlssQuality >= 0 ? r.dlssQuality : currentViewportDenoiserChoice().quality);
}

void setSceneStates(const UndoSceneStates& states) {
    liveSceneStates() = *states.states;
    liveActiveSceneState() = states.active;
    liveStateSets() = *states.sets;
    noteSceneStatesEdited();
    // The States tab shows the restored list with the restored active state chosen.
    sceneStateStore().selected = states.active;
    states_tab::refreshStatesTab();
}

// The render queue's texts count the cards and groups that are in place now.
void refreshQueueForCameras() {
    render_queue::refreshRenderQueuePanel();
    render_queue::refreshRenderQueueCameraTexts();
}

void setCameraCards(std::vector<CameraBookmark> cards) {
    shellState().cameras = std::move(cards);
    // The lister keeps its row while the cards still reach it.
    if (cameras::CameraLister* lister = cameras::cameraLister(); lister && !lister->activeIndex())
        lister->activeCamera = -1;
    refreshQueueForCameras();
}

void setCameraGroups(std::vector<CameraGroup> restored, const std::vector<CameraGroup>& before) {
    // A group a card names and the restored list lacks comes back, so no card loses its group.
    storage::collectCameraBoundNames(restored, shellState().cameras);
    shellState().cameraGroups = std::move(restored);
    cameras::noteCameraGroupsRestored(before);
    refreshQueueForCameras();
    states_tab::refreshStatesTab();
}

void restoreViewerMaterials(const UndoMaterialLister& lister) {
    materials::restoreViewerMaterials({*lister.rows, *lister.assignments});
}

std::string hostDisplayName() {
    const std::string host = liveLinkHostName();
    return host.empty() ? "the host" : host;
}

}  // namespace

void takeLiveStudio(UndoSnapshot& snapshot) {
    const StudioShellState& s = shellState();
    copyLightingSettingsForSave(snapshot.settings, s.lighting);
    UndoParts& p = snapshot.parts;
    if (s.camera) {
        p.cameraRoll = s.camera->roll;
        p.cameraView = *s.camera;
    }
    p.sunPosition = liveSunLocation();
    p.renderSettings = liveRenderSettings();
    p.lightLister = shared(g_last.lightValues, liveLightValues());
    p.viewerLights = shared(g_last.viewerLights, liveViewerLights());
    // The scene states can hold thousands of light values each: their lists are compared only
    // after an edit was noted since the last snapshot.
    if (!g_last.sceneStates || !g_last.stateSets || g_last.sceneStatesEdits != sceneStatesEditCount()) {
        shared(g_last.sceneStates, liveSceneStates());
        if (!g_last.stateSets || !(*g_last.stateSets == liveStateSets()))
            g_last.stateSets = std::make_shared<const StateSets>(liveStateSets());
        g_last.sceneStatesEdits = sceneStatesEditCount();
    }
    p.sceneStates.states = g_last.sceneStates;
    p.sceneStates.active = liveActiveSceneState();
    p.sceneStates.sets = g_last.stateSets;
    p.cameraCards = shareList(s.cameras);
    p.materials = shared(g_last.materials, liveMaterialOverrides());
    p.exposureNone = exposureNoneSelected();
    p.hiddenObjects = shareList(hiddenObjectIndexes());
    const TransformOverrides& transforms = currentTransformOverrides();
    if (!g_last.transforms || *g_last.transforms != transforms) g_last.transforms = std::make_shared<const TransformOverrides>(transforms);
    p.transforms = g_last.transforms;
    p.materialLister.rows = shared(g_last.viewerMaterials, liveViewerMaterials());
    p.materialLister.assignments = shared(g_last.assignments, liveMaterialAssignments());
    p.cameraGroups = shared(g_last.cameraGroups, s.cameraGroups);
    p.activeLook = currentActiveViewLook();
}

void installUndoStudioHooks() {
    g_last = {};
    UndoStudioHooks h;
    h.take = takeLiveStudio;
    h.colorCorrectionOff = [] { return colorCorrectionOff(); };
    h.enableColorCorrection = [] { setColorCorrectionEnabled(true); };
    h.setWord = [](int word, std::uint32_t bits) { shellState().lighting[word] = std::bit_cast<float>(bits); };
    h.cameraExists = [] { return shellState().camera != nullptr; };
    h.setCameraViewKeepRoll = [](const CameraState& view) {
        CameraState& camera = *shellState().camera;
        const float roll = camera.roll;
        camera = view;
        camera.roll = roll;
    };
    h.setCameraRoll = [](float roll) { shellState().camera->roll = roll; };
    h.setSunPosition = [](const SunLocation& sun) { liveSunLocation() = sun; };
    h.setRenderSettings = setRenderSettings;
    h.lightsLockedToHost = [] { return lightsLockedToHost(); };
    h.materialsLockedToHost = [] { return materialsLockedToHost(); };
    h.objectsLockedToHost = [] { return objectsLockedToHost(); };
    h.hostDisplayName = hostDisplayName;
    // The session loop hands the restored lists to the renderer.
    h.restoreLightValues = [](const std::vector<LightOverride>& values) {
        liveLightValues() = values;
        studioUiRequests().lightOverrides = values;
        // The panel shows them too; a list that does not fit its scene is reported by the caller.
        if (lightmix::LightMixPanel* panel = lightmix::currentLightMixPanel()) panel->restoreLightValues(values);
    };
    h.setViewerLights = [](const std::vector<ViewerLight>& lights) {
        liveViewerLights() = lights;
        studioUiRequests().viewerLights = lights;
        if (lightmix::LightMixPanel* panel = lightmix::currentLightMixPanel()) panel->setViewerLights(lights);
    };
    h.setSceneStates = setSceneStates;
    h.setCameraCards = setCameraCards;
    h.cameraGroups = [] { return shellState().cameraGroups; };
    h.setCameraGroups = setCameraGroups;
    h.installViewLook = installActiveViewLook;
    // Camera looks: each outermost step starts with the look's one-step flags clear, and its
    // commit first lets the active camera take a changed environment or exposure as its own.
    h.resetCameraLookEditMarks = cameras::clearLookSwitchFlags;
    h.editCameraLook = cameras::editCameraLook;
    h.setMaterials = [](const std::vector<MaterialOverride>& materials) {
        liveMaterialOverrides() = materials;
        studioUiRequests().materialOverrides = materials;
    };
    h.setExposureNone = [](bool none) { cameras::exposureMemory().none = none; };
    h.restoreHiddenObjects = restoreHiddenObjects;
    h.setTransformOverrides = [](const TransformOverrides& transforms) { setTransformOverrides(transforms, "undo / redo"); };
    h.restoreViewerMaterials = restoreViewerMaterials;
    h.refreshFrameOverlayFov = [] { shellState().fieldOfViewMirror = shellState().lighting[10]; };
    h.stopOrbit = [] {
        if (const wl::WindowHandle viewport = shellState().viewport; viewport && wl::isWindow(viewport))
            wl::postMessage(viewport, kMsgStopOrbit, 0, 0);
    };
    h.afterRestore = [] {
        leaveSampleLimitIdle();
        if (cameras::CameraLister* lister = cameras::cameraLister()) lister->rebuild();
        refreshAllLabels();
    };
    h.setStatus = [](const std::string& text) { setStatusMessage(text); };
    h.mainWindowExists = [] { return shellState().main != 0 && wl::isWindow(shellState().main); };
    // The material editor's Undo and Redo buttons follow the history.
    h.undoButton = [] { return materials::materialEditorPanel().undo; };
    h.redoButton = [] { return materials::materialEditorPanel().redo; };
    setUndoStudioHooks(std::move(h));
}

}  // namespace studio
