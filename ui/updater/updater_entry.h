#pragma once
// The updater's entry point from the shell builder.

namespace halcyte_update_ui {

// Called once the main window has been built and shown: starts the host profile watcher.
void startUpdaterWithMainWindow();

}  // namespace halcyte_update_ui
