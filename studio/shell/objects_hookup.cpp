/*
 * Connects the Objects tab to the shell: it fills the tab's host record, tells the shell when the
 * tab shows and how to paint its items, and adds the tab's link to the command chain. The tab asks
 * for its filter menu through the host record, and the chosen command id goes back to it as the
 * return value. Tab number, output size and window handles are read from shellState() at each
 * call.
 */
#include "studio/shell/objects_hookup.h"

#include "studio/shell/shell_buttons.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/status_line.h"
#include "studio/shell/studio_shell.h"
#include "studio/tools/live_link_menu.h"
#include "studio/tools/sample_limit_idle.h"
#include "ui/materials/material_editor_state.h"
#include "ui/objects/object_tree.h"
#include "ui/objects/objects_commands.h"
#include "ui/objects/objects_host.h"
#include "ui/objects/objects_model.h"
#include "ui/objects/objects_pick.h"
#include "ui/objects/objects_tab.h"
#include "ui/objects/scene_statistics_dialog.h"
#include "ui/themed_menu.h"
#include "ui/lighting/environment_source_controls.h"

namespace studio {

namespace {

constexpr int kSceneStatisticsCommand = 1648;  // Help > Scene statistics...

// Builds a fresh menu on each call. The item for filter mode m has the id kFilterModeFirst + m, so
// mode 2 puts the check mark on kFilterModeFirst + 2.
int chooseFilter(int mode, std::size_t deleted) {
    const wl::WindowHandle button = objectsTab().filterButton;
    wl::MenuHandle menu = wl::createPopupMenu();
    for (int m = 0; m <= 4; ++m)
        wl::appendMenu(menu, wl::MF_STRING | (m == mode ? wl::MF_CHECKED : 0),
                       static_cast<std::uintptr_t>(objects_ids::kFilterModeFirst + m), objectFilterMenuText(m));
    if (deleted > 0) {
        wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
        wl::appendMenu(menu, wl::MF_STRING, objects_ids::kRestoreDeleted,
                       "Restore deleted objects (" + formatCountWithCommas(deleted) + ")");
    }
    wl::Rect r{};
    // Without a button the rectangle stays zero and the menu opens at the screen's top left
    // corner.
    if (button) wl::getWindowRect(button, r);
    // TPM_RETURNCMD makes the choice the return value instead of a posted command, so the menu can
    // be destroyed straight afterwards.
    const std::uint32_t chosen = themedTrackPopupMenu(menu, wl::TPM_RETURNCMD, r.left, r.bottom, 0, shellState().main);
    wl::destroyMenu(menu);
    return static_cast<int>(chosen);
}

}  // namespace

void hookUpObjectsTab() {
    ObjectsTabHost& h = objectsTabHost();
    h.setStatus = [](const std::string& text) { setStatusMessage(text); };
    h.activeTool = [] { return activeTool(); };
    h.setActiveTool = [](int tool) { setActiveTool(tool); };
    h.leaveSampleLimitIdle = [] { leaveSampleLimitIdle(); };
    h.currentSideTab = [] { return shellState().rightTab; };
    h.switchSideTab = [](int tab) {
        shellState().rightTab = tab;
        switchSideTab();
    };
    h.chooseFilterMenuItem = chooseFilter;
    // A mesh item's label names its material: the open scene's name of that layer.
    setObjectMaterialNames([](std::uint32_t layer) {
        const auto& names = materials::materialEditor().materialMap;
        // A lookup with find() adds no entry to the map; a layer without a name gives an empty
        // string.
        const auto found = names.find(layer);
        return found == names.end() ? std::string() : found->second;
    });
    h.outputSize = [] { return std::pair<unsigned, unsigned>{shellState().outputWidth, shellState().outputHeight}; };
    ObjectsTabShellParts& parts = objectsTabShellParts();
    // Both tests are needed, because rightTab keeps its number while the high-quality page covers
    // the side panel.
    parts.tabShown = [] { return shellState().rightTab == 4 && !shellState().hqPage; };
    parts.layoutBanner = [](int x, int y, int width, bool shown) {
        return environment_tab::layoutHostLockBanner(3, x, y, width, shown);
    };
    shellButtonPanels().painters[ShellButtonPanels::objectsTree] = [](const wl::DrawItemStruct& item) {
        return drawObjectsTabItem(item);
    };
    shellButtonPanels().pickArmed = [] { return isObjectPickMode(); };
    removeShellCommandHandler(objectsCommandLink);
    appendShellCommandHandler(objectsCommandLink);
}

// Takes the statistics command itself and returns the tab's own answer unchanged for other ids.
int objectsCommandLink(wl::WindowHandle, int id, int code, std::intptr_t) {
    if (id == kSceneStatisticsCommand) {
        showSceneStatistics(shellState().main);
        return 2;
    }
    return handleObjectsTabCommand(id, code);
}

}  // namespace studio
