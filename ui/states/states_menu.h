#pragma once
// The states' popup menus at a screen point, and the context-menu plumbing their controls share.

#include <cstdint>
#include <vector>

#include "platform/wl/window.h"
#include "ui/states/scene_state_store.h"

inline constexpr std::uintptr_t kStatesSubclassId = 58066;

// The chosen item's choice, 0 when dismissed (a pending popup choice is taken as the choice).
int showStatesMenuAt(int x, int y, const std::vector<StateMenuItem>& items);
// Sends a command with its notification code to the studio's window.
void sendStatesCommand(int id, int code);
// The screen point of a context menu: the mouse's, or from the keyboard (-1) the bottom-left
// of `fallback` in the window's client coordinates.
wl::Point contextMenuPoint(std::intptr_t lParam, wl::WindowHandle window, const wl::Rect& fallback);
