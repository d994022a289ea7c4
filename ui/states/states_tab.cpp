#include "ui/states/states_tab.h"

#include <string>
#include <vector>

#include "ui/owner_buttons.h"
#include "ui/states/scene_state_store.h"
#include "ui/states/state_transition.h"

namespace states_tab {

namespace {

struct Controls {
    wl::WindowHandle list = 0, add = 0, apply = 0, remove = 0, update = 0, rename = 0, name = 0, transition = 0;
};
Controls g_controls;

bool alive(wl::WindowHandle w) { return w && wl::isWindow(w); }

}  // namespace

void buildStatesTab() {
    g_controls = {};
    g_controls.add = createChildControl("BUTTON", "+", 0, 0, 0, 30, 30, 611);
    setTooltip(g_controls.add, "New scene state from the current values");
    g_controls.apply = createChildControl("BUTTON", "Apply", 0, 0, 0, 70, 30, 612);
    g_controls.remove = createChildControl("BUTTON", "Delete", 0, 0, 0, 70, 30, 615);
    g_controls.update = createChildControl("BUTTON", "\u21bb", 0, 0, 0, 30, 30, 613);
    setTooltip(g_controls.update, "Update the selected state from current");
    g_controls.rename = createChildControl("BUTTON", "\u270e", 0, 0, 0, 30, 30, 614);
    setTooltip(g_controls.rename, "Rename the selected state to the name field");
    g_controls.name = createChildControl("EDIT", "", wl::WS_BORDER | wl::WS_TABSTOP | wl::ES_AUTOHSCROLL, 0, 0, 150, 28, 619);
    if (g_controls.name) {
        wl::sendMessage(g_controls.name, wl::EM_LIMITTEXT, 128, 0);
        wl::sendMessage(g_controls.name, wl::EM_SETCUEBANNER, 1, reinterpret_cast<std::intptr_t>("State name"));
    }
    g_controls.list = createChildControl("LISTBOX", "", wl::LBS_NOTIFY | wl::WS_VSCROLL | wl::WS_BORDER, 0, 0, 290, 300, 610);
    g_controls.transition = createChildControl("BUTTON", transitionButtonText().c_str(), 0, 0, 0, 290, 30, 3700);
    setTooltip(g_controls.transition,
               "How switching scene states looks: a cut, or a smooth blend of the lighting, sun, exposure, "
               "environment, light and material colors over this time. Ctrl+1..9 apply states 1..9, "
               "Ctrl+PgDn / Ctrl+PgUp the next / previous state.");
    for (wl::WindowHandle w :
         {g_controls.list, g_controls.add, g_controls.apply, g_controls.remove, g_controls.update, g_controls.rename, g_controls.name,
          g_controls.transition})
        if (w) wl::showWindow(w, wl::SW_HIDE);
    refreshStatesTab();
}

void layoutStatesTab(int x, int y, int width, bool visible) {
    const int w = width > 40 ? width - 30 : width;
    struct Place { wl::WindowHandle window; int dx, dy, w, h; };
    const Place places[] = {
        {g_controls.add, 15, 0, 36, 30},
        {g_controls.apply, 57, 0, 80, 30},
        {g_controls.remove, 143, 0, 80, 30},
        {g_controls.update, 229, 0, 36, 30},
        {g_controls.rename, 271, 0, 36, 30},
        {g_controls.name, 15, 38, w, 28},
        {g_controls.list, 15, 72, w, 266},
        {g_controls.transition, 15, 346, w, 30},
    };
    for (const Place& p : places) {
        if (!alive(p.window)) continue;
        if (visible) wl::moveWindow(p.window, x + p.dx, y + p.dy, p.w, p.h, true);
        wl::showWindow(p.window, visible ? wl::SW_SHOW : wl::SW_HIDE);
    }
}

void refreshStatesTab() {
    SceneStateHooks& h = sceneStateHooks();
    SceneStateStore& store = sceneStateStore();
    if (alive(g_controls.list)) {
        wl::sendMessage(g_controls.list, wl::LB_RESETCONTENT, 0, 0);
        if (h.sceneStates)
            for (const SceneState& s : h.sceneStates())
                wl::sendMessage(g_controls.list, wl::LB_ADDSTRING, 0, reinterpret_cast<std::intptr_t>(s.name.c_str()));
        wl::sendMessage(g_controls.list, wl::LB_SETCURSEL, static_cast<std::uintptr_t>(store.selected), 0);
    }
    const bool armed = store.deleteArmedMs != 0 && h.tickMs && h.tickMs() - store.deleteArmedMs <= 3000;
    const bool selected =
        h.sceneStates && store.selected >= 0 && static_cast<std::size_t>(store.selected) < h.sceneStates().size();
    for (wl::WindowHandle w : {g_controls.update, g_controls.rename})
        if (alive(w)) wl::enableWindow(w, selected);
    if (alive(g_controls.name)) setWindowTextIfChanged(g_controls.name, store.nameField.c_str());
    if (alive(g_controls.remove)) setWindowTextIfChanged(g_controls.remove, armed ? "Sure?" : "Delete");
    if (alive(g_controls.transition)) setWindowTextIfChanged(g_controls.transition, transitionButtonText().c_str());
}

std::string statesNameFieldText() { return alive(g_controls.name) ? wl::getWindowText(g_controls.name) : std::string(); }

int statesListSelection() {
    if (!alive(g_controls.list)) return -1;
    return static_cast<int>(wl::sendMessage(g_controls.list, wl::LB_GETCURSEL, 0, 0));
}

int showTransitionMenu() {
    const StateTransition t = currentStateTransition();
    static const float seconds[] = {0, 0.25f, 0.5f, 1, 2, 3, 5};
    int checked = -1;
    for (int i = 0; i < 7; ++i)
        if (seconds[i] == (t.seconds > 0 ? t.seconds : 0)) checked = i;
    std::vector<std::string> texts = {"Cut (no transition)", "0.25 s", "0.5 s", "1 s", "2 s", "3 s", "5 s",
                                      "Smooth", "Linear", "Ease in", "Ease out"};
    const std::uint32_t greyed = t.seconds <= 0 ? 0x780u : 0u;
    return showPopupMenuUnderButton(wl::getParent(g_controls.transition), g_controls.transition, texts, checked, greyed);
}

}  // namespace states_tab
