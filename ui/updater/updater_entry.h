#pragma once
// How the studio reaches the updater: once at start-up, once the main window is shown and
// from the Help menu. The studio hands in how to make the hooks and the engine first.

#include "ui/updater/update_state.h"

#include <functional>

namespace halcyte_update_ui {

// Installed by the studio before the first entry point; each start calls them once.
void setUpdaterFactories(std::function<HostHooks()> hooks, std::function<UpdaterEngine()> engine);

// At start-up, before the main window exists.
void startUpdaterAtStartup();
// Right after the main window has been built and shown: the host profile watch, then the updater.
void startUpdaterWithMainWindow();
// Help > "Check for updates...": starts what has not started, then opens the Updates page.
void onUpdateMenuCommand();

}  // namespace halcyte_update_ui

namespace pui {

// Starts the controller for the running program, or rebinds a started one to the current
// main window.
void startUpdater();

}  // namespace pui
