/*
 * Owns the single camera lister window, which is remade for a new lister, dropped before that
 * lister goes and moved by the shell's layout.
 */
#include "studio/shell/camera_lister_panel.h"

#include "app/process/log_stream.h"
#include "studio/shell/studio_shell.h"
#include "ui/cameras/saved_cameras.h"

#include <algorithm>
#include <memory>

namespace studio {
namespace {

std::unique_ptr<cameras::CameraListerWindow> g_window;

}  // namespace

// The old window goes first, so a missing lister or a failed creation leaves none. A failure is
// logged, not passed on.
void attachCameraListerWindow(StudioShellState& s) {
    g_window.reset();
    cameras::CameraLister* lister = cameras::cameraLister();
    if (!lister || !s.main) return;
    try {
        g_window = std::make_unique<cameras::CameraListerWindow>(s.main, s.uiFont, *lister);
    } catch (const std::exception& e) {
        log_stream::Line("CAMERA LISTER").text("error", e.what()).write();
    }
}

void detachCameraListerWindow() { g_window.reset(); }

cameras::CameraListerWindow* cameraListerWindow() { return g_window.get(); }

void placeCameraLister(int frameTop, int frameHeight) {
    if (!g_window) return;
    const StudioShellState& s = shellState();
    const bool shown = !s.hqPage && s.leftTab == 0 && !isEmptyStudio();
    // Starts 390 below the frame top and ends 26 above the frame height: top 40 and height 900
    // give 430 and 444. A height of 500 would leave 44, so 120 is used.
    if (shown)
        g_window->place(0, static_cast<float>(frameTop + 390), 331,
                        static_cast<float>(std::max(120, frameHeight - frameTop - 416)));
    g_window->show(shown);
}

}  // namespace studio
