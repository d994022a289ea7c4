/*
 * Feeds the interactive resolution module with callbacks into the shell and the tools, and carries
 * its decisions over to the renderer. A loop pass takes a pending size and resizes under a guarded
 * step; after a frame the resulting sizes are reported back. The callbacks hold the shell by
 * reference, so detaching has to happen before the shell is destroyed.
 */
#include "studio/viewport/interactive_resize.h"

#include "app/process/log_stream.h"
#include "app/records/studio_project.h"
#include "renderer/renderer.h"
#include "studio/session/shell.h"
#include "studio/session/steps.h"
#include "studio/shell/studio_shell.h"
#include "studio/tools/render_frame.h"
#include "studio/tools/sample_limit_idle.h"
#include "ui/queue/render_workspace.h"
#include "ui/render/interactive_resolution.h"

namespace ir = interactive_resolution;

namespace {

int resolutionCommand(wl::WindowHandle, int id, int, std::intptr_t) { return ir::interactiveResolutionCommand(id) ? 1 : 0; }

}  // namespace

void attachInteractiveResolution(StudioShell& shell, const StudioProject& project) {
    // The camera's output size is the selected camera card's, else the project's.
    ir::Sources sources;
    sources.viewport = [&shell] { return shell.viewport(); };
    sources.outputResolution = [] {
        const studio::OutputResolution r = studio::currentOutputResolution();
        return ir::Size{r.width, r.height};
    };
    sources.renderFrameRect = [] { return studio::renderFrameRect(); };
    sources.idleAtSampleLimit = [] { return studio::idleAtSampleLimit(); };
    sources.leaveSampleLimitIdle = [] { studio::leaveSampleLimitIdle(); };
    sources.statusMessage = [&shell](const std::string& text) { shell.setStatusMessage(text); };
    sources.mainWindow = [&shell] { return shell.rootWindow(); };
    // No resize while a final render runs, nor while the empty studio shows no scene.
    sources.paused = [] {
        const render_queue::RenderQueueRunState& run = render_queue::renderRunState();
        return run.backgroundChild || run.highQualityActive;
    };
    sources.emptyStudio = [] { return studio::isEmptyStudio(); };
    ir::setSources(std::move(sources));
    ir::applyInteractiveResolution(project);
    // The flag is static and detaching does not clear it, so a second attach replaces the sources
    // without adding the command handler again.
    static bool handlerAdded = false;
    if (!handlerAdded) {
        studio::appendShellCommandHandler(resolutionCommand);
        handlerAdded = true;
    }
}

// Empty sources drop the callbacks that refer to the shell; the command handler stays in the
// chain.
void detachInteractiveResolution() { ir::setSources({}); }

bool applyInteractiveResize(Renderer& renderer, StudioShell& shell) {
    // The module compares against the renderer's present output size; an empty result means there
    // is nothing to do in this pass.
    const std::optional<ir::Size> size =
        ir::takeInteractiveResize(static_cast<std::uint32_t>(renderer.width()), static_cast<std::uint32_t>(renderer.height()));
    if (!size) return false;
    // Stays false when the step fails before resizeOutput returns, so the caller is told of a
    // resize only if one took place.
    bool resized = false;
    runGuardedStep(SessionStep::InteractiveResize, shell, [&] {
        renderer.setIdleDue(false);
        resized = renderer.resizeOutput(static_cast<int>(size->width), static_cast<int>(size->height));
        if (resized) log_stream::writeLine(renderer.logVramStatus());
    });
    return resized;
}

bool resumeIdleForNewSize(const Renderer& renderer) {
    return ir::resumeIdleForResize(static_cast<std::uint32_t>(renderer.width()), static_cast<std::uint32_t>(renderer.height()));
}

void reportInteractiveSizes(const Renderer& renderer) {
    const auto w = static_cast<std::uint32_t>(renderer.width()), h = static_cast<std::uint32_t>(renderer.height());
    // Output and trace size are passed separately because the renderer may trace at a different
    // resolution from the one it shows.
    ir::setInteractiveRenderSizes(w, h, renderer.traceWidth(), renderer.traceHeight());
}
