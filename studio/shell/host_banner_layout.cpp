#include "studio/shell/host_banner_layout.h"

#include "studio/shell/lights_hookup.h"
#include "studio/shell/shell_state.h"
#include "ui/lighting/environment_source_controls.h"

namespace studio {

void layoutLightsAndMaterialsBanners(int width) {
    const StudioShellState& s = shellState();
    const int left = width - 331;
    environment_tab::layoutHostLockBanner(1, left + 6, 174, 331 - 12, !s.hqPage && s.rightTab == 2);
    layoutLightMixPanel(width, environment_tab::hostLockBannerHeight(1));
    environment_tab::layoutHostLockBanner(2, left + 6, 174, 331 - 12, !s.hqPage && s.rightTab == 1);
}

int materialsBannerHeight() { return environment_tab::hostLockBannerHeight(2); }

}  // namespace studio
