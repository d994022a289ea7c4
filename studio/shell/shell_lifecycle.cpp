/*
 * Takes the shell's windows down between scenes and brings its labels up to date afterwards. Both
 * teardown paths first rescue a waiting close request, then raise the shared sceneChange flag for
 * as long as windows are being destroyed. Rebuilding in place also saves the window placement and
 * resets the shell state before the children go. The shell state itself survives all this, which
 * is how the placement and the carried close reach the next scene.
 */
#include "studio/shell/lights_hookup.h"
#include "studio/shell/shell_lifecycle.h"
#include "ui/render/render_settings_panel.h"

#include "app/process/log_stream.h"
#include "live/host_link/conflicts.h"
#include "platform/wl/fonts.h"
#include "platform/wl/message_queue.h"
#include "studio/shell/camera_lister_panel.h"
#include "studio/shell/empty_state.h"
#include "studio/shell/log_and_thumbnails_hookup.h"
#include "studio/shell/shell_layout.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/status_bar.h"
#include "studio/shell/studio_chrome.h"
#include "studio/tools/tools_lifecycle.h"
#include "ui/materials/material_editor_panel.h"
#include "ui/materials/material_overrides.h"
#include "ui/cameras/camera_look_commands.h"
#include "ui/cameras/camera_options_panel.h"
#include "ui/cameras/camera_looks.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/documents/document_services.h"
#include "ui/icons.h"
#include "ui/lighting/environment_panel.h"
#include "ui/lighting/environment_preparation.h"
#include "ui/lighting/hdri_rows.h"
#include "ui/objects/objects_tab.h"
#include "ui/navigation/gizmo/overlay.h"
#include "ui/shell_services.h"
#include "ui/states/post/post_panel.h"
#include "ui/states/undo_brackets.h"
#include "ui/states/undo_labels.h"
#include "ui/lighting/environment_source_controls.h"
#include "ui/timeline/animation_panel.h"

#include <vector>

namespace studio {

bool takeWaitingClose(wl::WindowHandle window) {
    // Takes every posted message of the thread and puts back all but this window's
    // WM_CLOSE, keeping their order.
    std::vector<wl::Message> kept;
    // The result tells only whether this call met a close, while carriedClose stays set once
    // raised. From a queue of A, WM_CLOSE, B the function leaves A, B and returns true; several
    // closes collapse into one.
    bool found = false;
    wl::Message m;
    while (wl::peekMessage(m, false)) {
        // A paint message stays pending until its window is validated, so trying to remove it
        // would keep this loop spinning.
        if (m.message == wl::WM_PAINT || m.message == wl::WM_TIMER || m.raw) break;
        wl::peekMessage(m, true);
        // Removing WM_QUIT would swallow the request to end the thread, so it is posted again with
        // the same exit code.
        if (m.message == wl::WM_QUIT) {
            wl::postQuitMessage(static_cast<int>(m.wParam));
            break;
        }
        if (m.window == window && m.message == wl::WM_CLOSE) found = true;
        else kept.push_back(m);
    }
    // Posting back waits until the loop has ended; otherwise the loop would meet its own messages
    // again.
    for (const wl::Message& k : kept) wl::postMessage(k.window, k.message, k.wParam, k.lParam);
    StudioShellState& s = shellState();
    if (found) s.carriedClose = true;
    if (s.carriedClose) log_stream::writeLine("SHELL CLOSE carried over to the next scene");
    return found;
}

void resetShellState() {
    StudioShellState& s = shellState();
    stopCardThumbnailTimer();
    clearUndoHistory();
    resetEmptyState();
    detachCameraListerWindow();
    cameras::bindSavedCameras({});
    cameras::initCameraLooks(true);
    if (s.statusBar) s.statusBar->destroy();
    s.statusBar.reset();
    s.statusWindow = 0;
    s.viewport = s.helpLabel = s.exposureRow = 0;
    s.pauseButton = s.homeButton = s.renderSettingsButton = s.denoiserButton = s.performanceButton = s.beautyLabel = 0;
    s.leftTabs = {};
    s.rightTabs = {};
    // The slider table outlives the windows. A zero handle makes refreshAllLabels skip the row
    // until a new one exists.
    for (SliderSpec& row : lightingSliderTable()) row.row = 0;
    environment_tab::resetEnvironmentPanel();
    post_panel::resetPostPanel();
    cameras::forgetCameraOptionsPanel();
    cameras::forgetCameraLookRow();
    render_settings::resetRenderSettingsPanel();
    environment_tab::forgetEnvironmentSourceControls();
    forgetObjectsTabWindows();
    materials::destroyMaterialEditorPanel();
    if (s.chrome) destroyStudioChrome(*s.chrome);
    s.chrome.reset();
    clearIconBitmaps();
    if (s.uiFont) wl::deleteFont(s.uiFont);
    s.uiFont = 0;
    // The shared font handle is cleared too, so it does not go on naming a deleted font. The
    // retired fonts are those replaced by relayoutForDpi.
    setShellUiFont(0);
    for (wl::Font f : s.retiredFonts) wl::deleteFont(f);
    s.retiredFonts.clear();
    resetToolsForTeardown();
    resetGizmoOverlay();
    timeline::stopAnimationTimer();
}

// The window itself stays, so its placement is read while it still has its old state, and the
// settle timer is stopped before the controls go.
void destroyShellChildren(wl::WindowHandle main) {
    StudioShellState& s = shellState();
    takeWaitingClose(main);
    wl::WindowPlacement placement;
    if (wl::getWindowPlacement(main, placement)) {
        s.placement = placement;
        s.placementKnown = true;
    }
    wl::killTimer(main, kShellSettleTimer);
    s.sceneChange = true;
    environment_tab::forgetHdriRows();
    resetShellState();
    // The list is a snapshot, and destroying one window also destroys those it owns, hence the
    // check that each handle is still a window.
    for (wl::WindowHandle w : wl::topLevelWindows())
        if (wl::getOwner(w) == main && wl::isWindow(w)) wl::destroyWindow(w);
    // The children are listed afresh on every pass because destroying one may remove others. A
    // failed destroy ends the loop, and the bound stops it if new children keep appearing.
    for (int i = 0; i < 4096; ++i) {
        std::vector<wl::WindowHandle> children = wl::childWindows(main);
        if (children.empty() || !wl::destroyWindow(children.front())) break;
    }
    s.sceneChange = false;
}

// Destroys the window itself and does nothing for a handle that is no longer a window. Unlike
// destroyShellChildren it neither saves the placement nor calls resetShellState.
void destroyShellWindow(wl::WindowHandle window) {
    if (!wl::isWindow(window)) return;
    StudioShellState& s = shellState();
    takeWaitingClose(window);
    environment_tab::cancelEnvironmentPreparation();
    s.sceneChange = true;
    wl::destroyWindow(window);
    s.sceneChange = false;
}

void refreshAllLabels() {
    StudioShellState& s = shellState();
    // Conflicts whose override the user has reset meanwhile go before the texts count them.
    host_link::pruneLiveConflictsQuiet(host_link::mergeState(), host_link::mergeHooks());
    environment_tab::refreshEnvironmentLabels();
    environment_tab::refreshEnvironmentSourceTexts();
    post_panel::refreshPostPanelLabels();
    // The material editor follows undo and outside changes, but not its own row while dragged.
    if (!materials::materialEditGestureActive()) materials::refreshMaterialEditorIfOpen();
    cameras::refreshCameraOptionsLabels();
    refreshLightMixPanel();
    // The exposure row and the slider rows show their bound values again.
    if (s.exposureRow) wl::invalidateRect(s.exposureRow, nullptr, false);
    for (const SliderSpec& row : lightingSliderTable())
        if (row.row) wl::invalidateRect(row.row, nullptr, false);
    refreshToolLabels();
    render_settings::refreshRenderSettingsLabels();
    refreshUndoButtons();
}

void turnViewportDenoiserOff() {
    // The setting changes first, because the refresh that follows is meant to show the new value.
    shellState().viewportDenoiser = false;
    refreshAllLabels();
}

}  // namespace studio
