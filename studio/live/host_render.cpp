/*
 * Carries out a render order from the host: it is logged, tested against running work, and then
 * handed to the render workspace. The busy test comes before the host's view is applied, so a
 * refused order leaves the camera as it was.
 */
#include "studio/live/host_render.h"

#include <algorithm>
#include <string>

#include "app/process/log_stream.h"
#include "live/link/host_view.h"
#include "live/link/session.h"
#include "studio/session/shell.h"
#include "ui/cameras/host_view_follow.h"
#include "ui/queue/queue_panel.h"
#include "ui/queue/render_workspace.h"

void handleHostRenderRequest(const HostRenderRequest& request, StudioShell& shell) {
    log_stream::writeLine("HOST RENDER request " + std::to_string(request.width) + "x" + std::to_string(request.height) +
                          " samples=" + std::to_string(request.samples) + " view=" + (request.camera ? "1" : "0") +
                          " file=" + log_stream::escapeValue(request.file.string()));
    const render_queue::RenderQueueRunState& run = render_queue::renderRunState();
    // One true condition is enough to refuse, so a start that is requested but not yet reported as
    // busy already holds off another order.
    if (render_queue::isRenderBusy() || run.highQualityStartRequest || run.queueRunning || run.queueJobInStudio) {
        log_stream::writeLine("HOST RENDER refused busy");
        shell.setStatusMessage("A render is running in Halcyte: cancel it or wait for it, then press Render again.");
        return;
    }
    // The host's view, when it sends one, becomes the camera the render starts from.
    if (request.camera) {
        const HostView view = hostViewFromParsedCamera(*request.camera);
        // A view that is not applied just goes unlogged; the order still continues.
        if (cameras::applyHostView(cameraStateFromHostView(view), view)) log_stream::writeLine("HOST RENDER view applied");
    }
    // The order goes through the render workspace's fields (size, output, samples), as Start.
    render_queue::HostRenderOrder order;
    // Clamped before the cast, since a negative number would wrap: -1 would become 4294967295, and
    // here becomes 0.
    order.width = static_cast<std::uint32_t>(std::max(request.width, 0));
    order.height = static_cast<std::uint32_t>(std::max(request.height, 0));
    order.samples = static_cast<std::uint32_t>(std::max(request.samples, 0));
    order.file = request.file;
    order.overwrite = request.overwrite;
    if (!render_queue::startHostRender(order)) log_stream::writeLine("HOST RENDER refused no-panel");
}
