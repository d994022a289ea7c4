/*
 * Gives the animation panel its access to the shell through a record of callbacks, then builds the
 * panel for a project and routes shell commands to it. The callbacks capture nothing and look up
 * the shell's state when called, so they follow a window, camera or panel that is replaced later.
 * The record is filled before the panel is built, so the build can already use it.
 */
#include "studio/shell/animation_hookup.h"

#include "platform/wl/menu.h"
#include "platform/wl/window.h"
#include "studio/shell/animation_render_hookup.h"
#include "studio/shell/shell_lifecycle.h"
#include "studio/shell/undo_parts.h"
#include "ui/lighting/lightmix/light_mix_panel.h"
#include "ui/lighting/lightmix/light_mix_tab.h"
#include "ui/lighting/sun_section.h"
#include "studio/shell/shell_layout.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/studio_chrome.h"
#include "studio/shell/studio_shell.h"
#include "ui/timeline/animation_panel.h"
#include "ui/cameras/camera_link.h"
#include "ui/cameras/camera_options_panel.h"
#include "ui/cameras/host_view_follow.h"

namespace studio {
namespace {

// Fits the panel's command function to the shell's handler signature; the window and the last
// parameter are not needed.
int animationCommandLink(wl::WindowHandle, int id, int high, std::intptr_t) {
    return timeline::animationPanelCommand(id, high);
}

}  // namespace

void hookUpAnimationPanel(const StudioProject& project) {
    timeline::AnimationPanelHost& host = timeline::animationPanelHost();
    // Starts from an empty record, so a repeated call leaves no callback from the previous one.
    host = timeline::AnimationPanelHost{};
    host.setStatus = [](const std::string& text) { setStatusMessage(text); };
    // Lays the studio out again at its present client size; without a main window nothing happens.
    host.relayout = [] {
        StudioShellState& s = shellState();
        wl::Rect client{};
        if (s.main && wl::getClientRect(s.main, client)) layoutStudio(client.width(), client.height());
    };
    host.mainWindow = [] { return shellState().main; };
    host.fieldFont = [] { return shellState().uiFont; };
    host.highQualityPageShown = [] { return shellState().hqPage; };
    host.liveCameraPresent = [] { return shellState().camera != nullptr; };
    host.checkBarMenuItem = [](bool checked) {
        StudioShellState& s = shellState();
        if (s.chrome && s.chrome->menuBar) wl::checkMenuItem(s.chrome->menuBar, 6200, checked);
    };
    // May be null; liveCameraPresent tells whether there is a camera. The panel gets the shell's
    // own pointer, not a copy, so its writes reach the live camera.
    host.liveCamera = [] { return shellState().camera; };
    host.liveLighting = [] { return &shellState().lighting; };
    host.sunDate = [] { return &liveSunLocation(); };
    // The camera options' "Exposure time" row edits this mirror of the motion blur shutter.
    host.shutterTime = [] { return &cameras::cameraOptionsPanel().motion.exposure; };
    host.refreshSunReadout = [] { environment_tab::refreshSunReadout(); };
    // Posted and not sent, so the caller does not wait and the viewport handles the stop when its
    // message queue reaches it.
    host.stopOrbit = [] {
        if (const wl::WindowHandle viewport = shellState().viewport; viewport && wl::isWindow(viewport))
            wl::postMessage(viewport, kMsgStopOrbit, 0, 0);
    };
    // No value means there is no light mix panel, which differs from a panel whose list of saved
    // values is empty.
    host.lightMixRows = []() -> std::optional<std::vector<LightOverride>> {
        if (lightmix::LightMixPanel* panel = lightmix::currentLightMixPanel()) return panel->model.savedValues;
        return std::nullopt;
    };
    host.restoreLightValues = [](const std::vector<LightOverride>& rows) {
        if (lightmix::LightMixPanel* panel = lightmix::currentLightMixPanel()) panel->restoreLightValues(rows);
    };
    // Copies element 10 of the live lighting into the shell's field-of-view mirror, so a change to
    // that element needs this call before the mirror shows it.
    host.refreshFrameOverlayFov = [] { shellState().fieldOfViewMirror = shellState().lighting[10]; };
    host.refreshAllLabels = [] { refreshAllLabels(); };
    host.keepViewOverHostTime = [] { return cameras::keepViewOverHostTime(); };
    host.sendFlight = [](std::size_t shot) {
        cameras::sendAnimatedCameraToHost(timeline::animationPanelState().timeline, shot);
    };
    // The label is put together on each call, so it names the host that is current then.
    host.sendFlightLabel = [] { return "Send flight to " + cameras::currentHostDisplayName() + " as an animated camera"; };
    // The side panels show values the timeline drives: every child of the main window but the
    // viewport and the timeline editor is repainted with its children.
    host.repaintPanels = [] {
        const StudioShellState& s = shellState();
        if (!s.main || !wl::isWindow(s.main)) return;
        const timeline::AnimationPanelState& panel = timeline::animationPanelState();
        // Without an editor this is 0, which matches no child window, so just the viewport is left
        // out.
        const wl::WindowHandle editor = panel.editor ? panel.editor->window : 0;
        for (wl::WindowHandle child : wl::childWindows(s.main))
            if (child != s.viewport && child != editor && wl::isWindowVisible(child))
                wl::redrawWindow(child, nullptr, wl::RDW_INVALIDATE | wl::RDW_ALLCHILDREN);
    };
    // Sets up the render callbacks ahead of the panel build, as was done for the panel's own
    // record.
    hookUpAnimationRender();
    timeline::buildAnimationPanel(project);
    // Removed before it is appended, so hooking up again for another project does not register the
    // handler twice. It also ends up behind the handlers already there.
    removeShellCommandHandler(animationCommandLink);
    appendShellCommandHandler(animationCommandLink);
}

}  // namespace studio
