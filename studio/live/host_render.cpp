#include "studio/live/host_render.h"

#include <string>

#include "app/process/log_stream.h"
#include "live/link/session.h"
#include "studio/session/shell.h"
#include "ui/queue/render_workspace.h"

void handleHostRenderRequest(const HostRenderRequest& request, StudioShell& shell) {
    log_stream::writeLine("HOST RENDER request " + std::to_string(request.width) + "x" + std::to_string(request.height) +
                          " samples=" + std::to_string(request.samples) + " view=" + (request.camera ? "1" : "0") +
                          " file=" + log_stream::escapeValue(request.file.string()));
    const render_queue::RenderQueueRunState& run = render_queue::renderRunState();
    if (render_queue::isRenderBusy() || run.highQualityStartRequest) {
        log_stream::writeLine("HOST RENDER refused busy");
        shell.setStatusMessage("A render is running in Halcyte: cancel it or wait for it, then press Render again.");
        return;
    }
    // The order is set up through the render settings panel's fields (size, output, samples),
    // which the studio does not have yet.
    log_stream::writeLine("HOST RENDER refused no-panel");
}
