#pragma once
// The log window: a tool window owned by the studio shell that lists the log's lines
// (log_entries.h) with a severity filter, a search field, Clear, Open folder (the open
// scene's folder) and Copy (what the list shows, as text on the clipboard). Closing it
// keeps the lines and the filter. UI thread.

#include "platform/wl/window.h"

#include <filesystem>
#include <functional>
#include <string>

namespace log_window {

inline constexpr const char* kLogWindowClass = "K4PentraxLogWindow";

// What the window needs of the studio; the shell fills it.
struct LogWindowCalls {
    std::function<wl::WindowHandle()> shellWindow;
    std::function<wl::Font()> uiFont;
    std::function<float()> uiScale;
    std::function<std::filesystem::path()> scenePath;  // the open scene's packed file
    std::function<bool(const std::string&)> openWithDesktop;
};
void setLogWindowCalls(LogWindowCalls calls);

// Opens the window, or refreshes and raises it when it is open (the shell's command 864).
void createLogWindow();
// Refills the list from the lines; nothing while the window is closed.
void refreshLogWindow();
// Puts the lines the list shows on the clipboard, each followed by CR LF.
void copyLogToClipboard();
wl::WindowHandle logWindowHandle();
// The current filter (0 All, 1 Errors, 2 Warnings, 3 Info); it outlives the window.
int& logFilter();

}  // namespace log_window
