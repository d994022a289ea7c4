/*
 * Connects the Render settings tab to the shell by filling its host record with callables that
 * read shellState() at the moment of the call, so the tab works on the current windows and flags
 * rather than on a copy. The hookup also creates the sample limit row and puts the tab's link in
 * the shell's handler list. That link offers a command id to one handler after another until one
 * answers non-zero. The hookup can run again for a rebuilt shell and still leaves one live row and
 * one link.
 */
#include "studio/shell/render_settings_hookup.h"

#include "studio/shell/shell_layout.h"
#include "studio/shell/shell_lifecycle.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/status_line.h"
#include "studio/tools/sample_limit_idle.h"
#include "ui/numeric_row.h"
#include "ui/queue/render_workspace.h"
#include "ui/render/render_settings_host.h"
#include "ui/render/render_settings_panel.h"
#include "ui/render/section_plane.h"
#include "ui/render/viewport_toggles.h"

namespace studio {
namespace {

wl::WindowHandle g_sampleLimitRow = 0;

}  // namespace

// The isWindow test makes a handle whose window was destroyed read as 0, so the next hookup
// creates the row again instead of keeping a dead one.
wl::WindowHandle sampleLimitRow() { return g_sampleLimitRow && wl::isWindow(g_sampleLimitRow) ? g_sampleLimitRow : 0; }

void hookUpRenderSettingsTab() {
    render_settings::Host& host = render_settings::host();
    // Starting from an empty record leaves no callable of an earlier build behind.
    host = render_settings::Host{};
    host.shellWindow = [] { return shellState().main; };
    host.uiFont = [] { return shellState().uiFont; };
    host.lighting = [] { return &shellState().lighting; };
    host.shellSettings = [] {
        StudioShellState& s = shellState();
        return render_settings::ShellSettings{&s.vsync, &s.oidnDenoiser, &s.viewportDenoiser, &s.fsrUpscaler, &s.viewportPerformance};
    };
    host.setStatus = [](const std::string& text) { setStatusMessage(text); };
    host.renderBusy = [] {
        const render_queue::RenderQueueRunState& run = render_queue::renderRunState();
        return run.highQualityActive || run.queueRunning || shellState().hqRenderRunning || shellState().queueRenderRunning;
    };
    host.sharedRow = [](int word) -> wl::WindowHandle {
        for (const SliderSpec& row : lightingSliderTable())
            if (row.word == word) return row.row;
        // No row of the slider table carries this word.
        return 0;
    };
    host.sampleLimitRow = [] { return sampleLimitRow(); };
    host.denoiserButton = [] { return shellState().denoiserButton; };
    host.upscalingButton = [] { return shellState().performanceButton; };
    host.showRenderSettingsTab = [] {
        shellState().leftTab = 2;
        switchSideTab();
    };
    host.panelShown = [] { return !shellState().hqPage && shellState().leftTab == 2; };
    host.highQualityPage = [] { return shellState().hqPage; };
    host.camera = []() -> const CameraState* { return shellState().camera; };
    // The sample limit row the Viewport sampling section carries.
    StudioShellState& s = shellState();
    // A row that is still alive is kept, and without a main window there is no parent to create
    // one on.
    if (!sampleLimitRow() && s.main)
        g_sampleLimitRow = createNumericRow(s.main, s.uiFont, "Stop sampling after (0 = never)", " samples", &viewportSampleLimit(), 0,
                                            1000000, 100, false, true);
    // Removing before appending keeps the link in the list once after a rebuild, and at its end.
    removeShellCommandHandler(renderSettingsCommandLink);
    appendShellCommandHandler(renderSettingsCommandLink);
}

int renderSettingsCommandLink(wl::WindowHandle, int id, int, std::intptr_t) {
    // A non-zero answer ends the search, so the order decides if two handlers know the same id.
    if (const int handled = render_settings::handleRenderSettingsCommand(id)) return handled;
    if (const int handled = render_settings::sectionPlaneCommand(id)) return handled;
    if (const int handled = render_settings::onTextureSizeCommand(id)) return handled;
    if (const int handled = render_settings::onFrameGenerationCommand(id)) return handled;
    return render_settings::onLightCacheCommand(id);
}

}  // namespace studio
