#pragma once
// What the widget kit needs of the studio shell, in a simple version until the shell
// is built: the shell window, its UI font, the per-frame UI work total, the shell-build
// hook flag, `moveControl` without layout batches and the program's folder.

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
// the control already stands there.
void moveControl(wl::WindowHandle window, float x, float y, float width, float height, bool redraw);

// The folder of the running executable; throws "Cannot find executable directory".
std::filesystem::path executableDirectory();
