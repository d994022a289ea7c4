#pragma once
// What the Environment tab needs from the studio around it, as one record of callables the
// shell fills (and tests fake). A member left empty stands for a part of the studio that is
// not there: the tab then skips what it would have done with it.

#include <functional>
#include <string>

#include "app/records/lighting_settings.h"
#include "app/records/view_look.h"
#include "platform/wl/window.h"

struct EnvironmentHost {
    // The studio's main window: parent of the tab's panel and owner of its dialogs and menus.
    std::function<wl::WindowHandle()> shellWindow;
    // The UI font the tab's controls take.
    std::function<wl::Font()> uiFont;
    // The live settings, the live sun location and the scene-kind flag; null when none.
    std::function<LightingSettings*()> lighting;
    std::function<SunLocation*()> sunLocation;
    std::function<bool*()> interiorScene;
    // The shell's shared lighting row of a settings word (0 when the shell has none).
    std::function<wl::WindowHandle(int word)> sharedRow;
    std::function<void(const std::string&)> setStatus;
    // Refreshes every panel's texts (the shell's refresh of all labels).
    std::function<void()> refreshLabels;
    // The active right-hand tab (0 = Environment) and whether the high-quality page is shown.
    std::function<int()> activeTab;
    std::function<bool()> highQualityPage;
    // Live Link: whether a host is connected and its display name ("3ds Max", "Blender").
    std::function<bool()> liveLinkConnected;
    std::function<std::string()> liveLinkHostName;
    // Lays the whole studio out again for its window's client size.
    std::function<void()> relayoutStudio;
    // Opens a file or folder with the desktop's opener.
    std::function<void(const std::string&)> openWithDesktop;
    // A high-quality render or a render-queue job runs (the HDRI rows then do nothing).
    std::function<bool()> renderBusy;
    // The live merge's Live Link menu of tab 1, 2 or 3, opened under the tab's button.
    std::function<void(int tab, wl::WindowHandle button)> showLiveLinkTabMenu;
    // The live merge's texts of a tab: the Live Link button and the banner while edits are
    // allowed; whether studio edits are allowed while linked; whether the merge locks a tab to the host (each refresh).
    std::function<std::string(int tab)> liveLinkButtonCaption;
    std::function<std::string(int tab)> liveLinkSummaryCaption;
    std::function<bool()> editsAllowedWhileLinked;
    std::function<void(int tab, bool locked)> tabLocked;
    // Why the fog and the aerial perspective cannot render (the kernel folder lacks their
    // kernels), as the renderer's missing line says it; empty when they can.
    std::function<std::string()> atmosphereMissing;
    // The host view commands (4910, 4911, 4913 to 4919): 0 when not handled, else 1 or 2.
    std::function<int(int id)> handleHostViewCommand;
};

namespace environment_tab {

EnvironmentHost& environmentHost();

LightingSettings* lighting();
SunLocation* sunLocation();
bool* interiorScene();
wl::WindowHandle shellWindow();
void setStatus(const std::string& text);

}  // namespace environment_tab
