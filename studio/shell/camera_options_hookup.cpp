/*
 * Fills the record of callables through which the camera options panel reads and changes the
 * studio. The lambdas capture nothing and go to the shell or navigation state when called, so the
 * panel sees current values without being hooked up again. Some hand out addresses for editing in
 * place, others return plain values. The hookup ends by applying the project's clipping choice.
 */
#include "studio/shell/camera_options_hookup.h"
#include "studio/shell/resolution_block_hookup.h"

#include "renderer/core/render_switches.h"
#include "studio/shell/shell_buttons.h"
#include "studio/shell/shell_lifecycle.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/status_line.h"
#include "studio/shell/studio_shell.h"
#include "ui/cameras/camera_link.h"
#include "ui/cameras/camera_options_host.h"
#include "ui/cameras/camera_options_panel.h"
#include "ui/states/post/post_panel.h"
#include "ui/render/resolution_block.h"
#include "ui/navigation/navigation_host.h"
#include "ui/navigation/speed_popup.h"
#include "ui/navigation/walk/mode.h"

namespace studio {

void hookUpCameraOptions() {
    hookUpResolutionBlock();
    CameraOptionsHost& host = cameras::cameraOptionsHost();
    // Starting from an empty record means a callable set by an earlier hookup cannot linger.
    host = CameraOptionsHost{};
    host.shellWindow = [] { return shellState().main; };
    host.resolutionBlockCommand = [](int id, std::intptr_t) { return resolution_block::logResolutionBlockState(id); };
    host.uiFont = [] { return shellState().uiFont; };
    host.camera = [] { return shellState().camera; };
    host.lighting = [] { return &shellState().lighting; };
    host.autoExposure = [] { return &shellState().autoExposure; };
    host.useHostExposure = [] { return &shellState().useHostExposure; };
    host.interiorScene = [] { return &shellState().interiorScene; };
    host.motionBlur = [] { return &shellState().panelProject.motionBlur; };
    // A separate flag tells whether the host sent an exposure, so an EV of 0 is passed on as a
    // real value while an absent one becomes nullopt.
    host.hostExposure = []() -> std::optional<float> {
        const HostExposure& e = shellState().hostExposure;
        return e.present ? std::optional<float>(e.ev) : std::nullopt;
    };
    // Finds the row by the lighting word it edits, not by its place in the table, so the table may
    // be reordered. Gives 0 when no row edits the field of view.
    host.fieldOfViewRow = []() -> wl::WindowHandle {
        for (const SliderSpec& row : lightingSliderTable())
            if (row.word == lighting::word::fieldOfView) return row.row;
        return 0;
    };
    // Exposure can show in its own row and in slider rows. Rows without a window yet are skipped,
    // because invalidating a null handle in Windows repaints far more than one row.
    host.repaintExposureRows = [] {
        if (shellState().exposureRow) wl::invalidateRect(shellState().exposureRow, nullptr, false);
        for (const SliderSpec& row : lightingSliderTable())
            if (row.row && row.word == lighting::word::exposure) wl::invalidateRect(row.row, nullptr, false);
    };
    host.clippingApplied = [] { return cameraClippingEnabled(); };
    // Sets the live switch and the project's copy together. The copy is what the last line of this
    // hookup reads back, so setting one alone would let them drift apart.
    host.setClippingApplied = [](bool on) {
        setCameraClippingEnabled(on);
        shellState().panelProject.cameraClipping = on;
    };
    host.walkOn = [] { return navState().walkOn; };
    host.walkPending = [] { return navState().walkPending; };
    host.setWalkMode = [](bool on) { navigation::setWalkMode(on); };
    host.orbitAroundCursor = [] { return &navState().orbitAroundCursor; };
    host.moveInViewDirection = [] { return &navState().moveInViewDirection; };
    host.frameSelection = [] {
        const NavigationHost& nav = navigationHost();
        return nav.frameSelection && nav.frameSelection();
    };
    host.frameWholeScene = [] {
        const NavigationHost& nav = navigationHost();
        return nav.frameWholeScene && nav.frameWholeScene();
    };
    host.openSpeedPopup = [](wl::WindowHandle anchor) { navigation::createSpeedPopup(shellState().main, anchor); };
    host.speedPopupOpen = [] { return navigation::speedPopup() != 0; };
    host.setStatus = [](const std::string& text) { setStatusMessage(text); };
    // The tab number is stored before switchSideTab, which takes no argument, and the lens effects
    // open once the switch is done.
    host.showLensEffects = [] {
        shellState().leftTab = 1;
        switchSideTab();
        post_panel::openPostLensEffects();
    };
    host.refreshLabels = [] { refreshAllLabels(); };
    host.sendCameraToHost = [](std::ptrdiff_t camera) { return cameras::sendCameraToHost(camera); };
    host.panelShown = [] { return shellState().leftTab == 0 && !isEmptyStudio(); };
    shellButtonPanels().painters[ShellButtonPanels::navigationSpeed] = [](const wl::DrawItemStruct& item) {
        return cameras::paintNavigationSpeedButton(item);
    };
    // Brings the live switch in line with the project. It does not go through setClippingApplied,
    // as the project already holds the value.
    setCameraClippingEnabled(shellState().panelProject.cameraClipping);
}

}  // namespace studio
