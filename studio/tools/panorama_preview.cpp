/*
 * Holds the preview mode in one variable and, on each change, brings the menu checks, the status
 * message and the viewport's repaint in line with it.
 */
#include "studio/tools/panorama_preview.h"

#include "studio/shell/shell_state.h"

#include <algorithm>

namespace studio {
namespace {
int g_mode = 0;
}

int panoramaPreviewMode() { return g_mode; }

void setPanoramaPreview(int mode) {
    // Out-of-range modes are pulled in: 7 becomes 2 and -1 becomes 0.
    g_mode = std::clamp(mode, 0, 2);
    StudioShellState& s = shellState();
    // Without a menu bar the checks are skipped, but the mode stays set.
    if (s.chrome && s.chrome->menuBar) {
        wl::checkMenuItem(s.chrome->menuBar, 2994, g_mode == 1);
        wl::checkMenuItem(s.chrome->menuBar, 2995, g_mode == 2);
    }
    setStatusMessage(g_mode == 1   ? "360 preview: the viewport shows an equirectangular panorama of the current view."
                     : g_mode == 2 ? "VR180 preview: the viewport shows the front 180 \xC3\x97 180 degrees."
                                   : "Panorama preview off.");
    if (s.viewport && wl::isWindow(s.viewport)) wl::invalidateRect(s.viewport, nullptr, false);
}

void togglePanoramaPreview(int wanted) { setPanoramaPreview(g_mode == wanted ? 0 : wanted); }

}  // namespace studio
