#pragma once
// The "Live Link" menu (the connection's state, Copy port, how to connect from the host),
// the viewport tools of the tool strip (navigate, select, material picker, place a light)
// and the hotkey list command: one handler of the shell's command chain.

#include "platform/wl/menu.h"
#include "platform/wl/window.h"

#include <cstdint>
#include <string>

namespace studio {

// The menu's texts for a Live Link state (0 off, 1 waiting, 2 handshake, 3 connected,
// 4 switching scene; -1 when there is no status bar) and a host name ("3ds Max",
// "Blender" or empty).
std::string liveLinkMenuStatusText(int state, int port, std::uint64_t updates, const std::string& host);
std::string connectHelpMenuText(const std::string& host);
std::string connectHelpText(const std::string& host);
// The linked host's name when it is "3ds Max" or "Blender", else empty.
std::string liveLinkHostName();

// The current texts, as the menu shows them.
std::string liveLinkMenuStatusText();
std::string connectHelpMenuText();

// Refreshes the popup when it is the Live Link menu (the shell calls it for every popup).
void refreshLiveLinkMenu(wl::MenuHandle menu);
void copyLiveLinkPort();
void showConnectHelp();

// 0 navigate, 1 select, 2 material picker.
int activeTool();
void setActiveTool(int tool);
void showPlaceLightMenu(wl::Point screen);
// Shows the active tool and the armed focus pick on the tool strip.
void refreshToolStrip();
// The viewport offers T (the focus pick, command 154) and L (the place-light menu at the
// cursor); false while a render holds the viewport or for any other key.
bool handleViewportHotkey(std::uintptr_t key);

// 154 (focus pick), 861-864, 875-877 and the diagnostic 6300; 0 when not one of them.
int handleLiveLinkMenuCommand(wl::WindowHandle shell, int id, int code, std::intptr_t lParam);

}  // namespace studio
