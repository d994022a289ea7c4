#pragma once
// What the widget kit needs of the studio shell: the shell window, its UI font, the
// per-frame UI work total, the shell-build hook flag, the moves and show changes of
// child controls (inside an open layout batch they are only recorded) and the
// program's folder.

#include "platform/wl/window.h"

#include <filesystem>

wl::WindowHandle studioShellWindow();
void setStudioShellWindow(wl::WindowHandle window);
wl::Font shellUiFont();
void setShellUiFont(wl::Font font);

void addUiWorkMs(double ms);
double takeUiWorkMs();

bool shellBuildHookInstalled();
void setShellBuildHookInstalled(bool installed);

// DIP values times the global UI scale (nearest integer; below 1 becomes 0); nothing when
// the control already stands there. Inside a layout batch the move is recorded.
void moveControl(wl::WindowHandle window, float x, float y, float width, float height, bool redraw);
// SW_SHOW or SW_HIDE for a child (recorded inside a batch when it changes anything);
// other commands and top-level windows act at once. Answers whether it was visible.
bool showControl(wl::WindowHandle window, int command);

// The folder of the running executable; throws "Cannot find executable directory".
std::filesystem::path executableDirectory();
