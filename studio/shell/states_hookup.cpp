/*
 * Gives the scene states their access to the studio by filling one record of callables, then binds
 * the project's values and puts the states' command link into the shell's chain. The callables
 * look up the shell state, panels and editors when they are called, so they follow whatever is
 * current at that moment. Data runs both ways: getters hand over lights, materials, transforms and
 * visibility, while the apply and restore hooks push a state's values back.
 */
#include "studio/shell/states_hookup.h"

#include "platform/wl/message_queue.h"
#include "studio/shell/lights_hookup.h"
#include "studio/shell/shell_lifecycle.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/studio_shell.h"
#include "studio/tools/colour_correction.h"
#include "ui/lighting/detached_tabs.h"
#include "ui/lighting/lighting_presets.h"
#include "ui/lighting/lightmix/light_mix_tab.h"
#include "ui/cameras/camera_activation.h"
#include "ui/cameras/camera_link.h"
#include "ui/cameras/camera_lister.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/saved_overrides.h"
#include "ui/materials/viewer_materials.h"
#include "ui/navigation/gizmo/transform_store.h"
#include "ui/objects/objects_model.h"
#include "ui/objects/objects_visibility.h"
#include "ui/states/state_inline_rename.h"
#include "ui/states/scene_state_store.h"
#include "ui/states/states_commands.h"
#include "ui/states/state_transition.h"
#include "ui/states/state_changes_dialog.h"
#include "ui/states/states_tab.h"
#include "ui/themed_dialog/themed_message_box.h"

namespace studio {

void hookUpSceneStates(const StudioProject& project) {
    SceneStateHooks& h = sceneStateHooks();
    // Starting from an empty record keeps a callable of an earlier call from staying behind.
    h = SceneStateHooks{};
    // Until the States tab owns them, the records stay with the project the panels were given,
    // so saving and the undo history see them.
    h.sceneStates = []() -> std::vector<SceneState>& { return shellState().panelProject.sceneStates; };
    h.stateSets = []() -> StateSets& { return shellState().panelProject.stateSets; };
    h.activeSceneState = []() -> int& { return shellState().panelProject.activeSceneState; };
    h.lighting = []() -> LightingSettings& { return shellState().lighting; };
    h.hasLightMix = [] { return lightmix::currentLightMixPanel() != nullptr; };
    // Needs a current light mix panel, as the pointer is used untested; hasLightMix tells whether
    // there is one.
    h.lightValues = [] { return lightmix::currentLightMixPanel()->model.savedValues; };
    // The panel posts what it restored, so the live project and the renderer follow it.
    h.restoreLightValues = [](const std::vector<LightOverride>& values) {
        if (lightmix::LightMixPanel* panel = lightmix::currentLightMixPanel()) panel->restoreLightValues(values);
    };
    h.viewerLights = [] { return lightmix::currentLightMixPanel()->model.viewerLights; };
    h.restoreViewerLights = [](const std::vector<ViewerLight>& lights) {
        if (lightmix::LightMixPanel* panel = lightmix::currentLightMixPanel()) panel->setViewerLights(lights);
    };
    // Follows a renamed state into the cameras and camera groups. The four slots are compared by
    // name alone, so renaming "Day" to "Dusk" changes a card holding "Day" in both sceneState and
    // layoutState. The result tells whether a slot changed, and the lister is rebuilt just in that
    // case.
    h.renameBoundStates = [](const std::string& from, const std::string& to) {
        bool changed = false;
        const auto rename = [&](std::string& slot) {
            // The comma keeps both assignments under the `if`; with a semicolon `changed` would be
            // set even when no slot matched.
            if (slot == from) slot = to, changed = true;
        };
        for (CameraBookmark& c : shellState().cameras)
            for (std::string* slot : {&c.sceneState, &c.lightingState, &c.layoutState, &c.materialsState}) rename(*slot);
        for (CameraGroup& g : shellState().cameraGroups)
            for (std::string* slot : {&g.sceneState, &g.lightingState, &g.layoutState, &g.materialsState}) rename(*slot);
        if (changed)
            if (cameras::CameraLister* lister = cameras::cameraLister()) lister->rebuild();
        return changed;
    };
    h.hiddenObjects = [] { return hiddenObjectKeys(); };
    h.applyHiddenObjects = [](const std::vector<std::string>& keys) { applyHiddenObjects(keys, "scene state"); };
    h.materials = [] { return materials::materialEditor().overrides; };
    h.assignments = [] { return materials::viewerMaterials().assignments; };
    h.applyAssignments = [](const std::vector<MaterialAssignment>& list) {
        // Applying an equal list again is skipped, which spares the work behind it.
        if (list != materials::viewerMaterials().assignments) materials::applyMaterialAssignments(list);
    };
    h.applyMaterials = [](const std::vector<MaterialOverride>& saved) {
        materials::MaterialEditorState& e = materials::materialEditor();
        // The saved overrides are resolved first; the editor keeps the resolved list and that same
        // list is posted, so the two agree. Posting is skipped while the host has no callable for
        // it.
        e.overrides = materials::resolveSavedMaterialOverrides(saved);
        if (materials::materialEditorHost().postOverrides) materials::materialEditorHost().postOverrides(e.overrides);
        materials::refreshSceneMaterialList();
        materials::refreshMaterialEditorControls();
    };
    h.transforms = [] { return currentTransformOverrides(); };
    h.applyObjectTransforms = [](const std::vector<ObjectTransformOverride>& list) {
        // Starts from the current overrides and replaces the object list alone, so the light
        // transforms in force survive.
        TransformOverrides t = currentTransformOverrides();
        t.objects = list;
        setTransformOverrides(t, "scene state");
    };
    h.applyLightTransforms = [](const std::vector<LightTransformOverride>& list) {
        TransformOverrides t = currentTransformOverrides();
        t.lights = list;
        setTransformOverrides(t, "scene state");
    };
    h.objectsLockedToHost = [] { return objectsLockedToHost(); };
    h.materialsLockedToHost = [] { return materialsLockedToHost(); };
    h.hostName = [] { return cameras::currentHostDisplayName(); };
    h.autoExposure = [] { return shellState().autoExposure; };
    h.setStatus = [](const std::string& text) { setStatusMessage(text); };
    h.renameTabStateInline = renameTabStateInline;
    h.shownPresetName = lighting_presets::shownLightingPresetName;
    h.refreshPanels = [](unsigned mask) {
        // Bit value 2 asks for the light mix panel: mask 3 refreshes it and the labels, mask 1 or
        // 0 the labels alone.
        if (mask & 2u) refreshLightMixPanel();
        refreshAllLabels();
    };
    h.refreshStatesTab = [] { states_tab::refreshStatesTab(); };
    h.listSelection = [] { return states_tab::statesListSelection(); };
    h.nameFieldText = [] { return states_tab::statesNameFieldText(); };
    h.transitionMenu = [] { return states_tab::showTransitionMenu(); };
    h.stateMenu = [](int anchor, const std::vector<StateMenuItem>& items) { return states_tab::showStatesMenu(anchor, items); };
    h.confirm = [](const std::string& title, const std::string& text) {
        // An answer other than OK, such as Cancel, counts as a refusal.
        return themedMessageBox(shellState().main, text.c_str(), title.c_str(), wl::MB_OKCANCEL | wl::MB_ICONWARNING) ==
               static_cast<int>(wl::IDOK);
    };
    h.cameraCards = []() -> std::vector<CameraBookmark>& { return shellState().cameras; };
    h.cameraGroups = []() -> std::vector<CameraGroup>& { return shellState().cameraGroups; };
    h.refreshCameras = [] {
        if (cameras::CameraLister* lister = cameras::cameraLister()) lister->rebuild();
    };
    h.activateCamera = [](std::size_t index) { cameras::activateCamera(index); };
    h.lightingForSave = [] {
        LightingSettings saved;
        // The caller gets a separate record filled for saving, not a reference to the live
        // lighting.
        copyLightingSettingsForSave(saved, shellState().lighting);
        return saved;
    };
    h.colorCorrectionOff = [] { return colorCorrectionOff(); };
    h.enableColorCorrection = [] { setColorCorrectionEnabled(true); };
    h.showStateChanges = [] { showStateChangesDialog(shellState().main); };
    // The confirmation runs on the window layer's clock, the one its timers use.
    h.tickMs = [] { return static_cast<std::int64_t>(wl::clockMs()); };
    h.armDeleteTimer = [] { states_tab::armDeleteConfirmationTimer(); };
    // The snapshot is copied at the moment of the call; without a light mix panel its lights stay
    // empty. The last callable answers true while the shell is paused or hqPage is set.
    setTransitionHooks({[] {
                            TransitionSnapshot now;
                            now.lighting = shellState().lighting;
                            if (const lightmix::LightMixPanel* panel = lightmix::currentLightMixPanel())
                                now.lights = panel->model.savedValues;
                            now.materials = materials::materialEditor().overrides;
                            return now;
                        },
                        nullptr, [] { return shellState().paused || shellState().hqPage; }});
    applyStateTransitionSetting(project.stateTransition);

    // These values come from the project passed in, not from the live panels, whose contents may
    // differ. They are bound after the hooks are filled, so whatever binding reaches through the
    // record is already in place.
    SceneState values;
    values.lighting = project.lighting;
    values.lights = project.lightOverrides;
    values.viewerLights = project.userLights;
    values.hiddenObjects = project.hiddenObjects;
    values.materials = project.materials;
    values.objectTransforms = project.transforms.objects;
    values.lightTransforms = project.transforms.lights;
    bindSceneStates(values);
    states_tab::refreshStatesTab();
    // Removing first keeps the link from standing in the chain twice when the hookup runs again
    // for another project.
    removeShellCommandHandler(sceneStatesCommandLink);
    appendShellCommandHandler(sceneStatesCommandLink);
}

// Returns 0 when the scene states do not take the command, otherwise 1, or 2 for the ids 619 and
// 610.
int sceneStatesCommandLink(wl::WindowHandle, int id, int high, std::intptr_t) {
    if (!sceneStatesCommand(id, high)) return 0;
    // Typing in the name field and choosing in the list keep their focus (the list's keys and
    // its context menu from the keyboard).
    return id == 619 || id == 610 ? 2 : 1;
}

}  // namespace studio
