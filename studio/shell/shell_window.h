#pragma once
// The studio main window's procedure: command routing (render lock, open-a-scene gate,
// one undo bracket per command, the handler chain), painting, close confirmation,
// dropped files, the placement kept at destruction and the minimum window size.

#include "platform/wl/window.h"

#include <cstdint>
#include <string>

namespace studio {

std::intptr_t studioShellWndProc(wl::WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// The control server's "openFile": posts the open request; the path is kept until the
// shell takes it, and dropped when the post fails or the shell is destroyed first.
bool postOpenFileRequest(wl::WindowHandle shell, std::uint64_t taskId, const std::string& path);
// Open-file requests posted but not taken yet (tests).
std::size_t pendingOpenFileRequests();

// Posts WM_COMMAND `id` to the shell window for an outside tool, with an argument text the
// command's handler takes with takeShellCommandText while it runs (an untaken text is
// dropped once the command has been routed). UI thread; false when there is no shell window.
bool postShellCommand(int id, const std::string& text);
std::string takeShellCommandText(int id);
// Posts WM_COMMAND `id` with `value` (0..65535) in the notification word.
bool postShellCommandValue(int id, int value);

// The last task id the shell processed.
std::uint64_t lastProcessedOpenFileTask();

}  // namespace studio
