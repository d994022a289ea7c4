#pragma once
// The empty studio: the shell built without a scene, its scene controls and menu items
// greyed, the viewport covered by a painted screen (mark, Open button, recent files,
// hints), and the gate that refuses scene commands with one explanation.

#include "platform/wl/menu.h"
#include "platform/wl/window.h"

#include <string>
#include <vector>

namespace studio {

struct EmptyStateItem {
    wl::Rect rect;
    int command = 0;
    int action = 0;  // 0 posts the command to the shell
};

void showEmptyState();
bool leaveEmptyState();
void resetEmptyState();
bool isEmptyStudio();
bool isCommandAllowedWithoutScene(int id);
bool isCommandAllowed(int id);
void explainCommandNeedsScene();
void greyEmptyStateMenuPopup(wl::MenuHandle menu);
bool disableEmptyStateMenus(wl::MenuHandle menu);
void resizeEmptyStateWindow();

// The empty-state window and its clickable items of the last paint (tests).
wl::WindowHandle emptyStateWindow();
const std::vector<EmptyStateItem>& emptyStateItems();
const std::vector<wl::WindowHandle>& greyedControls();
// The tracking tip shown under a greyed control (tests).
wl::WindowHandle emptyStateTooltip();

inline constexpr const char* kNoSceneStatusLine =
    "No scene open  \xC2\xB7  File > Open (Ctrl+O), a recent file, or drop a file on the window";
inline constexpr const char* kNeedsSceneMessage =
    "Open a scene first: File > Open (Ctrl+O), a recent file, a dropped file, or Live Link from 3ds Max / Blender.";

}  // namespace studio
