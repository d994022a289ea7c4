/*
 * Holds the process's one panel state and one table of shell callbacks, and runs the timeline
 * editor between them. Building the panel copies a project's timeline into the state, gives the
 * editor that copy's address and connects the editor's events to applying, keying, recording and
 * rendering. Those handlers capture nothing and look the state up when they run. The editor is
 * absent before a build, after a teardown or without a main window, so code here tests for it
 * before use. Bar visibility and expansion live outside the editor and outlast it.
 */
#include "ui/timeline/animation_panel.h"

#include "app/process/log_stream.h"
#include "platform/wl/input.h"
#include "platform/wl/window.h"
#include "storage/viewer_settings.h"
#include "ui/timeline/host_animation.h"  // circle: host values are released after every edit
#include "ui/timeline/host_frames.h"  // circle: resetting the panel forgets the host frame requests
#include "ui/timeline/flight_recorder.h"  // circle: the recorder works on the panel
#include "ui/timeline/keying.h"  // circle: the row hooks key the panel timeline
#include "ui/timeline/render_animation_dialog.h"  // circle: the form renders the panel timeline
#include "ui/timeline/shots_from_cameras.h"  // circle: shots are made on the panel
#include "ui/cameras/saved_cameras.h"
#include "ui/cameras/camera_lister.h"
#include "ui/cameras/camera_link.h"

#include <algorithm>

namespace timeline {
namespace {

void relayoutShell() {
    if (animationPanelHost().relayout) animationPanelHost().relayout();
}

// The shot the parameter names (its index + 1), else the selected shot, else the last shot
// with a recorded flight.
void sendFlightCommand(int parameter) {
    AnimationPanelState& s = animationPanelState();
    const AnimationPanelHost& host = animationPanelHost();
    if (!host.sendFlight) return;
    const std::vector<CameraShot>& shots = s.timeline.shots;
    // The parameter counts shots from one, leaving 0 to mean that none was named: 3 sends the shot
    // at index 2.
    if (parameter >= 1) {
        host.sendFlight(static_cast<std::size_t>(parameter) - 1);
        return;
    }
    // A selection can outlast the shot it names, so its index is checked against the present list;
    // a stale one falls through to the search below.
    if (s.editor && s.editor->shotSelection.valid && s.editor->shotSelection.index < shots.size()) {
        host.sendFlight(s.editor->shotSelection.index);
        return;
    }
    // The test runs before the decrement takes effect in the body, so the unsigned index never
    // wraps: three shots are tried as 2, 1, 0, and an empty list is skipped. A flight needs at
    // least two samples to count; if none has them, nothing is sent.
    for (std::size_t i = shots.size(); i-- > 0;)
        if (shots[i].flight.size() >= 2) {
            host.sendFlight(i);
            return;
        }
}

}  // namespace

AnimationPanelHost& animationPanelHost() {
    static AnimationPanelHost host;
    return host;
}

AnimationPanelState& animationPanelState() {
    // Lives to the end of the process: the editor must never outlive the window layer in a
    // static destructor.
    static AnimationPanelState* state = new AnimationPanelState;
    return *state;
}

void buildAnimationPanel(const StudioProject& project) {
    AnimationPanelState& s = animationPanelState();
    AnimationPanelHost& host = animationPanelHost();
    // The old editor goes first because it was given the address of the timeline that the next
    // line overwrites.
    s.editor.reset();
    s.timeline = project.animation;
    s.applyGuard = false;
    s.cameraAppliedByTimeline = false;
    s.cardChoice.reset();
    // With the card choice cleared and this name equal to the timeline's active camera, an
    // unforced chooseAnimationCamera finds no change until one of them differs.
    s.hostCameraName = s.timeline.host.activeCamera;
    s.hostAnimationSeen = false;
    s.appliedTransforms.clear();
    wl::WindowHandle main = host.mainWindow ? host.mainWindow() : wl::WindowHandle{};
    // Without a main window the new timeline is still in place, but there is no editor.
    if (!main) return;
    s.editor = std::make_unique<TimelineEditor>(main, host.fieldFont ? host.fieldFont() : wl::Font{}, &s.timeline);
    // Done before onExpandedChanged is attached, so restoring the preference neither writes it
    // back nor lays out the shell.
    if (s.expandedPreference) s.editor->setExpanded(true);
    s.editor->onEdited = [] {
        AnimationPanelState& st = animationPanelState();
        st.cameraAppliedByTimeline = false;
        if (st.editor) st.editor->repaint();
        releaseHeldHostValues();
        logCameraPath();
    };
    s.editor->onTimeChanged = [](double t) { applyTimelineAt(t); };
    s.editor->onPlaybackChanged = [](bool playing) {
        animationPanelState().cameraAppliedByTimeline = false;
        if (playing) warnPlayingWithoutCameraMotion();
    };
    s.editor->onAddCurrentView = [](std::size_t position) { addShotFromCurrentView(position); };
    s.editor->onRenderRequest = [] { showRenderAnimationDialog(); };
    s.editor->onAddAllCameras = [] { addAllCamerasAsShots(); };
    s.editor->onRecordMenu = [](wl::Point screen) { showFlightOptionsMenu(screen); };
    s.editor->onKeyRow = [](std::uint8_t row, double t) { keyTrackRow(row, t); };
    s.editor->onRecord = [] { setFlightRecording(!flightRecorderState().recording); };
    s.editor->onExpandedChanged = [](bool expanded) {
        animationPanelState().expandedPreference = expanded;
        relayoutShell();
    };
    // Whether the editor offers sending is decided here, at build time. The handler calls the
    // host's function as it is at that moment, so it must stay filled while the editor lives:
    // calling an empty std::function throws.
    if (host.sendFlight) s.editor->onSendFlight = [](std::size_t shot) { animationPanelHost().sendFlight(shot); };
    if (host.sendFlightLabel) s.editor->sendFlightLabel = [] { return animationPanelHost().sendFlightLabel(); };
    installKeyableRowHooks();
    s.editor->repaint();
    refreshTimelineRowMasks();
}

void stopAnimationTimer() {
    AnimationPanelState& s = animationPanelState();
    // A recording in progress is dropped, not turned into a shot: its timer is killed while the
    // main window can still be asked for, then its samples are discarded.
    if (FlightRecorderState& r = flightRecorderState(); r.recording) {
        if (const wl::WindowHandle main = animationPanelHost().mainWindow ? animationPanelHost().mainWindow() : 0)
            wl::killTimer(main, kFlightTimerId);
        r.recording = false;
        r.samples.clear();
    }
    s.editor.reset();
    s.cameraAppliedByTimeline = false;
}

void setPanelTimeline(const AnimationTimeline& timeline) {
    AnimationPanelState& s = animationPanelState();
    // Playback stops before the timeline is replaced in place, so it does not run across the swap;
    // the editor is told of the new content afterwards.
    if (s.editor) s.editor->stopPlayback();
    s.timeline = timeline;
    s.cameraAppliedByTimeline = false;
    s.appliedTransforms.clear();
    if (s.editor) {
        s.editor->timelineReloaded();
        s.editor->goToFrame(s.timeline.startFrame, false);
        s.editor->repaint();
        refreshTimelineRowMasks();
    }
}

// Unlike buildAnimationPanel, this keeps the editor, the card choice and the reported host camera
// name.
void applyProjectTimeline(const StudioProject& project) {
    animationPanelState().applyGuard = false;
    setPanelTimeline(project.animation);
}

void resetAnimationState() {
    AnimationPanelState& s = animationPanelState();
    s.pendingFlag = false;
    s.pendingTransforms.clear();
    s.pendingLights.clear();
    s.appliedTransforms.clear();
    s.requestedHostFrame.reset();
    s.livePrecedence = anim::resetLivePrecedence();
    resetHostAnimationParts(s.hostAnimationAssembly);
    resetHostFrameRequests();
}

bool isAnimationBarVisible() {
    AnimationPanelState& s = animationPanelState();
    // Any value other than 0 or 1 means the setting has not been read. Only a stored "1" shows the
    // bar; a missing setting defaults to "1".
    if (s.barVisibleCache == 0 || s.barVisibleCache == 1) return s.barVisibleCache == 1;
    s.barVisibleCache = storage::readViewerSetting("animationBar", "1") == "1" ? 1 : 0;
    return s.barVisibleCache == 1;
}

void setAnimationBarVisible(bool visible) {
    AnimationPanelState& s = animationPanelState();
    s.barVisibleCache = visible ? 1 : 0;
    storage::writeViewerSetting("animationBar", visible ? "1" : "0");
    if (animationPanelHost().checkBarMenuItem) animationPanelHost().checkBarMenuItem(visible);
    log_stream::writeLine(std::string("ANIMATION TIMELINE visible=") + (visible ? "1" : "0"));
    // Comes last so that a layout asking for the bar's height already gets the new visibility.
    relayoutShell();
}

void showAnimationBar() {
    if (!isAnimationBarVisible()) setAnimationBarVisible(true);
    AnimationPanelState& s = animationPanelState();
    if (s.editor && !s.editor->expanded) s.editor->setExpanded(true);
}

int animationBarHeight() {
    AnimationPanelState& s = animationPanelState();
    const AnimationPanelHost& host = animationPanelHost();
    if ((host.highQualityPageShown && host.highQualityPageShown()) || !s.editor || !isAnimationBarVisible()) return 0;
    return s.editor->expanded ? 250 : 36;
}

int plannedAnimationBarHeight() {
    if (!isAnimationBarVisible()) return 0;
    return animationPanelState().expandedPreference ? 250 : 36;
}

void layoutAnimationBar(int clientWidth, int clientHeight, int leftEdge, int rightReserve) {
    AnimationPanelState& s = animationPanelState();
    if (!s.editor) return;
    const AnimationPanelHost& host = animationPanelHost();
    const bool visible = !(host.highQualityPageShown && host.highQualityPageShown()) && isAnimationBarVisible();
    const int h = s.editor->expanded ? 250 : 36;
    // The bar ends 26 units above the client bottom and is at least 200 wide. For a 1280 by 800
    // client, left edge 60, reserve 300 and an expanded bar: x 60, y 524, width 920, height 250.
    s.editor->place(leftEdge, clientHeight - h - 26, std::max(clientWidth - rightReserve - leftEdge, 200), h);
    s.editor->setVisible(visible);
    if (!visible) s.editor->stopPlayback();
}

int animationPanelCommand(int id, int parameter) {
    AnimationPanelState& s = animationPanelState();
    switch (id) {
        case 700:
            if (s.editor) {
                s.editor->setExpanded(!s.editor->expanded);
                // The flag is read again after the toggle, so focus moves to the editor only when
                // it has just opened.
                if (s.editor->expanded && s.editor->window) wl::setFocus(s.editor->window);
            }
            return 2;
        case 6200:
            setAnimationBarVisible(!isAnimationBarVisible());
            return 2;
        case 4207:
            sendFlightCommand(parameter);
            return 2;
        case 701:
            if (s.editor && s.editor->onAddAllCameras) {
                showAnimationBar();
                s.editor->onAddAllCameras();
            }
            return 2;
        case 702:
            showRenderAnimationDialog();
            return 2;
        case 703: {
            std::optional<std::size_t> index;
            // A positive parameter is a card number from one; otherwise the active card is used,
            // provided a camera lister exists. The range check matters for both: parameter 5 needs
            // at least five saved cameras. The shot goes at the end of the list.
            if (parameter > 0) index = static_cast<std::size_t>(parameter - 1);
            else if (cameras::cameraLister()) index = cameras::activeCard();
            if (index && *index < cameras::savedCameras().size()) {
                showAnimationBar();
                addSavedCameraAsShot(*index, s.timeline.shots.size());
            }
            return 2;
        }
        case 4202:
            showFlightOptionsMenu(wl::getCursorPos());
            return 2;
        case 4203:
            // Out-of-range levels are pulled in before storing: 7 is saved as 3, -1 as 0.
            storage::writeViewerSetting("flightSmoothing", std::to_string(std::clamp(parameter, 0, 3)));
            return 2;
        case 4204:
            storage::writeViewerSetting("flightEvenSpeed", parameter == 1 ? "1" : "0");
            return 2;
        case 4205:
            // Only 2 turns trimming off, so parameter 0 leaves it on, whereas for the even speed
            // setting above only 1 turns it on.
            storage::writeViewerSetting("flightTrimIdle", parameter == 2 ? "0" : "1");
            return 2;
        case kFlightRecordCommand:
            setFlightRecording(!flightRecorderState().recording);
            return 2;
        case 4206:
            reapplyFlightOptions();
            return 2;
        default:
            return 0;
    }
}

void toggleAnimationPlayback() {
    AnimationPanelState& s = animationPanelState();
    if (!s.editor) return;
    if (s.timeline.isEmpty()) {
        if (animationPanelHost().setStatus)
            animationPanelHost().setStatus("No animation to play (add camera keys or shots in the timeline).");
        return;
    }
    if (s.editor->playing)
        s.editor->stopPlayback();
    else
        s.editor->startPlayback();
    // Logs the editor's state after the call, so the line tells what happened rather than what was
    // requested.
    log_stream::writeLine(std::string("ANIMATION SPACE playing=") + (s.editor->playing ? "1" : "0"));
}

}  // namespace timeline
