#pragma once
// Commands whose features this program does not have yet: their menu items and buttons
// are greyed with a tip that says so, and the shell refuses them with the same words when
// they arrive another way (a key, an outside tool).

#include "platform/wl/menu.h"

namespace studio {

inline constexpr const char* kUnbuiltCommandTip = "Not in this build yet";
inline constexpr const char* kUnbuiltCommandMessage = "Not in this build yet: this command has no feature behind it.";

// False for a command whose feature is not built.
bool isCommandBuilt(int id);
// Greys every item of the menu and its popups whose command is not built, and gives each
// the tip the themed menu shows beside it.
void greyUnbuiltMenuItems(wl::MenuHandle menu);

}  // namespace studio
