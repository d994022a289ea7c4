/*
 * Fills the navigation host, a table of callbacks through which viewport input reaches the
 * cameras, the settings, the pick tools and the renderer. Most callbacks look up the session or
 * shell state when they are called, so they follow later changes of scene or renderer. The status
 * callback instead holds the shell by reference, which must therefore outlive the table. After the
 * table, the navigation state is taken from the shell, and the input hook goes in last.
 */
#include "studio/viewport/navigation.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "storage/viewer_setting_keys.h"
#include "storage/viewer_settings.h"
#include "studio/session/shell.h"
#include "studio/session/state.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/shell_lifecycle.h"
#include "studio/viewport/objects_scene.h"
#include "studio/viewport/switch_fade.h"
#include "studio/tools/live_link_menu.h"
#include "studio/tools/sample_limit_idle.h"
#include "renderer/renderer.h"
#include "ui/materials/material_editor_panel.h"
#include "ui/cameras/camera_activation.h"
#include "ui/cameras/camera_options_panel.h"
#include "ui/cameras/camera_order_keys.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/lighting/scene_kind.h"
#include "ui/navigation/navigation_host.h"
#include "ui/navigation/viewport_input.h"
#include "ui/objects/objects_framing.h"
#include "ui/objects/objects_pick.h"
#include "ui/objects/objects_selection.h"
#include "ui/queue/render_progress_window.h"
#include "ui/render/render_region.h"
#include "ui/states/post/white_balance.h"
#include "ui/timeline/animation_panel.h"

void hookUpViewportNavigation(StudioShell& shell, wl::WindowHandle viewport) {
    NavigationHost& host = navigationHost();
    // Starts from an empty table, so no callback from an earlier shell survives the hook-up.
    host = NavigationHost{};
    // Hands out the address of the live camera, not a copy, so what navigation writes through it
    // changes the session's camera directly. The lighting callback below works the same way.
    host.camera = [] { return &session_state::liveCamera(); };
    host.lighting = [] { return &session_state::liveLightingSettings(); };
    // Either a running queue render or a lock held by the session is enough to hold the viewport.
    host.renderHoldsViewport = [] {
        const studio::StudioShellState& s = studio::shellState();
        return s.queueRenderRunning || s.renderLockedBySession;
    };
    host.highQualityRendering = [] { return studio::shellState().hqRenderRunning; };
    host.highQualityPageShown = [] { return studio::shellState().hqPage; };
    host.toggleAnimationPlayback = [] { timeline::toggleAnimationPlayback(); };
    host.mainWindow = [] { return studio::shellState().main; };
    host.setStatus = [&shell](const std::string& text) { shell.setStatusMessage(text); };
    host.classicStyle = [] { return storage::classicNavigationSetting(); };
    host.pageKeysFly = [] { return storage::pageKeysFlySetting(); };
    host.walkEyeHeight = [] { return cameras::walkEyeHeight(); };
    // The camera panel's fly speed row, speed button and walk button follow navigation.
    host.speedChanged = [] { cameras::navigationSpeedChanged(); };
    host.walkModeChanged = [] { cameras::walkModeButtonText(); };
    // The factor is stored as text, and "1" is the fallback when nothing has been saved.
    host.readSpeedFactor = [] { return storage::readViewerSetting("navigationSpeedFactor", "1"); };
    host.writeSpeedFactor = [](const std::string& text) { storage::writeViewerSetting("navigationSpeedFactor", text); };
    // The scene kind: detected only while the daylight balance is still the kind's default.
    host.exposureAtDaylightBalance = [] {
        // The comparison is exact on purpose: a balance moved even slightly from the default
        // counts as set by the user, and detection then leaves it alone.
        const LightingSettings& live = session_state::liveLightingSettings();
        return live[lighting::word::daylightBalance] == environment_tab::daylightBalanceEv(live, navState().sceneIsInterior);
    };
    host.setSceneKind = [](bool interior) {
        environment_tab::setSceneKind(session_state::liveLightingSettings(), studio::shellState().interiorScene, interior, true);
    };
    host.startSwitchFade = [](const std::string& reason) { switch_fade::startSessionFade(reason); };
    // Tool 2 is the material picker; setting tool 0 is how the callbacks below end it.
    host.materialPickerArmed = [] { return studio::activeTool() == 2; };
    host.regionDrawingArmed = [] { return render_region::isDrawingRegion(); };
    host.finishRegionDrag = [](wl::WindowHandle viewport, std::uint32_t message, std::intptr_t point) {
        return render_region::finishRegionDrag(viewport, message, point);
    };
    host.cancelRegionDrawing = [] { return render_region::cancelRegionDrawing(); };
    host.handleViewportHotkey = [](std::uintptr_t key) { return studio::handleViewportHotkey(key); };
    host.leaveSampleLimitIdle = [] { studio::leaveSampleLimitIdle(); };
    host.goHomeCamera = [] { cameras::goHomeCamera(); };
    host.savedCameraNames = [] {
        std::vector<std::string> names;
        for (const CameraBookmark& camera : cameras::savedCameras()) names.push_back(camera.name);
        return names;
    };
    host.activateCamera = [](int index) {
        // The sign is tested before the cast, since -1 would turn into a huge unsigned index.
        if (index >= 0) cameras::activateCamera(static_cast<std::size_t>(index));
    };
    host.stepCameraCard = [](int direction) { cameras::stepCamera(direction); };
    host.refreshLabels = [] { studio::refreshAllLabels(); };
    host.endMaterialPicker = [] { studio::setActiveTool(0); };
    host.whiteBalancePickArmed = [] { return post_panel::whiteBalancePicking(); };
    host.recordWhiteBalancePick = [](int x, int y, int width, int height) {
        post_panel::recordWhiteBalancePickClick(x, y, width, height);
    };
    host.endWhiteBalancePick = [] { post_panel::setWhiteBalancePicking(false); };
    host.endMaterialPicker = [] {
        studio::setActiveTool(0);
        materials::refreshMaterialEditorIfOpen();
    };
    host.requestSelectionAt = [](int x, int y, int width, int height) {
        // The renderer is looked up on each click, not captured, so a replaced renderer is picked
        // up without a new hook-up. With no renderer, or in a direct stream session, the click
        // requests nothing.
        if (Renderer* renderer = session_state::currentRenderer(); renderer && !session_state::directStreamSession())
            renderer->setCursorPixel(x, y, width, height);
    };
    host.armMaterialPickClick = [](int x, int y, int width, int height, bool keep) {
        // The click is armed before the cursor pixel is set, so the pick that the pixel brings
        // about already finds it waiting. With keep set the picker stays the active tool for
        // further clicks; otherwise the tool goes back to 0 after one.
        materials::armMaterialPickClick();
        if (!keep) studio::setActiveTool(0);
        if (Renderer* renderer = session_state::currentRenderer(); renderer && !session_state::directStreamSession())
            renderer->setCursorPixel(x, y, width, height);
    };
    host.clearObjectsSelection = [] { clearObjectsSelection(); };
    host.frameSelection = [] { return frameSelection(); };
    host.frameWholeScene = [] { return frameWholeScene(); };
    // The centre is handed on only when the lookup succeeds; an empty result tells navigation that
    // there is no selection centre to use.
    host.selectedObjectsCenter = []() -> std::optional<Vec3f> {
        Vec3f centre;
        return selectedObjectsCenter(centre) ? std::optional<Vec3f>(centre) : std::nullopt;
    };
    host.robustSceneBox = []() -> std::optional<std::pair<Vec3f, Vec3f>> {
        frame_bounds::Box box;
        // The call needs somewhere to put this flag, but the host's result has no place for it, so
        // it is dropped. The six box values become a low corner from 0 to 2 and a high corner from
        // 3 to 5.
        bool far = false;
        if (!robustSceneBox(box, far)) return std::nullopt;
        return std::pair<Vec3f, Vec3f>{{box.v[0], box.v[1], box.v[2]}, {box.v[3], box.v[4], box.v[5]}};
    };
    host.objectPickArmed = [] { return isObjectPickMode(); };
    host.endObjectPick = [](const std::string& reason) {
        // An empty reason is turned into no reason at all, so the pick mode can tell "nothing to
        // say" from a text.
        setObjectPickMode(false, reason.empty() ? std::nullopt : std::optional<std::string>(reason));
    };
    host.pickObjectAt = [](int x, int y, bool add) { pickStudioObjectAt(x, y, add); };
    host.selectObjectAt = [](int x, int y) { selectStudioObjectAt(x, y); };
    host.hostExposureToOffer = []() -> std::optional<float> {
        const studio::StudioShellState& s = studio::shellState();
        // An offer needs three things: the host has sent an exposure, it is not in use yet, and
        // auto exposure is off. If the host sent 12.5 and both switches are off, 12.5 is returned;
        // with auto exposure on, nothing is.
        if (!s.hostExposure.present || s.useHostExposure || s.autoExposure) return std::nullopt;
        return s.hostExposure.ev;
    };
    host.renderProgressShown = [] { return isRenderProgressWindowVisible(); };
    // The hint's card: "Match host camera" switches the host exposure on (command 6800)
    // unless it is on by then; "Keep Halcyte exposure" only closes the card.
    host.showExposureHintCard = [](const std::string& title, const std::string& text) {
        render_progress_ui::Result card;
        card.kind = render_progress_ui::ResultKind::Notice;
        card.title = title;
        card.message = text;
        // The shell state is read when the button is pressed, not when the card is made, because
        // the exposure may have been switched on in between. The command is posted, not sent, so
        // the card's action returns before the command is handled.
        card.action = [] {
            const studio::StudioShellState& s = studio::shellState();
            if (!s.useHostExposure && s.main) wl::postMessage(s.main, wl::WM_COMMAND, 6800, 0);
        };
        card.actionLabel = "Match host camera";
        card.closeLabel = "Keep Halcyte exposure";
        render_progress_ui::showResult(card);
    };
    // The project the shell took: its kind, and whether it asks for detection and the hint.
    ViewportNavState& nav = navState();
    // These three flags are copied once, at hook-up; later changes in the shell state do not reach
    // the navigation state through here.
    const studio::StudioShellState& taken = studio::shellState();
    nav.sceneIsInterior = taken.interiorScene;
    nav.sceneKindProbePending = taken.startExposureFromRule;
    nav.exposureHintPending = taken.startExposureFromHost;
    // Installed last, so that the first input message already finds the full callback table and
    // the navigation state of this project.
    navigation::installViewportInput(viewport);
}
