/*
 * Builds and refreshes the strip of selector, "+", update and menu buttons that a tab shows for
 * its states. g_rows keeps one window per category, and every access goes through tabStateRow,
 * which treats a destroyed window as absent. The controls change no state themselves: the
 * selector's keys and context menu send command ids and codes, which tabStateCommand understands.
 * After the store or the live values change, refreshTabStateControls brings texts and buttons up
 * to date.
 */
#include "ui/states/tab_state_row.h"

#include <array>
#include <optional>

#include "ui/owner_buttons.h"
#include "ui/shell_services.h"
#include "ui/states/scene_state_store.h"
#include "ui/states/states_menu.h"
#include "ui/states/tab_state_commands.h"

namespace {

std::array<wl::WindowHandle, kStateCategoryCount> g_rows{};

// The first three categories count up from `base`, the others from `highBase` with the category
// still added: selectorId(3) is 2707 + 3 = 2710 and updateId(4) is 2711 + 4 = 2715. The results
// must match kRowIds.
int idOf(int base, int highBase, int c) { return c < 3 ? base + c : highBase + c; }
int selectorId(int c) { return idOf(892, 2707, c); }
int addId(int c) { return idOf(895, 2709, c); }
int updateId(int c) { return idOf(161, 2711, c); }

bool alive(wl::WindowHandle w) { return w && wl::isWindow(w); }

// A tab selector's context menu (reference data: the category): Rename, Duplicate, Delete.
std::intptr_t tabSelectorProc(wl::WindowHandle selector, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                              std::uintptr_t, std::uintptr_t category) {
    const auto c = static_cast<StateCategory>(category);
    // F2 sends code 102, the same rename that the context menu sends as 100 + 2.
    if (message == wl::WM_KEYDOWN && wParam == wl::VK_F2) {
        sendStatesCommand(tabMenuButtonId(c), 102);
        return 0;
    }
    if (message != wl::WM_CONTEXTMENU) return wl::defSubclassProc(selector, message, wParam, lParam);
    // Without a shown state the items appear but are disabled, as there is nothing for them to act
    // on.
    const bool shown = shownTabStateIndex(c) >= 0;
    wl::Rect r{};
    wl::getClientRect(selector, r);
    const wl::Point at = contextMenuPoint(lParam, selector, r);
    const int choice =
        showStatesMenuAt(at.x, at.y, {{"Rename\tF2", 2, false, !shown}, {"Duplicate", 1, false, !shown}, {"Delete...", 3, false, !shown}});
    if (choice != 0) sendStatesCommand(tabMenuButtonId(c), 100 + choice);
    return 0;
}

// The row's window, a child of the main window, with the selector's context menu.
wl::WindowHandle createTabStateRow(int category) {
    const StateCategory c = static_cast<StateCategory>(category);
    const wl::WindowHandle row = createButtonRow(
        studioShellWindow(),
        {{selectorId(category), std::string(stateCategoryDisplayName(c)) + " state: \u2014  \u25BE", 0, true,
          "This tab's states: picking one applies only this tab's settings"},
         {addId(category), "+", 30, true,
          c == StateCategory::Objects
              ? "Save the objects you hid or isolated as a new Objects state. Choose it from the list to switch back."
              : "New state of this tab from the current values"},
         {updateId(category), "\u21bb", 30, false,
          "Update the shown state from the current values (scene states using it follow)"},
         {tabMenuButtonId(c), "\u22ef", 30, false, "Duplicate, rename or delete the shown state"}});
    if (!row) return 0;
    // The category travels as the subclass's reference data, so one procedure serves all the
    // selectors.
    if (const wl::WindowHandle selector = getDialogItem(row, selectorId(category)))
        wl::setWindowSubclass(selector, tabSelectorProc, kStatesSubclassId, static_cast<std::uintptr_t>(category));
    g_rows[static_cast<std::size_t>(category)] = row;
    return row;
}

}  // namespace

wl::WindowHandle buildTabStateRow(RolloutPanel& panel, std::size_t section, int category) {
    // The category indexes g_rows, so a value outside the range is refused before any window is
    // made.
    if (category < 0 || category >= kStateCategoryCount) return 0;
    const wl::WindowHandle row = createTabStateRow(category);
    if (!row) return 0;
    panel.attachControl(section, row, 30);
    refreshTabStateControls();
    return row;
}

wl::WindowHandle ensureTabStateRow(int category) {
    if (category < 0 || category >= kStateCategoryCount) return 0;
    // A living row is reused; one whose window was destroyed is created again.
    if (const wl::WindowHandle row = tabStateRow(category)) return row;
    const wl::WindowHandle row = createTabStateRow(category);
    if (!row) return 0;
    // Starts hidden until placeTabStateRow shows it with its tab.
    showControl(row, wl::SW_HIDE);
    refreshTabStateControls();
    return row;
}

void placeTabStateRow(int category, int x, int width, bool shown) {
    const wl::WindowHandle row = tabStateRow(category);
    if (!row) return;
    // Inset by 6 on each side: x 1000 and width 320 give a row at 1006 that is 308 wide.
    moveControl(row, static_cast<float>(x + 6), 140, static_cast<float>(width - 12), 30, true);
    if (wl::isWindowVisible(row) != shown) showControl(row, shown ? wl::SW_SHOW : wl::SW_HIDE);
}

wl::WindowHandle tabStateRow(int category) {
    if (category < 0 || category >= kStateCategoryCount) return 0;
    const wl::WindowHandle row = g_rows[static_cast<std::size_t>(category)];
    return alive(row) ? row : 0;
}

wl::WindowHandle tabStateSelector(int category) {
    const wl::WindowHandle row = tabStateRow(category);
    return row ? getDialogItem(row, selectorId(category)) : 0;
}

void refreshTabStateControls() {
    std::optional<SceneState> live;
    for (int category = 0; category < kStateCategoryCount; ++category) {
        const wl::WindowHandle row = tabStateRow(category);
        if (!row) continue;
        const StateCategory c = static_cast<StateCategory>(category);
        // Captured at the first living row and shared by the rest; with no rows there is no
        // capture at all.
        if (!live) live = captureSceneState("");
        const bool shown = shownTabStateIndex(c) >= 0;
        setWindowTextIfChanged(getDialogItem(row, selectorId(category)), tabSelectorText(c, *live).c_str());
        // Update and the menu need a shown state, while the selector and "+" stay usable without
        // one.
        for (int id : {updateId(category), tabMenuButtonId(c)})
            if (const wl::WindowHandle b = getDialogItem(row, id)) wl::enableWindow(b, shown);
    }
}
