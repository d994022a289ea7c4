#pragma once
// The studio shell as the studio session sees it: build (or rebuild in place, or rebind
// from the empty studio) the main window for a project, reach its windows, set the
// status line, and take part in command routing. Everything here runs on the UI thread.

#include "app/records/camera_records.h"
#include "app/records/studio_project.h"
#include "platform/wl/window.h"

#include <cstdint>
#include <optional>
#include <string>

namespace studio {

// A handler of the shell's command chain: answers 0 (not mine), 1 (handled: refresh the
// labels and focus the viewport) or 2 (handled, nothing more).
using ShellCommandHandler = int (*)(wl::WindowHandle shell, int id, int high, std::intptr_t lParam);

// What a build hands back.
struct ShellWindows {
    wl::WindowHandle main = 0;      // the shell's top-level window
    wl::WindowHandle viewport = 0;  // the viewport child (class "TulvoStudioViewport")
};

// Builds the shell for `project` (a default project with material count 1 for the empty
// studio), reusing `reuse` when it is the current main window. The viewport gets
// `viewportProcedure`; `camera` is the live camera the shell keeps a pointer to. Throws a
// runtime error with one sentence ("Invalid validated scene material count", "Cannot
// create studio window", "Cannot create render viewport", ...).
ShellWindows buildStudioShell(wl::WndProc viewportProcedure, CameraState& camera, const StudioProject& project,
                              unsigned materialCount, wl::WindowHandle reuse);

// The empty studio's controls reused for the first scene; an empty record (no viewport)
// when the shell is not showing the empty studio, and the caller then builds.
ShellWindows rebindShellForScene(CameraState& camera, const StudioProject& project, unsigned materialCount);
// A live switch that keeps every panel; empty when there is no shell.
ShellWindows keepShellForScene(CameraState& camera, const StudioProject& project, unsigned materialCount);
// Destroys a shell main window without ending the message loop.
void destroyShellWindow(wl::WindowHandle window);

// The current windows (0 when none).
wl::WindowHandle shellMainWindow();
wl::WindowHandle shellViewportWindow();
// The viewport's rectangle in the main window's client pixels.
wl::Rect shellViewportRect();
// Before the shell's first build: the viewport size in pixels that build will lay out (the
// window where its placement puts it, at the UI scale it takes); false once the main
// window exists.
bool plannedViewportSize(int& width, int& height);

// Status bar: a message that gives way to the status line after `seconds`, and the activity text
// with progress 0..1 (-1 none).
void setStatusMessage(const std::string& text, double seconds = 8.0);
// A running render's progress line: shown as a status message, but kept out of the log
// window, where one such line every second would bury everything else.
void setStatusProgressMessage(const std::string& text);
void setStatusActivity(const std::string& text, float progress = -1.0f);
// The session's figures for the status bar (fps, samples, VRAM use and budget in MB).
struct StatusFigures {
    double fps = 0;
    std::uint32_t samples = 0;
    std::uint64_t vramUsedMb = 0, vramBudgetMb = 0;
};
void setStatusFigures(const StatusFigures& figures);
// The tooltip of the status bar's video memory segment.
void setMemoryTooltip(const std::string& text);
// The last figures the session reported and when (ms since boot; 0 before the first).
struct ReportedFigures {
    double fps = 0;
    std::uint32_t samples = 0;
    std::uint64_t atMs = 0;
};
ReportedFigures reportedStatusFigures();

// The size a final render of the current view has: the selected camera card's own size
// when it has one, else the project's (1920 x 1080 when the project sets none).
struct OutputResolution {
    std::uint32_t width = 0, height = 0;
    bool fromCamera = false;
};
OutputResolution currentOutputResolution();
// The Live Link chip and menu: state (0 off, 1 waiting, 2 handshake, 3 connected, 4
// switching scene), the port listened on (0 none) and the count of applied updates.
void updateLiveLinkIndicator(int state, int port, std::uint64_t updates, const std::string& hostName);

// Command routing: handlers the session (or a panel) appends to the end of the chain;
// they are offered every WM_COMMAND that passed the render lock and the open-a-scene gate.
void appendShellCommandHandler(ShellCommandHandler handler);
void removeShellCommandHandler(ShellCommandHandler handler);
// The render lock: while set, commands other than the few a running render allows are
// refused.
void setShellRenderLocked(bool locked);
// Message loop filter: accelerators and navigation keys; true when the message was used.
bool translateStudioAccelerator(const wl::Message& message);

// A project chosen in the studio for another scene: the session takes it and switches.
std::optional<StudioProject> takeProjectSwitchRequest();
// The live state as a project (what Save writes).
StudioProject captureStudioProject();

// The empty studio screen and its gate.
void showEmptyState();
bool isEmptyStudio();

}  // namespace studio
