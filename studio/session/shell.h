#pragma once
// What the session needs of the studio shell: the main window with the viewport in it,
// the status line, the command chain the pump hands each message to, and the project the
// user asked to open. The studio runs the full shell (menus, panels, status bar) through
// an adaptor; the plain shell, one top-level window of a fixed size that holds the
// viewport, stands in for it where a fixed viewport matters (benchmarks, tests).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/records/studio_project.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "platform/wl/wl_types.h"

struct ViewerStatusFigures;

class StudioShell {
public:
    virtual ~StudioShell() = default;
    // Builds (or keeps) the main window with its viewport child for a project whose scene has
    // `materialCount` material layers (1 for the empty studio); returns the viewport.
    // `viewportProc` is the viewport's window procedure.
    virtual wl::WindowHandle build(const StudioProject& project, unsigned materialCount, wl::WndProc viewportProc) = 0;
    virtual wl::WindowHandle rootWindow() const = 0;
    virtual wl::WindowHandle viewport() const = 0;
    // The viewport's client size in pixels.
    virtual void viewportSize(int& width, int& height) const = 0;
    // A viewport of one fixed size, traced at exactly that size (benchmarks and headless
    // runs); otherwise the interactive resolution picks the traced size and follows resizes.
    virtual bool fixedViewport() const { return false; }
    // Before the first build: the viewport's size in pixels that build will lay out; false
    // when it cannot tell (or the shell is built already).
    virtual bool plannedViewportSize(int& /*width*/, int& /*height*/) const { return false; }
    // Status line text (the shell's status bar).
    virtual void setStatusMessage(const std::string& text) = 0;
    virtual const std::string& statusMessage() const = 0;
    // The activity text beside the status line, with progress 0..1 (-1 none).
    virtual void setStatusActivity(const std::string&, float) {}
    // The live settings changed outside the panels (a host's values): the panels take the
    // words that differ from `before`.
    virtual void showLiveLightingChange(const LightingSettings& /*before*/, const LightingSettings& /*after*/) {}
    // The live view moved outside the viewport (a followed host camera): the render frame
    // overlay is drawn again for it.
    virtual void updateRenderFrame() {}
    // The studio's live state as a project (what Save writes); none where the shell keeps none.
    virtual std::optional<StudioProject> captureProject() { return std::nullopt; }
    // A high-quality render holds the viewport (the shell refuses what would disturb it).
    virtual void setHighQualityRendering(bool /*running*/) {}
    // The project's viewport denoiser switch as the user left it; off where the shell keeps
    // no settings. Turning it off is what a denoiser that failed to switch does.
    virtual bool viewportDenoiserOn() const { return false; }
    virtual void turnViewportDenoiserOff() {}
    // The project's auto exposure switch (the viewport meters its picture while it is on).
    virtual bool autoExposureOn() const { return false; }
    // The figures of the latest status line (frame rate, samples, memory) for the status bar.
    virtual void setStatusFigures(const ViewerStatusFigures&) {}
    // The tooltip of the status bar's video memory figure.
    virtual void setMemoryTooltip(const std::string&) {}
    // The Live Link state, port and update count for the status bar and the Live Link menu.
    // hostName: the linked host's display name ("3ds Max", "Blender", "the host"), or empty.
    virtual void setLiveLinkIndicator(int /*state*/, int /*port*/, std::uint64_t /*updates*/,
                                      const std::string& /*hostName*/) {}
    // Accelerators and dialog navigation ahead of translate and dispatch: true when taken.
    virtual bool preTranslate(const wl::Message& message) = 0;
    // A project the user asked to open (menu, recent list, drop), taken once.
    virtual std::optional<StudioProject> takeRequestedProject() = 0;
    // The empty-state screen of a studio without a scene.
    virtual void showEmptyState(bool on) = 0;
    // An error box the user must close (the shell's themed message box).
    virtual void showError(const std::string& caption, const std::string& text) = 0;
    // A warning box the user must close; an error box where the shell has no other.
    virtual void showWarning(const std::string& caption, const std::string& text) { showError(caption, text); }
    // The box of a failed open (it offers the failure's log); a plain error box by default.
    virtual void showOpenError(wl::WindowHandle /*owner*/, const std::string& caption, const std::string& text) {
        showError(caption, text);
    }
    virtual void destroy() = 0;
};

// The shell this process uses (built once by the studio's start-up).
StudioShell& studioShell();
// The full studio shell (studio/shell) behind this interface.
std::unique_ptr<StudioShell> makeStudioShellAdaptor();
// One top-level window of `width` x `height` whose client area is the viewport, traced at
// that size.
std::unique_ptr<StudioShell> makePlainStudioShell(int width, int height);
// Replaces the shell (the start-up installs the full one; tests and benchmarks their own).
void installStudioShell(std::unique_ptr<StudioShell> shell);
