#pragma once
// The blocking "Required update" dialog: the installation must take the offered version,
// so the user either updates (download, then restart to install) or quits the studio.

#include "platform/wl/wl_types.h"

#include <cstdint>
#include <string>

namespace halcyte_update_ui {

enum : std::uint16_t { kRequiredIntroNote = 3101, kRequiredStatusNote = 3102, kRequiredWhatsNew = 3103 };

// Opens the dialog and runs it modally; nothing without a live main window or while one is
// open. When it ends without a restart the studio is asked to close.
void showRequiredUpdatePrompt();

// The texts of notes 3101 and 3102 in the current state.
std::string requiredIntroText();
std::string requiredStatusText();

// The dialog's procedure (its timer id 1 is also what the controller posts).
std::intptr_t requiredPromptProc(wl::WindowHandle dialog, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

}  // namespace halcyte_update_ui
