/*
 * Computes where the lock banners and state rows go in the 331-unit column at the window's right
 * edge.
 */
#include "studio/shell/host_banner_layout.h"

#include "studio/shell/lights_hookup.h"
#include "studio/shell/shell_state.h"
#include "ui/lighting/environment_source_controls.h"
#include "ui/states/tab_state_row.h"

namespace studio {

void layoutLightsAndMaterialsBanners(int width) {
    const StudioShellState& s = shellState();
    const int left = width - 331;
    // Banner numbers and tab numbers run crosswise: banner 1 belongs to rightTab 2, banner 2 to
    // rightTab 1. At width 1600 the banner starts at 1275 and is 319 wide.
    environment_tab::layoutHostLockBanner(1, left + 6, 174, 331 - 12, !s.hqPage && s.rightTab == 2);
    // The height is read after banner 1 is laid out, because the panel starts below it.
    layoutLightMixPanel(width, environment_tab::hostLockBannerHeight(1));
    environment_tab::layoutHostLockBanner(2, left + 6, 174, 331 - 12, !s.hqPage && s.rightTab == 1);
    // The Lights and Materials tabs' state rows sit in the strip above their panels.
    placeTabStateRow(1, left, 331, !s.hqPage && s.rightTab == 2);
    placeTabStateRow(4, left, 331, !s.hqPage && s.rightTab == 1);
}

int materialsBannerHeight() { return environment_tab::hostLockBannerHeight(2); }

}  // namespace studio
