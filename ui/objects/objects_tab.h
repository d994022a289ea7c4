#pragma once
// The Objects tab's windows: creating its controls under the shell, placing them in the
// side panel, the status line with the object and instance counts, the owner-drawn pick
// button and hint, and the reset for the next scene.

#include "platform/wl/controls.h"
#include "platform/wl/window.h"

#include <functional>
#include <string>

struct StudioProject;

// What the tab asks of the shell around it; empty members stand for parts not there.
struct ObjectsTabShellParts {
    // The tab's controls show (side tab 4 current and no high-quality render page open).
    std::function<bool()> tabShown;
    // Places the host lock banner of the tab and answers its height (78 shown, 0 not).
    std::function<int(int x, int y, int width, bool show)> layoutBanner;
};
ObjectsTabShellParts& objectsTabShellParts();

// Registers the tree class, seeds the state from the project and creates the controls under
// the shell window; throws "Cannot register the object tree".
void createObjectsTab(const StudioProject& project);
// Shows or hides and places the controls; right edge, width and bottom of the side panel (DIPs).
void showObjectsTabControls(int right, int width, int bottom);
void forgetObjectsTabWindows();
// The reset for the next scene's project.
void applyProjectHiddenObjects(const StudioProject& project);
void refreshObjectsStatus();
void repaintObjectsTab();
// True when it drew the pick button or the hint.
bool drawObjectsTabItem(const wl::DrawItemStruct& item);

// The status line's text.
std::string objectsStatusText();

// Where the controls go (DIPs): what showObjectsTabControls places.
struct ObjectsTabLayout {
    wl::Rect banner, stateRow, search, filter, pick, buttons, hint, tree, status;
};
ObjectsTabLayout objectsTabLayout(int right, int width, int bottom, int bannerHeight);
