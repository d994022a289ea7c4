/*
 * Passes the cancel and the stop-and-save command to the render that is running, and shows in the
 * status line how a stop was answered.
 */
#include "ui/queue/render_commands.h"

#include "ui/queue/render_job_child.h"
#include "ui/queue/render_job_host.h"
#include "ui/queue/render_workspace.h"

namespace render_queue {
namespace {

constexpr const char* kStoppingText = "Stopping the render: denoising and saving the image so far.";

void status(const char* text) {
    if (renderJobHost().setStatusMessage) renderJobHost().setStatusMessage(text);
}

}  // namespace

bool handleRenderCommand(std::uint32_t id) {
    if (id == kCancelRenderCommand) {
        cancelActiveRender();
        return true;
    }
    if (id != kStopAndSaveRenderCommand) return false;
    // A render inside the studio goes before a child's. The command counts as handled even when
    // the request is refused, so it does not travel on down the chain.
    if (renderRunState().highQualityActive) {
        if (requestHighQualityStopAndSave()) status(kStoppingText);
        return true;
    }
    switch (requestRenderJobStopAndSave()) {
    case StopAndSaveAnswer::Asked: status(kStoppingText); break;
    case StopAndSaveAnswer::Unreachable:
        status("Stop and save could not reach the renderer. Wait for it to finish, or press Cancel.");
        break;
    case StopAndSaveAnswer::Nothing: break;
    }
    return true;
}

}  // namespace render_queue
