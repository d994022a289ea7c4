/*
 * Carries edits from the Light Mix panel to the live project and the renderer. The panel marks
 * changed lists as pending; publishLightMix takes them, updates the live copies and fills the
 * request slots, both from the panel's changed callback and after a command it handled. The panel
 * is looked up again at each use because a rebuild can replace it, and most entry points do
 * nothing while there is none.
 */
#include "studio/shell/lights_hookup.h"

#include <cmath>

#include "app/process/log_stream.h"
#include "studio/session/ui_requests.h"
#include "studio/shell/shell_buttons.h"
#include "studio/shell/live_merge_hookup.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/studio_shell.h"
#include "studio/shell/undo_parts.h"
#include "ui/lighting/environment_source_controls.h"
#include "ui/lighting/lightmix/light_mix_tab.h"
#include "ui/navigation/gizmo/overlay.h"
#include "ui/navigation/gizmo/settings.h"

namespace studio {

namespace {

// The panel's lists become the live project's, and what changed goes to the renderer.
void publishLightMix() {
    lightmix::LightMixPanel* p = lightmix::currentLightMixPanel();
    if (!p) return;
    // Only a list the panel changed (it is pending) replaces the live one.
    if (auto values = lightmix::takePendingLightValues()) {
        // The live list is copied first, since the move below hands the values over to the
        // request.
        liveLightValues() = *values;
        studioUiRequests().lightOverrides = std::move(values);
    }
    if (auto lights = lightmix::takePendingViewerLights()) {
        liveViewerLights() = *lights;
        studioUiRequests().viewerLights = std::move(lights);
    }
}

}  // namespace

void hookUpLightsTab() {
    shellButtonPanels().painters[ShellButtonPanels::lightMix] = [](const wl::DrawItemStruct& item) {
        lightmix::LightMixPanel* p = lightmix::currentLightMixPanel();
        // Reports the item as not painted when there is no panel.
        return p && p->paintRows(item);
    };
    removeShellCommandHandler(lightsCommandLink);
    appendShellCommandHandler(lightsCommandLink);
}

void buildLightsTab(const StudioProject& project) {
    StudioShellState& s = shellState();
    lightmix::LightMixPanel& p = lightmix::buildLightsPanel(s.main, s.uiFont, &s.lighting, project);
    p.model.outlinesShown = [] { return loadGizmoSettings().lightIcons; };
    p.setOutlinesShown = [](bool on) {
        // The command carries no wanted state, so it is sent only when the saved setting differs
        // from the one asked for.
        if (loadGizmoSettings().lightIcons != on && shellState().main)
            wl::sendMessage(shellState().main, wl::WM_COMMAND, 3015, 0);
    };
    p.outlinesChanged = [] { refreshGizmoOverlay(); };
    p.changed = publishLightMix;
    // The callbacks above and the apply hooks are in place before the first refresh, so that
    // refresh can already use them.
    installLiveMergeOnPanel(p);
    p.refresh();
    if (!p.loadError.empty()) setStatusMessage(p.loadError);
    log_stream::Line("LIGHTMIX PANEL")
        .field("lights", p.model.sceneLights.size())
        .field("groups", p.model.groups.size())
        .field("viewer_lights", p.model.viewerLights.size())
        .field("values", p.model.savedValues.size())
        .write();
}

void rebuildLightsTab(const StudioProject& project) {
    const StudioShellState& s = shellState();
    // Without a main window there is nothing to build the panel in.
    if (!s.main) return;
    buildLightsTab(project);
    wl::Rect client{};
    wl::getClientRect(s.main, client);
    // Layout works in unscaled units: a client width of 2400 at scale 1.5 becomes 1600. A scale
    // that is zero or negative counts as 1.
    const float scale = s.uiScale > 0 ? s.uiScale : 1.0f;
    layoutLightMixPanel(static_cast<int>(std::lround(client.width() / scale)), environment_tab::hostLockBannerHeight(1));
}

int lightsCommandLink(wl::WindowHandle, int id, int high, std::intptr_t) {
    lightmix::LightMixPanel* p = lightmix::currentLightMixPanel();
    // Returning 0 leaves the command to the other handlers; edits are published only when the
    // panel took it.
    if (!p || !p->handleCommand(id, high)) return 0;
    publishLightMix();
    // Typing in the search box and the value box keeps their focus: nothing to refresh.
    return id == 608 || id == 6104 || id == 6108 ? 2 : 1;
}

bool offerLightMixSlider(std::uintptr_t wParam, wl::WindowHandle trackbar) {
    lightmix::LightMixPanel* p = lightmix::currentLightMixPanel();
    // The scroll code is the low word of wParam; the high word is dropped.
    return p && p->onSliderScroll(trackbar, static_cast<int>(wl::loWord(wParam)));
}

void refreshLightMixPanel() {
    if (lightmix::LightMixPanel* p = lightmix::currentLightMixPanel()) p->refresh();
}

void layoutLightMixPanel(int width, int bannerHeight) {
    lightmix::LightMixPanel* p = lightmix::currentLightMixPanel();
    if (!p) return;
    const StudioShellState& s = shellState();
    p->setVisible(!s.hqPage && s.rightTab == 2);
    // At width 1600 with a banner 40 high, the details start at 1275, 214 and are 319 wide.
    p->setDetailsBounds(width - 331 + 6, 174 + bannerHeight, 331 - 12);
}

}  // namespace studio
