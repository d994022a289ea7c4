#pragma once
// The 70-unit band across the top of the studio window: the menu bar's titles, the title
// pill, Quick guide and the keep-on-top pin in the upper row; ten tool buttons and the
// Publish, High Quality Render and snapshot buttons in the lower row.

#include "platform/wl/menu.h"
#include "platform/wl/window.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace wl {
struct Bitmap;
}

namespace studio {

struct StudioChrome {
    wl::WindowHandle window = 0, tooltip = 0, shell = 0;
    wl::Font font = 0;
    float scale = 1.0f;
    wl::MenuHandle menuBar = 0;
    std::vector<wl::Rect> titleRects;  // units
    std::map<std::string, std::unique_ptr<wl::Bitmap>> iconPngs;
    int hot = -1;
    bool tracking = false, alwaysOnTop = false, hqPage = false, sceneActions = true;
    int activeTool = 0;
    bool focusPick = false;
    ~StudioChrome();
};

// Throws "Cannot register studio chrome" or "Cannot create studio chrome".
StudioChrome& createStudioChrome(StudioChrome& chrome, wl::WindowHandle shell, wl::MenuHandle menuBar);
void destroyStudioChrome(StudioChrome& chrome);
void openChromeMenu(StudioChrome& chrome, int index);
void resizeStudioChrome(StudioChrome& chrome, int widthUnits);
void setChromeHighQualityPage(StudioChrome& chrome, bool on);
void setChromeSceneActions(StudioChrome& chrome, bool on);
void setChromeActiveTool(StudioChrome& chrome, int activeTool, bool focusPick);
std::string studioTitleText();

// The element at a point in units for a client width of c units: a title index, a
// button id 107-111, a tool id 120-129, or -1.
int chromeHitTest(const StudioChrome& chrome, int x, int y, int c);
// Recomputes the menu titles' rectangles (units).
void updateChromeTitles(StudioChrome& chrome);
// The PNG size folder for a scale: "1" below 17 pixels for 20 units, "2" below 25, else "4".
const char* chromeIconSizeFolder(float scale);
// Loads the optional PNGs; an unreadable file is skipped.
void loadChromeIconPngs(StudioChrome& chrome, const std::string& iconsFolder);

}  // namespace studio
