#pragma once
// The updater controller: starts the checks and downloads, takes their results from its
// message window, keeps the status line, decides what the popup shows, carries out the
// user's choices and decides at exit whether the verified installer runs.

#include "ui/updater/update_state.h"

#include <string>

namespace halcyte_update_ui {

// First start: log file, settings, the message window, the previous install's messages and
// the two check timers (none when updates are disabled).
void start(const halcyte_update::InstallInfo& info, HostHooks hooks, UpdaterEngine engine);
// A later entry point: drops a popup made for another main window, shows a wanted popup.
void rebind();

void startCheck(bool interactive, bool allowBlockingPrompt);
void startDownload();
void restartToInstall();
// 0 primary, 1 secondary, 2 "Skip this version", 3 "What's new", 4 the close box.
void onPopupAction(int index);
void refreshUpdateWindows();
bool isAvailableVersionSkipped();
bool isStarted();
// Called once after the session loop has ended: runs the installer when it should.
void installUpdateAtExit();

// The message window's handlers (the window calls them; tests call them directly).
void onCheckFinished(halcyte_update::CheckOutcome* outcome);
void onDownloadFinished(DownloadOutcome* outcome);
void onTimer(std::uintptr_t id);

// The status-line and expired texts.
std::string statusLineFor(const halcyte_update::CheckOutcome& outcome, const std::string& installedVersion,
                          const std::string& channel);
// "3ds Max" for "Max", "Blender" for any other entry, joined with " and ".
std::string hostListText(const std::vector<std::string>& hosts);

// Tests: forgets everything (destroys the windows it made).
void resetUpdaterForTests();

}  // namespace halcyte_update_ui
