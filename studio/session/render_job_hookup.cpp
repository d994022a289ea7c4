/*
 * Fills the render job host with functions that reach into the studio, so that the queue code can
 * call them without knowing the shell. The functions capture nothing and look up windows, settings
 * and shell state when they are called, so they follow later changes. The host is one shared
 * object, and the hookup can be repeated.
 */
#include "studio/session/render_job_hookup.h"

#include "app/records/frame_rules.h"
#include "app/records/render_choices.h"
#include "live/edit_journal.h"
#include "studio/live/journal.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/studio_shell.h"
#include "ui/desktop_open.h"
#include "ui/cameras/render_history_record.h"
#include "ui/render/texture_choices.h"
#include "ui/queue/render_commands.h"
#include "ui/queue/render_job_host.h"

namespace {

// Returns 1 when the queue took the command and 0 when it did not; window and remaining arguments
// are ignored.
int renderCommandLink(wl::WindowHandle, int id, int, std::intptr_t) {
    return render_queue::handleRenderCommand(static_cast<std::uint32_t>(id)) ? 1 : 0;
}

}  // namespace

void hookUpRenderJobs() {
    render_queue::RenderJobHost& host = render_queue::renderJobHost();
    // Starts from a default host, so a function set earlier and not assigned below does not
    // linger.
    host = render_queue::RenderJobHost{};
    host.mainWindow = [] { return studio::shellMainWindow(); };
    host.viewportWindow = [] { return studio::shellViewportWindow(); };
    host.setStatusMessage = [](const std::string& text) { studio::setStatusMessage(text); };
    host.setStatusProgress = [](const std::string& text) { studio::setStatusProgressMessage(text); };
    host.liveSnapshotText = [] { return liveSnapshotText(sessionLiveJournal()); };
    host.openWithDesktop = [](const std::string& target) { return desktop_open::openWithDesktop(target); };
    // Returns the settings by value: a job that keeps them is not affected when the user changes a
    // choice afterwards.
    host.jobSettings = [] {
        render_queue::RenderJobSettings settings;
        settings.maxTextureSize = static_cast<std::uint32_t>(render_settings::viewerMaxTextureSize());
        settings.textureStreaming = render_settings::textureStreamingEnabled();
        settings.textureBudgetMb = static_cast<std::uint32_t>(render_settings::textureBudgetMegabytes());
        settings.oidn = studio::shellState().oidnDenoiser;
        settings.qualityLevelsMode = qualityLevelsMode();
        settings.lightCache = finalLightCacheEnabled();
        return settings;
    };
    // Hands back the previous pause state, so a caller can restore it: pausing a viewport that was
    // already paused returns true.
    host.pauseViewport = [](bool paused) { return std::exchange(studio::shellState().paused, paused); };
    // The scene path and the denoiser flag are read from the shell state at the time of the call;
    // the other values come from the entry.
    host.recordRenderInHistory = [](const render_queue::RenderJobHost::HistoryEntry& entry) {
        cameras::recordRenderInHistory(studio::shellState().scenePath, entry.file, entry.spec, entry.seconds,
                                       entry.samples, entry.meanSamples, studio::shellState().oidnDenoiser, entry.caption);
    };
    // Removing first keeps a repeated hookup from registering the handler twice, which would offer
    // each command to it twice.
    studio::removeShellCommandHandler(renderCommandLink);
    studio::appendShellCommandHandler(renderCommandLink);
}
