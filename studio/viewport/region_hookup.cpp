/*
 * Wires the render region module to the studio and gives the viewport renderer its region.
 * Attaching installs a host of callables that read the shell state at each call, then adds the
 * Region commands to the shell's chain and supplies a history viewer if none is set. Applying the
 * region is a separate step that takes the current renderer size and overwrites the renderer's
 * region.
 */
#include "studio/viewport/region_hookup.h"

#include "renderer/renderer.h"
#include "studio/session/ui_requests.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/studio_shell.h"
#include "studio/tools/render_frame.h"
#include "studio/tools/sample_limit_idle.h"
#include "ui/queue/queue_panel.h"
#include "ui/queue/render_workspace.h"
#include "ui/cameras/render_history.h"
#include "ui/render/render_history_dialog.h"
#include "ui/render/render_region.h"

namespace {

// Turns the region module's bool into the chain's int: 1 when the id was handled, 0 when it was
// not.
int regionCommand(wl::WindowHandle, int id, int, std::intptr_t) {
    return render_region::handleRegionMenuCommand(id) ? 1 : 0;
}

}  // namespace

void attachRenderRegion() {
    static bool attached = false;
    // A second run would append the command handler to the chain again.
    if (attached) return;
    attached = true;
    render_region::Host host;
    host.viewport = [] { return studio::shellState().viewport; };
    host.mainWindow = [] { return studio::shellState().main; };
    host.renderFrameRect = [] { return studio::renderFrameRect(); };
    host.refreshOverlay = [] { studio::updateRenderFrameWindow(); };
    host.statusMessage = [](const std::string& text) { studio::setStatusMessage(text); };
    host.highQualityRenderRunning = [] { return render_queue::renderRunState().highQualityActive; };
    host.highQualityPageShown = [] { return studio::shellState().hqPage; };
    host.leaveSampleLimitIdle = [] { studio::leaveSampleLimitIdle(); };
    host.refreshStillRenderSummary = [] { render_queue::refreshRenderQueuePanel(); };
    render_region::setHost(std::move(host));
    studio::appendShellCommandHandler(regionCommand);
    // "Render history..." opens over the viewport's picture once the loop has saved it (unless a
    // viewer of the picture is installed already).
    if (!historyCompareView()) setHistoryCompareView([](const std::filesystem::path& viewportImage) {
        // The scene path is read when the dialog opens, so the folder belongs to the scene loaded
        // then.
        render_history::openRenderHistoryDialog(studio::shellState().main,
                                                cameras::renderHistoryFolder(studio::shellState().scenePath), viewportImage);
    });
}

void applyViewportRegion(Renderer& renderer, bool highQualityRender) {
    const render_region::RegionPixels r =
        highQualityRender ? render_region::RegionPixels{}
                          : render_region::viewportRegionPixels(static_cast<std::uint32_t>(renderer.width()),
                                                                static_cast<std::uint32_t>(renderer.height()));
    // Called with or without a region, so one set for an earlier frame is replaced and cannot
    // linger into a high-quality render.
    renderer.setRenderRegion(PixelRegion{r.left, r.top, r.right, r.bottom, r.present}, false);
}
