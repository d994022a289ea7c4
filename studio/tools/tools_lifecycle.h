#pragma once
// The studio tools' part of a shell's life: what every built shell starts with, and what a
// shell's teardown forgets. The view mode, the panorama preview, the navigation style and
// the guides live for the process.

namespace studio {

// Beside the viewport bar's own buttons: the interactive resolution button.
void buildToolBarButtons();
// The bar's tool buttons (view mode, colour correction, guides, navigation style).
void buildToolBarExtras();
// With the status bar: the navigate tool, the sample limit as viewer.ini holds it, the
// menus' checks.
void prepareToolsForShell();
// Once the main window is placed and shown: the render frame switch as viewer.ini holds it,
// and the frame drawn over the viewport.
void showRenderFrameForShell();
// At teardown: colour correction back on, no idle, the overlay forgotten.
void resetToolsForTeardown();
// What the shell does after every label refresh: the bar's texts and the overlay.
void refreshToolLabels();

}  // namespace studio
