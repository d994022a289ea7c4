#include "studio/session/open_failure.h"

#include <atomic>
#include <iostream>

#include "app/process/log_stream.h"
#include "scene/asset.h"
#include "studio/session/inputs.h"
#include "studio/session/shell.h"
#include "studio/viewport/switch_fade.h"
#include "studio/tools/startup_splash.h"

namespace {

std::atomic<bool> g_suppressed{false};

// One line on the error stream and the same on the log stream.
void logBoth(const std::string& line) {
    std::cerr << line << std::endl;
    log_stream::writeLine(line);
}

}  // namespace

void setErrorDialogsSuppressed(bool suppressed) { g_suppressed = suppressed; }

bool errorDialogsSuppressed() { return g_suppressed; }

void reportStartupFailure(wl::WindowHandle owner, const std::string& message, const std::string& caption) {
    studio::closeLiveSplash();
    if (errorDialogsSuppressed()) return;
    studioShell().showOpenError(owner, caption, message);
}

bool handleSceneOpenFailure(const std::string& text, SessionInputs& in, std::optional<StudioProject>& current) {
    in.prefetchedScene.reset();
    // A renderer built for the failed scene is not adopted by the scene opened instead, and
    // the load that announced the scene does not switch to it again.
    if (in.progressiveArrival && current) {
        in.failedProgressiveScene = current->scenePath;
        in.failedProgressiveText = text;
    }
    in.progressiveArrival = 0;
    if (in.lastSessionProject) {
        // The kept picture of the previous scene stays until the restored scene's first frame.
        current = std::exchange(in.lastSessionProject, std::nullopt);
        logBoth("SCENE SWITCH FAILED, restoring previous project: " + text);
        reportStartupFailure(0, text, "Scene failed; restoring previous project");
        return true;
    }
    if (!in.emptyStudioFallback) return false;
    current.reset();
    in.sceneSwitch = false;
    switch_fade::releaseKeptFrame();
    logBoth("SCENE FAILED, returning to the empty studio: " + text);
    reportStartupFailure(0, "Halcyte could not open the scene:\n\n" + text, "Open scene");
    return true;
}
