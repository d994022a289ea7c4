#pragma once
// The studio tools' part of a shell's life: what every built shell starts with, and what a
// shell's teardown forgets. The view mode, the panorama preview, the navigation style and
// the guides live for the process.

namespace studio {

// After the shell's windows exist: the navigate tool, the render frame switch and the
// sample limit as viewer.ini holds them, the menus' checks.
void prepareToolsForShell();
// At teardown: colour correction back on, no idle, the overlay forgotten.
void resetToolsForTeardown();
// What the shell does after every label refresh: the bar's texts and the overlay.
void refreshToolLabels();

}  // namespace studio
