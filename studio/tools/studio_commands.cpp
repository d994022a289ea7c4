/*
 * Turns a command id from the shell's menus and tool strip into one action and a small answer
 * code. offerToStudioTools passes the id along a fixed chain of handlers, beginning with
 * handleStudioCommand, and stops at the first nonzero answer. Undo, redo and the refresh of an
 * opening menu are separate entry points outside that chain. The pause and render frame toggles
 * change state kept elsewhere, then bring the button, status text or menu check into line with it.
 */
#include "studio/tools/studio_commands.h"

#include "storage/viewer_settings.h"
#include "studio/session/state.h"
#include "studio/shell/project_open_save.h"
#include "studio/shell/shell_state.h"
#include "studio/tools/camera_resolution_command.h"
#include "studio/tools/help_commands.h"
#include "studio/tools/lighting_file.h"
#include "studio/tools/lighting_presets_command.h"
#include "studio/tools/live_link_menu.h"
#include "studio/tools/panorama_preview.h"
#include "studio/tools/render_frame.h"
#include "studio/tools/selection_outline.h"
#include "studio/tools/viewport_bar_commands.h"
#include "studio/session/ui_requests.h"
#include "ui/cameras/camera_activation.h"
#include "ui/documents/document_services.h"
#include "ui/documents/file_menu.h"
#include "ui/icons.h"
#include "ui/navigation/gizmo/dialogs.h"
#include "ui/queue/viewport_save_path.h"
#include "ui/states/undo_brackets.h"
#include "ui/states/undo_labels.h"
#include "ui/themed_dialog/themed_message_box.h"
#include "ui/updater/updater_entry.h"

#include <system_error>

namespace studio {
namespace {

// The shell's flag is flipped and then copied to the session, so both hold the same value after a
// call, whatever the session held before. The button and the status window may be absent, hence
// the check on each.
void togglePause() {
    StudioShellState& s = shellState();
    s.paused = !s.paused;
    session_state::renderingPaused() = s.paused;
    if (s.pauseButton) wl::setWindowText(s.pauseButton, s.paused ? "Resume" : "Pause");
    if (s.statusWindow) wl::setWindowText(s.statusWindow, s.paused ? "Paused  |  Resume to continue rendering" : "Resuming renderer...");
    // The icon shows what the next click does, so play while paused. It is replaced before the
    // button is invalidated, so that the repaint finds the new one.
    loadIconPng(cmd::kPause, s.paused ? "k4_play.png" : "k4_pause.png");
    if (s.pauseButton) wl::invalidateRect(s.pauseButton, nullptr, false);
}

void toggleRenderFrame() {
    // The new state is the opposite of what the render frame tool reports, so no second flag is
    // kept here.
    bool on = !renderFrameShown();
    setRenderFrameShown(on);
    storage::writeViewerSetting("renderFrame", on ? "1" : "0");
    StudioShellState& s = shellState();
    if (s.chrome && s.chrome->menuBar) wl::checkMenuItem(s.chrome->menuBar, 933, on);
}

}  // namespace

int handleStudioCommand(wl::WindowHandle shell, int id, int, std::intptr_t) {
    switch (id) {
        case 104:
            // Hands the viewport a B key press instead of repeating its action here. The message
            // is posted, so it is handled after this command has returned.
            if (shellState().viewport) wl::postMessage(shellState().viewport, wl::WM_KEYDOWN, 'B', 0);
            return 1;
        case 105:
        case 106:
            lightingFileCommand(id == 105);
            return 1;
        case cmd::kPause:
            togglePause();
            return 1;
        case cmd::kExit:
            // Exit asks what closing asks (a running render, unsaved changes) before the window goes.
            wl::postMessage(shell, wl::WM_CLOSE, 0, 0);
            // Answers 2 instead of 1, since labels need no refresh when the window has just been
            // asked to close.
            return 2;
        case cmd::kHomeCamera:
            cameras::goHomeCamera();
            return 1;
        case cmd::kSaveProject:
            openFileDialogCommand(true);
            return 1;
        case cmd::kOpen:
            openFileDialogCommand(false);
            return 1;
        case cmd::kSnapshot:
            // The studio loop saves the next frame to the chosen file.
            if (auto path = render_queue::chooseViewportSavePath(shell)) studioUiRequests().snapshot = *path;
            // A dialog left without a path keeps the snapshot request as it was, and the command
            // still counts as done.
            return 1;
        case cmd::kQuickGuide:
            showQuickGuide();
            return 1;
        case 121:
            openUserGuide();
            return 1;
        case 933:
            toggleRenderFrame();
            return 1;
        case 1420:
            showAboutBox();
            return 1;
        case 1430:
            halcyte_update_ui::onUpdateMenuCommand();
            return 1;
        case 2994:
        case 2995:
            togglePanoramaPreview(id == 2994 ? 1 : 2);
            return 1;
        case 4802:
        case 4803:
            openLogsOrReport(id);
            return 1;
        // Ids of zero or below are turned away before the cast, as -1 would become 4294967295 when
        // unsigned.
        default:
            // The File menu's document commands (3600-3604 and the recent files).
            return id > 0 && documents::handleFileMenuCommand(static_cast<unsigned>(id)) ? 1 : 0;
    }
}

// The order decides who gets an id that two handlers would accept: the earlier one runs and the
// later ones never see it. A handler must therefore return 0 for an id that is not its own.
int offerToStudioTools(wl::WindowHandle shell, int id, int code, std::intptr_t lParam) {
    for (auto handler : {handleStudioCommand, handleLiveLinkMenuCommand, handleViewportBarCommand, handleSelectionOutlineCommand,
                          handleCameraResolutionCommand, handleLightingPresetShellCommand})
        if (int answer = handler(shell, id, code, lParam)) return answer;
    return 0;
}

// The result says that the id was recognised, not that the history had a step to apply.
bool runUndoCommand(int id) {
    if (id == kUndoCommand || id == kUndoButtonCommand) {
        undoStep();
        return true;
    }
    if (id == kRedoCommand || id == kRedoButtonCommand) {
        redoStep();
        return true;
    }
    return false;
}

void prepareStudioMenuPopup(wl::MenuHandle menu) {
    refreshEditMenuUndo(menu);
    refreshLiveLinkMenu(menu);
    updateGizmoMenuChecks(menu);
}

}  // namespace studio
