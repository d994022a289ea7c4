// The session's view of the real studio shell, and the slot of the shell this process uses
// (the real one unless a test or benchmark installs another). Each call goes to the shell's
// own entry points, and a build keeps the shell's windows across sessions (rebinding the empty studio
// for its first scene, keeping the panels for a switch) instead of making new ones.

#include "studio/session/shell.h"

#include <cstring>

#include "studio/shell/shell_lifecycle.h"
#include "studio/shell/shell_state.h"

#include "studio/session/state.h"
#include "studio/session/status.h"
#include "studio/shell/shell_lifecycle.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/studio_shell.h"
#include "studio/viewport/switch_fade.h"
#include "studio/tools/open_error_box.h"
#include "studio/tools/render_frame.h"
#include "ui/themed_dialog/themed_message_box.h"

namespace {

class StudioShellAdaptor final : public StudioShell {
public:
    wl::WindowHandle build(const StudioProject& project, unsigned materialCount, wl::WndProc viewportProc) override {
        CameraState& camera = session_state::liveCamera();
        studio::ShellWindows windows;
        // A document the user opened sets everything its panels show: the shell is built
        // anew for it. A switch that goes on with the same work (the host's next scene, a
        // preview's final scene) keeps the panels.
        const bool userOpened = studio::shellState().switchRequestTaken;
        if (!project.scenePath.empty() && studio::shellMainWindow()) {
            windows = studio::rebindShellForScene(camera, project, materialCount);
            if (!windows.viewport && switch_fade::keepShellEnabled() && !userOpened)
                windows = studio::keepShellForScene(camera, project, materialCount);
        }
        if (!windows.viewport) {
            windows = studio::buildStudioShell(viewportProc, camera, project, materialCount, studio::shellMainWindow());
            // The session's start still tells the user's own project from the host's.
            studio::shellState().switchRequestTaken = userOpened;
        }
        return windows.viewport;
    }
    wl::WindowHandle rootWindow() const override { return studio::shellMainWindow(); }
    wl::WindowHandle viewport() const override { return studio::shellViewportWindow(); }
    void viewportSize(int& width, int& height) const override {
        const wl::Rect r = studio::shellViewportRect();
        width = r.width();
        height = r.height();
    }
    bool plannedViewportSize(int& width, int& height) const override {
        return studio::plannedViewportSize(width, height);
    }
    void setStatusMessage(const std::string& text) override {
        status_ = text;
        studio::setStatusMessage(text);
    }
    const std::string& statusMessage() const override { return status_; }
    void setStatusActivity(const std::string& text, float progress) override {
        studio::setStatusActivity(text, progress);
    }
    void updateRenderFrame() override { studio::updateRenderFrameWindow(); }
    void showLiveLightingChange(const LightingSettings& before, const LightingSettings& after) override {
        LightingSettings& shown = studio::shellState().lighting;
        for (std::size_t w = 0; w < before.words.size(); ++w)
            if (std::memcmp(&before.words[w], &after.words[w], sizeof(float)) != 0) shown.words[w] = after.words[w];
        studio::refreshAllLabels();
    }
    void setHighQualityRendering(bool running) override { studio::shellState().hqRenderRunning = running; }
    std::optional<StudioProject> captureProject() override { return studio::captureStudioProject(); }
    bool viewportDenoiserOn() const override { return studio::shellState().viewportDenoiser; }
    void turnViewportDenoiserOff() override { studio::turnViewportDenoiserOff(); }
    bool autoExposureOn() const override { return studio::shellState().autoExposure; }
    void setStatusFigures(const ViewerStatusFigures& f) override {
        constexpr std::uint64_t kMb = 1024 * 1024;
        studio::setStatusFigures({f.fps, f.samples, f.needBytes / kMb, f.budgetBytes / kMb});
    }
    void setMemoryTooltip(const std::string& text) override { studio::setMemoryTooltip(text); }
    void setLiveLinkIndicator(int state, int port, std::uint64_t updates, const std::string& hostName) override {
        studio::updateLiveLinkIndicator(state, port, updates, hostName);
    }
    bool preTranslate(const wl::Message& message) override { return studio::translateStudioAccelerator(message); }
    std::optional<StudioProject> takeRequestedProject() override { return studio::takeProjectSwitchRequest(); }
    void showEmptyState(bool on) override {
        // Leaving the empty studio is part of rebinding the shell for the first scene.
        if (on) studio::showEmptyState();
    }
    void showOpenError(wl::WindowHandle owner, const std::string& caption, const std::string& text) override {
        studio::reportOpenOrSaveError(owner ? owner : studio::shellMainWindow(), text, caption, "", false);
    }
    void showError(const std::string& caption, const std::string& text) override {
        themedMessageBox(studio::shellMainWindow(), text.c_str(), caption.c_str(), wl::MB_OK | wl::MB_ICONERROR);
    }
    void showWarning(const std::string& caption, const std::string& text) override {
        themedMessageBox(studio::shellMainWindow(), text.c_str(), caption.c_str(), wl::MB_OK | wl::MB_ICONWARNING);
    }
    void destroy() override { studio::destroyShellWindow(studio::shellMainWindow()); }

private:
    std::string status_;
};

std::unique_ptr<StudioShell>& shellSlot() {
    static std::unique_ptr<StudioShell> shell;
    return shell;
}

}  // namespace

StudioShell& studioShell() {
    if (!shellSlot()) shellSlot() = makeStudioShellAdaptor();
    return *shellSlot();
}

void installStudioShell(std::unique_ptr<StudioShell> shell) { shellSlot() = std::move(shell); }

std::unique_ptr<StudioShell> makeStudioShellAdaptor() {
    // The activity a hand-over shows ("Showing the final materials and textures") ends with the kept frame.
    switch_fade::setActivityClear([] { studio::setStatusActivity("", -1.0f); });
    return std::make_unique<StudioShellAdaptor>();
}
