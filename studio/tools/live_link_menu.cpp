/*
 * Shows the state of the Live Link connection in its menu and runs the viewport tools. Connection
 * texts are built from the status bar's snapshot when they are needed: one set of functions takes
 * state, port and host as arguments, and overloads without arguments feed them the live values.
 * Menu commands arrive through one handler, and the viewport keys join the same paths. The active
 * tool lives here and the armed focus pick in the navigation state; both reach the tool strip
 * through refreshToolStrip, which has to follow a change to either.
 */
#include "studio/tools/live_link_menu.h"

#include "app/process/log_stream.h"
#include "platform/wl/backend.h"
#include "platform/wl/input.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/status_line.h"
#include "studio/tools/hotkey_list.h"
#include "ui/themed_dialog/themed_message_box.h"
#include "ui/navigation/navigation_host.h"
#include "ui/themed_menu.h"
#include "ui/objects/objects_pick.h"

namespace studio {
namespace {

// The strip learns this value only through refreshToolStrip, so a write without that call leaves
// the strip out of date.
int g_activeTool = 0;

const char* const kFrom3dsMax =
    "From 3ds Max:\n"
    "1. In 3ds Max, open the Halcyte toolbar.\n"
    "2. Press the Live Link button. Max exports the scene and this viewer opens it.\n"
    "3. The status bar shows LIVE LINK connected; edits in Max (objects, lights, materials,\n"
    "    environment, cameras) follow here.\n"
    "4. Press the Live Link button again in Max to stop.\n"
    "Sync camera on the same toolbar makes this viewer follow the active Max viewport.\n";
const char* const kFromBlender =
    "From Blender:\n"
    "1. In the 3D Viewport, press Live Link in the header (or in the Halcyte tab of the N panel).\n"
    "2. Blender exports the scene and this viewer opens it.\n"
    "3. The status bar shows LIVE LINK connected; edits in Blender (objects, lights, materials,\n"
    "    world, cameras) follow here.\n"
    "4. Press Stop next to Live Link in Blender to stop.\n";

// The Live Link popup is the one that holds the status item.
bool isLiveLinkPopup(wl::MenuHandle menu) {
    // Entries that open a submenu are passed over, so only a plain item with id 860 identifies the
    // popup.
    for (int i = 0, n = wl::getMenuItemCount(menu); i < n; ++i) {
        wl::MenuItemInfo info;
        if (wl::getMenuItemInfo(menu, i, info) && !info.submenu && info.id == 860) return true;
    }
    return false;
}

const StatusBar* statusBar() { return shellState().statusBar.get(); }

// The focus pick button (154): the next click on a surface in the viewport sets the focus
// distance (the navigation takes the pick and disarms it).
void toggleFocusPick() {
    ViewportNavState& nav = navState();
    // A second press disarms without a message; the strip is refreshed both ways.
    nav.focusPickArmed = !nav.focusPickArmed;
    refreshToolStrip();
    if (nav.focusPickArmed) setStatusMessage("Ctrl+click a surface in the viewport to set the focus distance.");
}

}  // namespace

void refreshToolStrip() {
    StudioShellState& s = shellState();
    if (s.chrome) setChromeActiveTool(*s.chrome, g_activeTool, navState().focusPickArmed);
}

// The host name matters only in state 1, where an empty one becomes "3ds Max or Blender". State 3
// with port 5000 and 12 updates gives "Status: connected on port 5000 · 12 updates"; a state
// outside 0 to 4, such as -1, reads "Status: unknown".
std::string liveLinkMenuStatusText(int state, int port, std::uint64_t updates, const std::string& host) {
    switch (state) {
        case 0: return "Status: off (viewer opened without Live Link)";
        case 1: return "Status: waiting for " + (host.empty() ? std::string("3ds Max or Blender") : host) + " on port " + std::to_string(port);
        case 2: return "Status: handshake on port " + std::to_string(port);
        case 3: return "Status: connected on port " + std::to_string(port) + "  \xC2\xB7  " + std::to_string(updates) + " updates";
        case 4: return "Status: switching scene";
        default: return "Status: unknown";
    }
}

std::string connectHelpMenuText(const std::string& host) {
    return "How to connect from " + (host.empty() ? std::string("3ds Max or Blender") : host) + "...";
}

std::string connectHelpText(const std::string& host) {
    std::string body;
    // The names must match the ones liveLinkHostName lets through; any other name, the empty one
    // included, gets both sets of steps.
    if (host == "3ds Max") body = std::string("Start Live Link ") + kFrom3dsMax;
    else if (host == "Blender") body = std::string("Start Live Link ") + kFromBlender;
    else body = std::string("Start Live Link from 3ds Max or Blender.\n\n") + kFrom3dsMax + "\n" + kFromBlender;
    return body + "\nThe port is chosen automatically; it is shown under Live Link > Status.";
}

std::string liveLinkHostName() {
    const StatusBar* bar = statusBar();
    if (!bar) return {};
    const std::string& host = bar->snapshot.liveLinkHost;
    // An unfamiliar host counts as none, so the menu and the help fall back to their wording for
    // both applications.
    return host == "3ds Max" || host == "Blender" ? host : std::string();
}

std::string liveLinkMenuStatusText() {
    const StatusBar* bar = statusBar();
    if (!bar) return "Status: unknown";
    return liveLinkMenuStatusText(bar->snapshot.liveLinkState, bar->snapshot.liveLinkPort, bar->snapshot.liveLinkUpdates,
                                  liveLinkHostName());
}

std::string connectHelpMenuText() { return connectHelpMenuText(liveLinkHostName()); }

void refreshLiveLinkMenu(wl::MenuHandle menu) {
    if (!menu || !isLiveLinkPopup(menu)) return;
    wl::setMenuItemText(menu, 860, liveLinkMenuStatusText());
    wl::setMenuItemText(menu, 863, connectHelpMenuText());
    const StatusBar* bar = statusBar();
    // Port 0 means nothing is listening, so the copy command is disabled; copyLiveLinkPort tests
    // again because the port can change after the menu was refreshed.
    wl::enableMenuItem(menu, 862, bar && bar->snapshot.liveLinkPort != 0);
}

void copyLiveLinkPort() {
    const StatusBar* bar = statusBar();
    if (!bar || bar->snapshot.liveLinkPort == 0) {
        setStatusMessage("Live Link is not listening, so there is no port to copy.");
        return;
    }
    std::string port = std::to_string(bar->snapshot.liveLinkPort);
    if (!wl::setClipboardText(port)) {
        setStatusMessage("Clipboard is busy; try again.");
        return;
    }
    setStatusMessage("Live Link port " + port + " copied.");
}

void showConnectHelp() {
    // The name is read once so that caption and steps agree about the host.
    std::string host = liveLinkHostName();
    std::string caption = "Live Link from " + (host.empty() ? std::string("3ds Max or Blender") : host);
    themedMessageBox(shellState().main, connectHelpText(host).c_str(), caption.c_str(), wl::MB_ICONINFORMATION);
}

int activeTool() { return g_activeTool; }

void setActiveTool(int tool) {
    g_activeTool = tool;
    // Any tool but navigation ends picking objects for the Objects tab.
    if (tool != 0 && isObjectPickMode()) setObjectPickMode(false, std::nullopt);
    refreshToolStrip();
}

void showPlaceLightMenu(wl::Point screen) {
    StudioShellState& s = shellState();
    wl::MenuHandle menu = wl::createPopupMenu();
    const std::pair<int, const char*> items[] = {{960, "Point light"}, {961, "Spot light"}, {962, "Rect light"},
                                                 {963, "Sphere light"}, {967, "Disc light"}, {968, "IES light..."}};
    for (const auto& [id, text] : items) wl::appendMenu(menu, wl::MF_STRING, static_cast<std::uintptr_t>(id), text);
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    wl::appendMenu(menu, wl::MF_STRING, 3018, "Place lights options...");
    // TPM_RETURNCMD makes the menu return the chosen id instead of sending it, with 0 for a
    // dismissed menu, so the command is sent by hand below.
    std::uint32_t chosen = themedTrackPopupMenu(menu, wl::TPM_RETURNCMD, screen.x, screen.y, 0, s.main);
    wl::destroyMenu(menu);
    if (chosen == 0 || !s.main) return;
    // sendMessage returns after the command was handled, so the light's command comes before the
    // side tab changes and 3004 goes out. The options entry 3018 stops before that and leaves the
    // tab alone.
    wl::sendMessage(s.main, wl::WM_COMMAND, chosen, 0);
    if (chosen == 3018) return;
    s.rightTab = 2;
    switchSideTab();
    wl::sendMessage(s.main, wl::WM_COMMAND, 3004, 0);
}

bool handleViewportHotkey(std::uintptr_t key) {
    StudioShellState& s = shellState();
    // While one of these is set, both keys are declined before a command is sent or a menu opens.
    if (s.hqRenderRunning || s.queueRenderRunning || s.hqPage) return false;
    if (key == 'T') {
        if (s.main) wl::sendMessage(s.main, wl::WM_COMMAND, 154, 0);
        return true;
    }
    if (key == 'L') {
        // The key counts as handled even when the menu is closed without a choice.
        showPlaceLightMenu(wl::getCursorPos());
        return true;
    }
    return false;
}

int handleLiveLinkMenuCommand(wl::WindowHandle, int id, int, std::intptr_t) {
    switch (id) {
        case 154:
            toggleFocusPick();
            return 1;
        case kHotkeyListCommand:
            showHotkeyList();
            return 1;
        case 862:
            copyLiveLinkPort();
            return 1;
        case 863:
            showConnectHelp();
            return 1;
        case 875:
            g_activeTool = g_activeTool == 1 ? 0 : 1;
            refreshToolStrip();
            setStatusMessage(g_activeTool == 1 ? "Select tool: click a surface to select it (Esc clears)." : "Navigate tool.");
            return 1;
        case 876:
            // Choosing the picker while it is active goes back to tool 0, and the hint is shown
            // only when it was switched on.
            setActiveTool(g_activeTool == 2 ? 0 : 2);
            if (g_activeTool == 2) setStatusMessage("Material picker: click a surface to open its material.");
            return 1;
        case 877:
            showPlaceLightMenu(wl::getCursorPos());
            return 1;
        case 6300:
            log_stream::writeLine("LIVE LINK MENU status=\"" + liveLinkMenuStatusText() + "\" help=\"" + connectHelpMenuText() + "\"");
            // Returns 2 because a log line changes nothing the labels show, unlike the commands
            // above, which return 1.
            return 2;
        default:
            return 0;
    }
}

}  // namespace studio
