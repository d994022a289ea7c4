/*
 * Judges from the live shell, windows and camera lister, asked anew on each call, whether a
 * command may act: two tests answer with a bool, and two guards turn a refusal into a thrown
 * ControlError.
 */
#include "cli/control_guards.h"

#include "platform/wl/window.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/studio_shell.h"
#include "ui/cameras/saved_cameras.h"

namespace control_commands {

bool isSceneOpen() {
    const studio::StudioShellState& s = studio::shellState();
    return s.main && wl::isWindow(s.main) && s.camera && !s.scenePath.empty() && !studio::isEmptyStudio();
}

bool isDialogOpen() {
    const wl::WindowHandle main = studio::shellMainWindow();
    if (!main || !wl::isWindow(main)) return false;
    const wl::WindowHandle root = wl::getAncestor(main, wl::GA_ROOT);
    return root && !wl::isWindowEnabled(root);
}

void requireOpenScene() {
    if (!isSceneOpen()) throw ControlError("no_scene", "no scene is open in the studio");
}

void requireNoModalDialog() {
    if (isDialogOpen()) throw ControlError("busy", "a dialog is open in the studio; close it first");
}

std::uint64_t selectedCameraIndex() {
    const cameras::CameraLister* lister = cameras::cameraLister();
    // All ones lies beyond any list size, so a caller's single test against the size covers a
    // missing lister and no active card.
    return lister && lister->activeIndex() ? static_cast<std::uint64_t>(*lister->activeIndex()) : ~std::uint64_t{0};
}

}  // namespace control_commands
