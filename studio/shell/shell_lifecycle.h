#pragma once
// The shell's life across scenes: tearing a main window down for a rebuild, forgetting
// its controls, and the one refresh of every label that rebuilds and commands end with.

#include "platform/wl/window.h"

namespace studio {

// Empties a main window for a rebuild in place; the window stays the shell's.
void destroyShellChildren(wl::WindowHandle main);
// Forgets every control of the shell and deletes the panel objects.
void resetShellState();
void refreshAllLabels();
// Switches the viewport denoiser setting off (a denoiser that failed to switch) and refreshes the labels.
void turnViewportDenoiserOff();
// Removes WM_CLOSE messages waiting for the window; true when one was there (the close
// is then carried over to the next shell).
bool takeWaitingClose(wl::WindowHandle window);

}  // namespace studio
