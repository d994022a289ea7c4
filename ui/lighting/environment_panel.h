#pragma once
// The Environment tab: one rollout panel with the sky, sun, clouds, atmosphere, ambient and
// background sections. Every control edits the live lighting settings (or the live sun
// location and scene kind) in place; the studio loop hands them to the renderer.

#include "app/records/studio_project.h"
#include "platform/wl/window.h"

namespace environment_tab {

// Builds the panel under the shell window (after the shell's shared lighting rows exist);
// a panel that exists is replaced and destroyed. Throws the kit's exceptions.
void buildEnvironmentPanel(const StudioProject& project);
// Adopts the next project when the shell is reused for another scene.
void rebindEnvironmentPanel(const StudioProject& project);
// Forgets the panel and its controls (the shell's teardown; the windows go with the shell).
void resetEnvironmentPanel();
// Places the panel in the right side area of a W x H DIP client; shown only on the
// Environment tab of the ordinary page.
void layoutEnvironmentPanel(int widthDips, int heightDips);
// Shows or hides the panel for the active tab without moving it.
void showEnvironmentPanelForTab();

// One link of the shell's command chain: 0 not this tab's id, 1 handled, 2 nothing changed.
int handleEnvironmentCommand(int id);
// Brings every text, check mark, enabled state and row visibility in line with the settings.
void refreshEnvironmentLabels();
// The tab's part of a numeric row's change: the cloud type rule, then the sun readout rule.
void onEnvironmentRowChanged(wl::WindowHandle row);
// The panel's window (0 when none).
wl::WindowHandle environmentPanelWindow();

}  // namespace environment_tab
