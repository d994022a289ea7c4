/*
 * Builds the studio's main window, its viewport and its panels from a project, or rebuilds the
 * children inside a main window that already exists. buildStudioShell drives the work: first the
 * shared state, then window, scale and font, then the panels, and last layout, placement and the
 * first paint. The helpers above it work on the same StudioShellState, and the numeric rows are
 * bound to addresses inside it. Stages are marked on the state's clock, whose text ends the SHELL
 * BUILD log line. An invalid material count, or a main window, font or viewport that cannot be
 * created, ends the build with an exception.
 */
#include "app/process/log_stream.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window_manager.h"
#include "storage/host_settings.h"
#include "storage/viewer_settings.h"
#include "studio/shell/lights_hookup.h"
#include "studio/shell/live_merge_hookup.h"
#include "studio/shell/material_editor_hookup.h"
#include "ui/updater/updater_entry.h"
#include "ui/materials/material_editor_panel.h"
#include "studio/shell/camera_lister_panel.h"
#include "studio/shell/camera_binding.h"
#include "studio/shell/empty_state.h"
#include "studio/shell/environment_hookup.h"
#include "studio/shell/project_open_save.h"
#include "studio/shell/log_and_thumbnails_hookup.h"
#include "studio/shell/render_settings_hookup.h"
#include "studio/shell/objects_hookup.h"
#include "studio/shell/post_hookup.h"
#include "studio/shell/states_hookup.h"
#include "ui/states/states_tab.h"
#include "ui/states/tab_state_row.h"
#include "studio/shell/shell_layout.h"
#include "studio/shell/shell_lifecycle.h"
#include "studio/shell/shell_menus.h"
#include "studio/shell/http_api_calls.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/shell_window.h"
#include "studio/shell/camera_options_hookup.h"
#include "ui/cameras/camera_options_panel.h"
#include "studio/shell/shell_trackbars.h"
#include "studio/shell/status_bar.h"
#include "studio/shell/queue_hookup.h"
#include "ui/queue/queue_panel.h"
#include "studio/shell/studio_shell.h"
#include "studio/shell/undo_studio.h"
#include "studio/shell/window_placement.h"
#include "studio/tools/tools_lifecycle.h"
#include "ui/cameras/camera_looks.h"
#include "ui/documents/document_services.h"
#include "ui/focus_cues.h"
#include "ui/icons.h"
#include "ui/lighting/environment_panel.h"
#include "ui/navigation/gizmo/writeback_pump.h"
#include "ui/objects/objects_tab.h"
#include "ui/objects/objects_tab_state.h"
#include "ui/states/post/post_panel.h"
#include "ui/numeric_row.h"
#include "ui/owner_buttons.h"
#include "ui/render/render_settings_panel.h"
#include "ui/render/wheel_policy.h"
#include "ui/shell_services.h"
#include "ui/states/undo_brackets.h"
#include "ui/themed_dialog/themed_ui.h"
#include "ui/ui_scale.h"
#include "ui/window_call_probe.h"
#include "studio/shell/animation_hookup.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace studio {
namespace {

constexpr const char* kShellClass = "TulvoStudioShell";
constexpr const char* kViewportClass = "TulvoStudioViewport";
constexpr std::uint32_t kOverlappedWindow = wl::WS_CAPTION | wl::WS_SYSMENU | wl::WS_THICKFRAME;

// While this hook is in place, each creation or destruction of a window on the thread is a chance
// to drain pending messages, so a long build does not leave them waiting until its end. The next
// hook's answer is passed back, so this one does not itself refuse a window.
std::intptr_t shellBuildHook(int code, std::uintptr_t wp, std::intptr_t lp) {
    if (code == wl::HCBT_CREATEWND || code == wl::HCBT_DESTROYWND) drainPendingMessages();
    return wl::callNextHook(buildHookState().hook, code, wp, lp);
}

// The typed-range hook of every numeric row: the lighting words' own ranges (the live
// field of view has none).
bool lookupBoundValueRange(float* value, float* low, float* high) {
    StudioShellState& s = shellState();
    float* first = s.lighting.words.data();
    // A row is recognised by the address it is bound to: only pointers into the lighting words
    // qualify, and the distance from the first word is the index. A row bound to lighting[3] gives
    // 3; a value held elsewhere returns false and leaves low and high untouched.
    if (value < first || value >= first + lighting::kWordCount) return false;
    int index = static_cast<int>(value - first);
    if (index == 10) return false;
    const lighting::WordInfo& info = lighting::kWords[static_cast<std::size_t>(index)];
    if (!info.hasRange()) return false;
    *low = static_cast<float>(info.minimum);
    *high = static_cast<float>(info.maximum);
    return true;
}

// The buttons get a size but no useful position here, since layoutStudio places them later. The
// range hook is set before the exposure row is made, and the icons are loaded once the buttons
// exist.
void createViewportBar(StudioShellState& s) {
    s.pauseButton = createChildControl("BUTTON", "Pause", 0, 0, 0, 26, 25, cmd::kPause);
    s.homeButton = createChildControl("BUTTON", "Home camera", 0, 0, 0, 26, 25, cmd::kHomeCamera);
    s.renderSettingsButton = createChildControl("BUTTON", "Render settings", 0, 0, 0, 32, 25, cmd::kRenderSettingsBar);
    setTooltip(s.pauseButton, "Pause / resume rendering");
    setTooltip(s.homeButton, "Home camera (H)");
    setTooltip(s.renderSettingsButton, "Render settings");
    s.denoiserButton = createChildControl("BUTTON", "Denoiser: Off", 0, 0, 0, 120, 25, 540);
    s.performanceButton = createChildControl("BUTTON", "Performance: Off", 0, 0, 0, 140, 25, 545);
    setTooltip(s.performanceButton,
               "Upscaling: traces fewer pixels while you move and rebuilds the full image (DLSS / FSR). Off = every pixel traced.");
    s.beautyLabel = createChildControl("STATIC", "Beauty", wl::SS_CENTER, 0, 0, 76, 25, 0);
    setNumericRowTypedRangeHook(lookupBoundValueRange);
    s.exposureRow = createNumericRow(s.main, s.uiFont, "", " EV", &s.lighting[0], -16, 16, 0.1f, false, false);
    // The bar shows no label; the window text names the row where messages speak of it (its keys).
    wl::setWindowText(s.exposureRow, "Exposure");
    loadBarIconPngs(s.paused);
}

void createTabs(StudioShellState& s) {
    static const struct {
        const char* text;
        // The order is the tab index that rightTab holds: ids 301 to 304 are tabs 0 to 3 and 2700
        // is tab 4. The tooltips below rely on the same positions.
        int id;
    } right[5] = {{"Environment", 301}, {"Materials", 302}, {"Lights", 303}, {"States", 304}, {"Objects", 2700}};
    for (int i = 0; i < 5; ++i) s.rightTabs[static_cast<std::size_t>(i)] = createChildControl("BUTTON", right[i].text, 0, 0, 0, 80, 35, right[i].id);
    setTooltip(s.rightTabs[3], "Scene states");
    setTooltip(s.rightTabs[4], "Objects: host objects, visibility, isolate, frame");
}

// The three tabs abut and fill the left strip: 0 + 80 = 80, 80 + 139 = 219 and 219 + 112 = 331. A
// change to one width moves the tabs after it.
void createLeftTabs(StudioShellState& s) {
    s.leftTabs[0] = createChildControl("BUTTON", "Camera", 0, 0, 70, 80, 35, 201);
    s.leftTabs[1] = createChildControl("BUTTON", "Color correction", 0, 80, 70, 139, 35, 202);
    s.leftTabs[2] = createChildControl("BUTTON", "Render settings", 0, 219, 70, 112, 35, 203);
}

void createSliderRows(StudioShellState& s) {
    auto& table = lightingSliderTable();
    // The range of entry 7 is set before the loop, because a row receives its limits when it is
    // created.
    table[7].minimum = 30;
    table[7].maximum = 90;
    LightingSettings defaults;
    for (SliderSpec& row : table) {
        // Words 11 and 15 move in whole numbers, 9 and 25 in steps of 100, and the others in steps
        // of 0.01.
        bool integral = row.word == 11 || row.word == 15;
        float step = integral ? 1.0f : (row.word == 9 || row.word == 25) ? 100.0f : 0.01f;
        // Limits are multiplied by the row's scale, so a table minimum of 30 with a scale of 2
        // would give 60. The row edits the lighting word in place, which ties it to the lifetime
        // of the shell state.
        row.row = createNumericRow(s.main, s.uiFont, row.altLabel ? row.altLabel : row.label, row.unit ? row.unit : "",
                                   &s.lighting[row.word], row.minimum * row.scale, row.maximum * row.scale, step, row.word != 10, integral);
        if (!row.row) continue;
        // Word 0 has a default of its own, the words excluded below get none here, and the rest
        // take the value of a freshly constructed LightingSettings.
        if (row.word == 0) setNumericRowDefault(row.row, 0.11728859f);
        else if (row.word != 2 && row.word != 4 && row.word != 5 && row.word != 6 && row.word != 11 && row.word != 15)
            setNumericRowDefault(row.row, defaults[row.word]);
        // Each row waits hidden, out of sight, until the layout of its panel places it.
        wl::setWindowPos(row.row, -10000, -10000, 0, 0, wl::SWP_NOSIZE | wl::SWP_NOZORDER | wl::SWP_NOACTIVATE | wl::SWP_HIDEWINDOW);
    }
}

// The placement viewer.ini remembers, fitted to the monitors; none when it keeps none that fits.
std::optional<wl::WindowPlacement> storedPlacement() {
    std::optional<StoredPlacement> stored = parseWindowPlacement(storage::readViewerSetting("windowPlacement", ""));
    return stored ? fitStoredPlacement(*stored) : std::nullopt;
}

// The UI scale a new main window takes.
float newWindowScale() {
    // The first source that is not 0 wins: the override, then the pending DPI scale, then the
    // system DPI over 96, where 144 gives 1.5. A result that is not positive becomes 1.
    const float scale = uiScaleOverride() != 0 ? uiScaleOverride()
                        : pendingDpiScale() != 0 ? pendingDpiScale()
                                                 : static_cast<float>(wl::systemDpi()) / 96.0f;
    return scale > 0 ? scale : 1.0f;
}

// Centres a newly created window so that it has a sensible place even when nothing is remembered.
// A placement already known to the state wins over the stored one. A stored one is only noted
// here; buildStudioShell applies it near its end, after the children exist. A reused window stays
// where it is.
void restorePlacement(StudioShellState& s, bool fresh) {
    if (!fresh) return;
    wl::MonitorInfo monitor = wl::primaryMonitor();
    wl::Rect r = centredShellRect(monitor.work, s.uiScale);
    wl::setWindowPos(s.main, r.left, r.top, r.width(), r.height(), wl::SWP_NOACTIVATE | wl::SWP_NOZORDER);
    if (s.placementKnown) return;
    std::optional<wl::WindowPlacement> fitted = storedPlacement();
    if (!fitted) return;
    s.placement = *fitted;
    s.placementKnown = true;
    log_stream::Line("WINDOW PLACEMENT restored")
        .raw(" " + std::to_string(fitted->normal.left) + "," + std::to_string(fitted->normal.top) + " " +
             std::to_string(fitted->normal.width()) + "x" + std::to_string(fitted->normal.height()) +
             (fitted->showCmd == wl::SW_SHOWMAXIMIZED ? " maximised" : ""))
        .write();
}

}  // namespace

// Gives 0 once the window is destroyed, even if the state still holds its old handle.
wl::WindowHandle shellMainWindow() { return wl::isWindow(shellState().main) ? shellState().main : 0; }
wl::WindowHandle shellViewportWindow() { return wl::isWindow(shellState().viewport) ? shellState().viewport : 0; }

// Works out the viewport's pixel size before the main window exists, and returns false when that
// window is already there or a side comes out as 0 or less. It must choose scale and placement in
// the same order as the build, or the planned size differs from the real one.
bool plannedViewportSize(int& width, int& height) {
    const StudioShellState& s = shellState();
    if (wl::isWindow(s.main)) return false;
    const float scale = newWindowScale();
    // The main window's client is its whole rectangle: where the placement puts it
    // (maximised: its monitor's work area), else the centred first size.
    const wl::MonitorInfo primary = wl::primaryMonitor();
    wl::Rect client = centredShellRect(primary.work, scale);
    std::optional<wl::WindowPlacement> placement = s.placementKnown ? std::optional(s.placement) : storedPlacement();
    if (placement) {
        client = placement->normal;
        // The normal rectangle picks the monitor of a maximised window; if no monitor matches it,
        // the primary one is used.
        if (placement->showCmd == wl::SW_SHOWMAXIMIZED)
            client = wl::monitorFromRect(placement->normal).value_or(primary).work;
    }
    viewportPixelSize(client.width(), client.height(), scale, width, height);
    return width > 0 && height > 0;
}

wl::Rect shellViewportRect() {
    StudioShellState& s = shellState();
    wl::Rect r{};
    // Without a viewport, or when its rectangle cannot be read, the result is an empty rectangle.
    if (!s.viewport || !wl::getWindowRect(s.viewport, r)) return {};
    return wl::mapRectToClient(0, s.main, r);
}

void appendShellCommandHandler(ShellCommandHandler handler) {
    // A null handler is dropped, but a repeated one is stored again, which is why a hookup that
    // can run twice removes its link first.
    if (handler) shellState().handlers.push_back(handler);
}
void removeShellCommandHandler(ShellCommandHandler handler) {
    auto& h = shellState().handlers;
    // Erases each entry equal to the handler, and does nothing when there is none.
    h.erase(std::remove(h.begin(), h.end(), handler), h.end());
}
void setShellRenderLocked(bool locked) { shellState().renderLockedBySession = locked; }

// Returns the handles of the main window and the viewport. The order inside matters: a hookup
// usually comes before the builder that uses its host record, and layout waits until the controls
// exist. A null viewportProcedure falls back to the default window procedure.
ShellWindows buildStudioShell(wl::WndProc viewportProcedure, CameraState& camera, const StudioProject& project,
                              unsigned materialCount, wl::WindowHandle reuse) {
    StudioShellState& s = shellState();
    // Checked before the state is changed, so a count outside 1 to 65535 leaves an existing shell
    // as it was.
    if (materialCount < 1 || materialCount > 65535) throw std::runtime_error("Invalid validated scene material count");
    // Reuse needs a live window that is also the state's main window; with other handles a new
    // main window is created.
    bool reusing = reuse && wl::isWindow(reuse) && reuse == s.main;
    bool frozen = reusing && wl::isWindowVisible(reuse);
    // Painting is switched off for a visible reused window so that the half-built children are not
    // shown, and switched on again after the first layout.
    if (frozen) wl::sendMessage(reuse, wl::WM_SETREDRAW, 0, 0);
    auto start = std::chrono::steady_clock::now();
    s.clock = StageClock{};
    BuildHookState& hook = buildHookState();
    bool installedHook = false;
    // Only the outermost build installs the hook. A build that starts while one is active shares
    // its hook and leaves the removal to it.
    if (!hook.active) {
        hook.lastTick = wl::clockMs();
        hook.answers = 0;
        hook.maxGap = 0;
        hook.hook = wl::setWindowsHook(wl::WH_CBT, shellBuildHook, wl::currentThreadId());
        hook.active = true;
        installedHook = true;
        setShellBuildHookInstalled(true);
    }
    // The destructor also runs when the build throws, so the hook and its active flag do not
    // outlast the build that set them.
    struct HookRemoval {
        bool armed;
        ~HookRemoval() {
            if (!armed) return;
            BuildHookState& h = buildHookState();
            if (h.hook) wl::unhookWindowsHook(h.hook);
            h.hook = 0;
            h.active = false;
            setShellBuildHookInstalled(false);
        }
    } hookRemoval{installedHook};

    if (reusing) {
        // The old children go before the state they show is reset and before new ones are created
        // under the same parent.
        destroyShellChildren(reuse);
        beginStartupStage(s.clock, "clear");
    }
    resetSceneFlags(s);
    resetEmptyState();
    s.leftTab = s.rightTab = 0;
    takeProject(s, camera, project, materialCount);
    // The last argument tells whether there is a scene; the empty studio has no scene path.
    bindStudioCameras(s, camera, !project.scenePath.empty());
    cameras::initCameraLooks(project.cameraEnvironments);
    installUndoStudioHooks();
    ensureThemedUi();
    installFocusCues();
    installStudioDocumentHooks();

    wl::registerClass(wl::WindowClass{kShellClass, studioShellWndProc, 0, 0x1C1C1C, true});
    std::string title = documents::documentWindowTitle(s.documentIdentity);
    if (reusing) {
        wl::setWindowText(reuse, title);
    } else {
        // The size given here is provisional, since restorePlacement moves and sizes a new window
        // a few steps later.
        s.main = wl::createWindowEx(0, kShellClass, title, kOverlappedWindow | wl::WS_CLIPCHILDREN, 80, 50, 1600, 900, 0, 0);
        if (!s.main) throw std::runtime_error("Cannot create studio window");
    }
    setStudioShellWindow(s.main);
    if (const HttpApiCalls& api = httpApiCalls(); api.start) {
        // Ready before it listens: a client that saw the listening line finds it ready.
        api.setReady(true);
        api.start(s.main);
    }
    applyDarkWindowFrame(s.main);
    // The scale is made global before the font is created, and both come before the controls,
    // because numeric rows are handed s.uiFont at creation.
    s.uiScale = newWindowScale();
    setGlobalUiScale(s.uiScale);
    s.uiFont = createUiFont();
    if (!s.uiFont) throw std::runtime_error("Cannot create studio font");
    setShellUiFont(s.uiFont);
    restorePlacement(s, !reusing);
    s.outputWidth = project.outputWidth;
    s.outputHeight = project.outputHeight;
    buildStudioMenuBar();
    beginStartupStage(s.clock, "menus");
    wl::dragAcceptFiles(s.main, true);

    wl::registerClass(wl::WindowClass{kViewportClass, viewportProcedure ? viewportProcedure : wl::defWindowProc, 0, 0x1C1C1C, true});
    // The rectangle is only a starting value; layoutStudio gives the viewport its real one.
    s.viewport = wl::createWindowEx(0, kViewportClass, "Halcyte viewport", wl::WS_CHILD | wl::WS_VISIBLE, 236, 120, 1040, 585, s.main, 0);
    if (!s.viewport) throw std::runtime_error("Cannot create render viewport");
    createViewportBar(s);
    buildToolBarButtons();
    beginStartupStage(s.clock, "bar");
    createTabs(s);
    // The panels of the right tabs, each builder followed by its own stage.
    states_tab::buildStatesTab();
    hookUpSceneStates(project);
    beginStartupStage(s.clock, "states");
    hookUpObjectsTab();
    createObjectsTab(project);
    // The Objects tab has no rollout panel for its state row.
    objectsTab().stateRow = ensureTabStateRow(3);
    beginStartupStage(s.clock, "objects");
    applyProjectTransformOverrides(project.transforms);
    beginStartupStage(s.clock, "transform");
    hookUpLightsTab();
    buildLightsTab(project);
    beginStartupStage(s.clock, "lights");
    hookUpMaterialEditor();
    materials::buildMaterialEditorPanel(project);
    // The Lights and Materials tabs have no rollout panel for their state rows either.
    for (int category : {1, 4}) ensureTabStateRow(category);
    beginStartupStage(s.clock, "materials");
    hookUpRenderQueuePanel();
    // The project's final render settings are applied once the queue panel has been hooked up.
    render_queue::applyFinalRenderSettings(project);
    beginStartupStage(s.clock, "queue");
    createLeftTabs(s);
    attachCameraListerWindow(s);
    beginStartupStage(s.clock, "cameras");
    // The help label is laid out with its tab's text but never shown.
    s.helpLabel = wl::createWindowEx(0, "STATIC", "", wl::WS_CHILD, 0, 0, 299, 440, s.main, 0);
    if (s.helpLabel) wl::sendMessage(s.helpLabel, wl::WM_SETFONT, s.uiFont, 0);
    createSliderRows(s);
    beginStartupStage(s.clock, "sliders");
    hookUpEnvironmentTab();
    hookUpLiveMerge();
    environment_tab::buildEnvironmentPanel(project);
    beginStartupStage(s.clock, "environment");
    hookUpCameraOptions();
    // The host record is filled in either case, but the panel is built only for a project that has
    // a scene.
    if (!project.scenePath.empty()) cameras::buildCameraOptionsPanel();
    beginStartupStage(s.clock, "camera_options");
    hookUpPostPanel();
    post_panel::buildPostPanel();
    beginStartupStage(s.clock, "color");
    hookUpRenderSettingsTab();
    render_settings::buildRenderSettingsRendering(project);
    beginStartupStage(s.clock, "render_settings");
    buildToolBarExtras();
    wheel_policy::installWheelPolicy();
    beginStartupStage(s.clock, "bar_extras");
    hookUpAnimationPanel(project);
    beginStartupStage(s.clock, "animation");
    s.statusBar = createStatusBar(s.main);
    s.statusWindow = s.statusBar->window;
    prepareToolsForShell();
    beginStartupStage(s.clock, "status");
    hookUpLogWindow();
    auditShownScene();
    startCardThumbnailTimer();
    beginStartupStage(s.clock, "audit");
    // Labels are refreshed once the panels exist and before the layout that follows.
    refreshAllLabels();
    wl::Rect client{};
    wl::getClientRect(s.main, client);
    layoutStudio(client.width(), client.height());
    beginStartupStage(s.clock, "layout");
    // Messages can run during the build, so the window is tested again before painting is switched
    // back on.
    if (frozen && wl::isWindow(s.main)) {
        wl::sendMessage(s.main, wl::WM_SETREDRAW, 1, 0);
        log_stream::writeLine("SHELL REUSE paint frozen during construction");
    }
    if (s.placementKnown) {
        wl::WindowPlacement p = s.placement;
        // A window last left minimised opens at its normal size, so that the studio does not start
        // out of sight.
        if (p.showCmd == wl::SW_SHOWMINIMIZED || p.showCmd == wl::SW_MINIMIZE) p.showCmd = wl::SW_SHOWNORMAL;
        wl::setWindowPlacement(s.main, p);
        wl::getClientRect(s.main, client);
        // Applying the placement can change the client size, so the first layout may no longer
        // fit.
        layoutStudio(client.width(), client.height());
    } else {
        // This start times the show alone. It hides the build's own start only within this block,
        // so the total logged below is unaffected.
        const auto start = windowCallStart();
        wl::showWindow(s.main, wl::SW_SHOWNORMAL);
        probeSlowWindowCall("show", s.main, start);
    }
    wl::updateSizeLimits(s.main);
    showRenderFrameForShell();
    beginStartupStage(s.clock, "placement");
    halcyte_update_ui::startUpdaterWithMainWindow();
    darkenShellTrackbars(s.main);
    beginStartupStage(s.clock, "darken");
    hideFocusCues(s.main);
    setFocusCuesHome(s.viewport);
    // Clearing the history, the changed mark and the user flag at the end keeps the edits made by
    // construction itself from counting as the user's.
    clearUndoHistory();
    documents::markDocumentClean();
    s.userActed = false;
    wl::setTimer(s.main, kShellSettleTimer, 4000);
    wl::setFocus(s.viewport);
    if (reusing) log_stream::Line("SHELL REUSED from the empty studio").text("scene", s.scenePath.string()).write();
    beginStartupStage(s.clock, "focus");
    // RDW_UPDATENOW paints before the call returns, so the paint stage includes the painting of
    // the children.
    wl::redrawWindow(s.main, nullptr, wl::RDW_INVALIDATE | wl::RDW_ERASE | wl::RDW_ALLCHILDREN | wl::RDW_UPDATENOW | wl::RDW_FRAME);
    beginStartupStage(s.clock, "paint");
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // The time since the last answer is a gap too: with a longest gap of 120 ms and 300 ms since
    // the last tick, the log reports 300.
    std::uint64_t sinceAnswer = wl::clockMs() - hook.lastTick;
    log_stream::Line("SHELL BUILD").field("ms", ms).field("reuse", reusing ? 1 : 0)
        .field("windows", static_cast<long long>(wl::descendantWindows(s.main).size()))
        .field("answered", hook.answers).field("max_gap_ms", static_cast<unsigned long long>(std::max(hook.maxGap, sinceAnswer)))
        .raw(" " + s.clock.text).write();
    // A close kept back in this flag is passed on now. The flag is cleared first so that it acts
    // once, and the message is posted so that the build can return its handles before the window
    // closes.
    if (s.carriedClose) {
        s.carriedClose = false;
        wl::postMessage(s.main, wl::WM_CLOSE, 0, 0);
    }
    return {s.main, s.viewport};
}

}  // namespace studio
