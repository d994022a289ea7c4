/*
 * Connects the saved-cameras panel to the shell's scene data. bindStudioCameras first takes down
 * what the last scene left behind (thumbnail request, command handler, lister window), then either
 * clears the binding or fills a new one. The binding carries addresses inside the shell state,
 * which the panel works on directly, and callbacks that look the shell up when they run. After it
 * is handed over the camera list is built, the drag handler is set on the lister and the window is
 * made over it, in that order.
 */
#include "studio/shell/camera_binding.h"

#include "studio/shell/camera_lister_panel.h"
#include "studio/shell/shell_lifecycle.h"
#include "ui/timeline/shots_from_cameras.h"
#include "studio/shell/status_bar.h"
#include "studio/shell/studio_shell.h"
#include "studio/tools/colour_correction.h"
#include "studio/tools/live_link_menu.h"
#include "ui/cameras/camera_cards_list.h"
#include "ui/cameras/camera_commands.h"
#include "ui/queue/queue_panel.h"
#include "ui/cameras/camera_link.h"
#include "ui/cameras/card_thumbnails.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/documents/document_identity.h"
#include "ui/navigation/navigation_host.h"
#include "ui/navigation/walk/mode.h"
#include "ui/states/scene_state_store.h"
#include "ui/lighting/environment_source_state.h"
#include "ui/timeline/animation_panel.h"

namespace studio {
namespace {

int cameraCommandHandler(wl::WindowHandle, int id, int, std::intptr_t lParam) {
    return cameras::cameraOptionsCommand(id, lParam);
}

// Takes the keyboard focus at once but posts the stop message, so the viewport handles it from its
// queue after this call has returned. A viewport handle that is zero or already destroyed makes it
// do nothing.
void stopOrbitAndFocus() {
    const wl::WindowHandle viewport = shellState().viewport;
    if (!viewport || !wl::isWindow(viewport)) return;
    wl::setFocus(viewport);
    wl::postMessage(viewport, kMsgStopOrbit, 0, 0);
}

}  // namespace

void bindStudioCameras(StudioShellState& s, CameraState& camera, bool sceneOpen) {
    // A thumbnail request of the scene before names a card of that scene: it never reaches
    // the card at the same place in the next one.
    cameras::dropCardThumbnail();
    // Removed on both paths before anything is appended, so opening scene after scene does not
    // stack up copies of the handler, and a studio without a scene has none.
    removeShellCommandHandler(cameraCommandHandler);
    // The window goes before the lister it paints.
    detachCameraListerWindow();
    // The empty binding replaces the addresses and callbacks of the scene before. Returning here
    // also leaves the handler off the chain and the lister without a window.
    if (!sceneOpen) {
        cameras::bindSavedCameras({});
        return;
    }
    appendShellCommandHandler(cameraCommandHandler);
    cameras::SavedCamerasBinding b;
    // These are addresses, not copies: `s` and `camera` have to stay where they are until a later
    // call rebinds or clears them.
    b.cameras = &s.cameras;
    b.view = &camera;
    // Points at one word inside the same lighting block that the next field lends whole, so a
    // change made through either is seen through both.
    b.fieldOfView = &s.lighting[lighting::word::fieldOfView];
    b.lighting = &s.lighting;
    b.sun = &s.panelProject.sunLocation;
    b.groups = &s.cameraGroups;
    b.sceneStates = &s.panelProject.sceneStates;
    b.editableSceneStates = &s.panelProject.sceneStates;
    b.stateSets = &s.panelProject.stateSets;
    b.homeCamera = &s.homeCamera;
    b.homeFieldOfView = &s.homeFieldOfView;
    b.nameCounter = &s.cameraNameCounter;
    b.setStatus = [](const std::string& text) { setStatusMessage(text); };
    b.savedLighting = [](LightingSettings& out) { copyLightingSettingsForSave(out, shellState().lighting); };
    b.colorCorrectionOff = [] { return colorCorrectionOff(); };
    b.enableColorCorrection = [] { setColorCorrectionEnabled(true); };
    b.hostDrivesEnvironment = [] { return hostDrivesEnvironment(); };
    b.hostDisplayName = [] { return cameras::currentHostDisplayName(); };
    // A missing status bar reads as -1. The bar is looked up on each call, so it may be made or
    // dropped after the binding.
    cameras::bindCameraLinkIndicator([] {
        const StatusBar* bar = shellState().statusBar.get();
        return bar ? bar->snapshot.liveLinkState : -1;
    });
    b.autoExposure = [] { return shellState().autoExposure; };
    b.applyViewStates = [](const std::array<std::string, 4>& names, const std::string& camera) {
        return applyViewStates(names, camera);
    };
    // The mirror is brought level with the lighting word before the labels refresh, so nothing
    // drawn from it shows the old angle. The argument is ignored.
    b.refreshAfterStateChange = [](unsigned) {
        shellState().fieldOfViewMirror = shellState().lighting[lighting::word::fieldOfView];
        refreshAllLabels();
    };
    b.renderCameraGroup = [](const std::string& group, bool start) { render_queue::queueCameraGroup(group, start); };
    b.cameraGroupRenamed = [](const std::string& from, const std::string& to) { render_queue::onCameraGroupRenamed(from, to); };
    b.camerasChanged = [] {
        if (cameras::CameraLister* lister = cameras::cameraLister()) lister->rebuild();
        refreshAllLabels();
    };
    // The navigation host's callable may be unset; the answer is then false and nothing is called.
    b.frameWholeScene = [] {
        const NavigationHost& host = navigationHost();
        return host.frameWholeScene && host.frameWholeScene();
    };
    b.focusViewport = stopOrbitAndFocus;
    b.cameraActivated = [](const std::string& source, bool home) { timeline::setAnimationCardChoice(source, home); };
    b.activeCameraChanged = [] {
        if (documents::hqOutputFollowsCamera()) documents::updateHighQualityOutputDefault("camera");
    };
    // The same stop as focusViewport, but the keyboard focus stays where it is.
    b.stopOrbit = [] {
        const wl::WindowHandle viewport = shellState().viewport;
        if (viewport && wl::isWindow(viewport)) wl::postMessage(viewport, kMsgStopOrbit, 0, 0);
    };
    b.activeSceneStateIndex = [] { return static_cast<int>(shellState().panelProject.activeSceneState); };
    b.walkOn = [] { return navState().walkOn; };
    b.placeWalkerAtCamera = [] { return navigation::spawnWalkerAtCamera(); };
    b.walkOff = [] { navigation::setWalkMode(false); };
    b.armCardThumbnail = [](std::size_t index, bool edited) { cameras::armCardThumbnail(index, edited); };
    b.dropCardThumbnail = cameras::dropCardThumbnail;
    b.listerShown = [] {
        const cameras::CameraListerWindow* lister = cameraListerWindow();
        return lister && lister->window && wl::isWindowVisible(lister->window);
    };
    b.cameraUpdated = [](const CameraBookmark& camera) { timeline::cameraPathFollowCard(camera); };
    cameras::bindSavedCameras(b);
    cameras::buildCameraList();
    // The lister is fetched anew after the build and may be null; then no drag handler is set, and
    // attachCameraListerWindow makes no window either.
    if (cameras::CameraLister* lister = cameras::cameraLister())
        lister->dragOutHandler = [](std::size_t camera, wl::Point screen, bool released) {
            timeline::dropSavedCameraOnTimeline(camera, screen, released);
        };
    attachCameraListerWindow(s);
}

}  // namespace studio
