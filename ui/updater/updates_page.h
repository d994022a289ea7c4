#pragma once
// The Updates page: the installed and newest versions, the status of the last check and of
// the download, the channel, automatic checks and downloads, the proxy, and "Check now".
// It keeps no state of its own: it shows and changes the controller's.

#include "platform/wl/wl_types.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace halcyte_update_ui {

enum : std::uint16_t {
    kPageInstalled = 3201, kPageChannel = 3202, kPageAutoCheck = 3203, kPageAutoDownload = 3204, kPageProxy = 3205,
    kPageStatus = 3206, kPageCheckNow = 3207, kPageLatest = 3208
};

// Runs the page modally, owned by `owner` or else the main window; nothing before the
// controller has started.
void showUpdatesPage(wl::WindowHandle owner);

// The page's procedure (its timer id 1 is also what the controller posts).
std::intptr_t updatesPageProc(wl::WindowHandle dialog, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// Copies the controls into the settings and saves update.ini.
void saveUpdatesPage(wl::WindowHandle dialog);

// "Last checked: YYYY-MM-DD hh:mm" in local time for a tick count (100 ns since 1601, UTC)
// in decimal, or "Not checked yet." for 0 or a text that is not a number.
std::string lastCheckedText(std::string_view lastCheck);
// The status note of the current state.
std::string updatesPageStatusText();

}  // namespace halcyte_update_ui
