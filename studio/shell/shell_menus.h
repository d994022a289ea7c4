#pragma once
// The studio's menu bar (drawn by the chrome, never attached to the window), the undo
// label of each command, and the keyboard translator that turns keys into commands.

#include "platform/wl/menu.h"
#include "platform/wl/message_queue.h"

namespace studio {

// Builds File, Edit, View, Tools, Live Link, Feedback and Help and hands the bar to a new
// chrome, which replaces the old one.
wl::MenuHandle buildStudioMenuBar();
// The undo label of a command, or null.
const char* commandUndoLabel(int id);

// Hands navigation keys aimed elsewhere to the viewport; true when consumed.
bool routeNavigationKey(const wl::Message& message);

}  // namespace studio
