/*
 * Passes the stages of a shell's life, from building through label refreshes to teardown, on to
 * the tools that hold the state, and keeps none itself.
 */
#include "studio/tools/tools_lifecycle.h"

#include "studio/tools/colour_correction.h"
#include "studio/tools/lighting_presets_command.h"
#include "studio/tools/live_link_menu.h"
#include "studio/tools/panorama_preview.h"
#include "studio/tools/render_frame.h"
#include "studio/tools/sample_limit_idle.h"
#include "studio/tools/view_modes.h"
#include "studio/tools/viewport_bar.h"
#include "ui/render/interactive_resolution.h"

namespace studio {

void buildToolBarButtons() { interactive_resolution::buildInteractiveResolutionButton(); }

void buildToolBarExtras() { buildViewportBar(); }

void prepareToolsForShell() {
    setActiveTool(0);
    loadViewportSampleLimit();
    // The view mode outlives a shell, so a newly built menu bar has to be given the check of the
    // current mode.
    checkViewModeMenu();
    attachLightingPresets();
}

void showRenderFrameForShell() {
    // The stored switch is loaded first, so that the window update acts on it.
    loadRenderFrameSwitch();
    updateRenderFrameWindow();
}

void resetToolsForTeardown() {
    resetViewportBar();
    resetColorCorrection();
    resetSampleLimitIdle();
    forgetRenderFrameState();
}

void refreshToolLabels() {
    refreshRenderStateText();
    updateRenderFrameWindow();
    refreshToolStrip();
    refreshLightingPresetLabels();
}

}  // namespace studio
