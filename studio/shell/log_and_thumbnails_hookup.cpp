/*
 * Supplies the log window and the card thumbnail scheduler with callables that read the shell as
 * it is when they run. The timer on the main window drives the scheduler, which asks through its
 * hooks whether the studio is free and which cards lack a picture. A card is then written out as a
 * project of its own, and the finished picture comes back by card name. The hookup has to come
 * before the timer, whose tick relies on those hooks.
 */
#include "studio/shell/log_and_thumbnails_hookup.h"

#include "app/process/executable_path.h"
#include "app/records/lighting_words.h"
#include "platform/wl/input.h"
#include "storage/project_file.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/status_bar.h"
#include "studio/shell/studio_shell.h"
#include "ui/desktop_open.h"
#include "ui/cameras/camera_activation.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/queue/render_workspace.h"
#include "ui/render/card_thumbnail_batch.h"
#include "ui/render/card_thumbnail_scheduler.h"
#include "ui/render/log_entries.h"
#include "ui/render/log_window.h"
#include "ui/render/scene_audit.h"

namespace studio {
namespace {

constexpr std::uint64_t kRecentInputMs = 1000;

// The main window in front and the user at it: a capture, a mouse button down, or an input
// event in the last second.
bool userInputActive() {
    const StudioShellState& s = shellState();
    // Tested before the active window, so a drag with the mouse captured counts as activity even
    // when another window is in front.
    if (wl::getCapture()) return true;
    if (!s.main || wl::getActiveWindow() != s.main) return false;
    // A negative key state has its top bit set, which means the button is down at this moment.
    for (std::uintptr_t button : {wl::VK_LBUTTON, wl::VK_RBUTTON, wl::VK_MBUTTON})
        if (wl::getAsyncKeyState(button) < 0) return true;
    const std::uint64_t last = wl::lastInputTimeMs();
    // A time of 0 means no input is known. With the last input at 5000, the user counts as active
    // at 5999 and no longer at 6000.
    return last != 0 && wl::clockMs() - last < kRecentInputMs;
}

// The project a card is rendered from: the live studio with the card's view, settings and
// overrides, without the queue, the thumbnails and the animation.
StudioProject buildCardProject(const CameraBookmark& card) {
    // Starts from the live studio, so whatever the card's snapshot does not hold keeps its live
    // value.
    StudioProject project = captureStudioProject();
    RenderJobSpec snapshot;
    cameras::resolveSceneSnapshot(card, snapshot);
    if (snapshot.camera) {
        project.camera = *snapshot.camera;
        // Framing on open is switched off along with the card's camera, so the card's own view is
        // the one that stands.
        project.frameSceneOnOpen = false;
    }
    if (snapshot.lighting) project.lighting = *snapshot.lighting;
    if (snapshot.lightOverrides) project.lightOverrides = *snapshot.lightOverrides;
    if (snapshot.materialOverrides) project.materials = *snapshot.materialOverrides;
    if (snapshot.transformOverrides) project.transforms = *snapshot.transformOverrides;
    project.renderQueue.clear();
    for (CameraBookmark& c : project.cameras) c.thumbnailPng.clear();
    project.animation = AnimationTimeline{};
    project.outputWidth = project.outputHeight = 0;
    return project;
}

void hookUpCardThumbnails() {
    card_thumbnails::CardCalls cards;
    cards.cardNames = [] {
        std::vector<std::string> names;
        for (const CameraBookmark& c : cameras::savedCameras()) names.push_back(c.name);
        return names;
    };
    cards.cardHasThumbnail = [] {
        std::vector<bool> has;
        for (const CameraBookmark& c : cameras::savedCameras()) has.push_back(!c.thumbnailPng.empty());
        return has;
    };
    cards.writeCardProject = [](std::size_t index, const std::filesystem::path& file) {
        const std::vector<CameraBookmark>& list = cameras::savedCameras();
        // The list may have shrunk since the index was taken. A stale index throws before any file
        // is written.
        if (index >= list.size()) throw std::filesystem::filesystem_error("No such camera card", file, {});
        storage::writeStudioProjectFile(file, buildCardProject(list[index]));
    };
    // Finds the card by name, since positions can shift while a picture is being made. Of several
    // cards with the same name, the first without a picture gets it, and an existing picture is
    // never overwritten. False means no list is bound or no such card is left.
    cards.storeThumbnail = [](const std::string& name, const std::vector<std::uint8_t>& png) {
        std::vector<CameraBookmark>* list = cameras::boundSavedCameras();
        if (!list) return false;
        for (CameraBookmark& c : *list) {
            if (c.name != name || !c.thumbnailPng.empty()) continue;
            c.thumbnailPng = png;
            // The change is announced after the picture is stored, and the loop ends right after,
            // so the card is not touched again should the listener alter the list.
            if (const cameras::SavedCamerasBinding& b = cameras::savedCamerasBinding(); b.camerasChanged) b.camerasChanged();
            return true;
        }
        return false;
    };
    cards.program = [] { return executableFile(); };
    card_thumbnails::setCardCalls(std::move(cards));

    card_thumbnails::SchedulerHooks hooks;
    hooks.sceneOpen = [] { return shellState().main && shellState().camera; };
    hooks.scenePath = [] { return shellState().scenePath; };
    // Falls back to a default camera when the shell has none, the case in which sceneOpen is
    // false.
    hooks.camera = [] { return shellState().camera ? *shellState().camera : CameraState{}; };
    hooks.fieldOfView = [] { return shellState().lighting[lighting::word::fieldOfView]; };
    // The high quality page counts as busy even when nothing is rendering.
    hooks.busy = [] { return render_queue::isRenderBusy() || shellState().hqPage; };
    // Any state but 0 counts as on, which is wider than the Environment tab's test for a connected
    // link.
    hooks.liveLinkOn = [] { return shellState().statusBar && shellState().statusBar->snapshot.liveLinkState != 0; };
    hooks.userInputActive = userInputActive;
    // The numbers are positions in the saved camera list, the same kind of index writeCardProject
    // expects.
    hooks.camerasWithoutThumbnail = [] {
        std::vector<std::size_t> pending;
        const std::vector<CameraBookmark>& list = cameras::savedCameras();
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].thumbnailPng.empty()) pending.push_back(i);
        return pending;
    };
    card_thumbnails::setSchedulerHooks(std::move(hooks));
}

void thumbnailTimer(wl::WindowHandle, std::uint32_t, std::uintptr_t, std::uint32_t) { card_thumbnails::cardThumbnailTick(); }

}  // namespace

void hookUpLogWindow() {
    log_window::setLogWindowHooks({[](int warnings, int errors) {
                                       if (shellState().statusBar) shellState().statusBar->setLogCounts(warnings, errors);
                                   },
                                   [] { log_window::refreshLogWindow(); }});
    log_window::LogWindowCalls calls;
    calls.shellWindow = [] { return shellState().main; };
    calls.uiFont = [] { return shellState().uiFont; };
    calls.uiScale = [] { return shellState().uiScale; };
    calls.scenePath = [] { return shellState().scenePath; };
    calls.openWithDesktop = [](const std::string& target) { return desktop_open::openWithDesktop(target); };
    log_window::setLogWindowCalls(std::move(calls));
    // Comes after the hooks are set, so the status bar can receive the counts already gathered.
    log_window::updateLogCounts();
    hookUpCardThumbnails();
    removeShellCommandHandler(logWindowCommandLink);
    appendShellCommandHandler(logWindowCommandLink);
}

void auditShownScene() {
    // An empty scene path means there is nothing to audit.
    if (!shellState().scenePath.empty()) log_window::logMaterialAudit(shellState().scenePath);
}

void startCardThumbnailTimer() {
    if (const wl::WindowHandle main = shellState().main)
        wl::setTimer(main, card_thumbnails::kCardThumbnailTimerId, card_thumbnails::kCardThumbnailPeriodMs, thumbnailTimer);
}

void stopCardThumbnailTimer() {
    // The timer goes first, so no further tick follows the stop. The scheduler is stopped even
    // when there is no main window.
    if (const wl::WindowHandle main = shellState().main) wl::killTimer(main, card_thumbnails::kCardThumbnailTimerId);
    card_thumbnails::stopCardThumbnailScheduler();
}

int logWindowCommandLink(wl::WindowHandle, int id, int, std::intptr_t) {
    // Any other id is left to the remaining handlers.
    if (id != cmd::kOpenLog) return 0;
    log_window::createLogWindow();
    return 2;
}

}  // namespace studio
