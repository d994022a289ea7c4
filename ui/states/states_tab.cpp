/*
 * Builds, places and refreshes the controls of the scene states tab and opens its menus. Building
 * creates the controls hidden; a later layout call with visible set moves and shows them.
 * Refreshing derives texts and enabled states from the store and the hooks, so it has to run after
 * either changes. User actions mostly travel as command ids to the studio's window instead of
 * changing states here. Control handles and the last written list texts are kept in file globals.
 */
#include "ui/states/states_tab.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "ui/cameras/camera_card_texts.h"
#include "platform/wl/message_queue.h"
#include "ui/owner_buttons.h"
#include "ui/shell_services.h"
#include "ui/states/scene_state_store.h"
#include "ui/states/state_inline_rename.h"
#include "ui/states/state_transition.h"
#include "ui/states/states_menu.h"
#include "ui/states/tab_state_commands.h"
#include "ui/states/tab_state_row.h"

namespace states_tab {

namespace {

constexpr std::uintptr_t kDeleteConfirmationTimer = 58065;
// Indexed by category number, as are the short names below and the reference buttons, so the three
// must keep the same order.
constexpr int kReferenceIds[kStateCategoryCount] = {616, 617, 618, 2716, 2717};
const char* kShortNames[kStateCategoryCount] = {"Environment", "Lights", "Post", "Objects", "Materials"};

struct Controls {
    wl::WindowHandle row = 0, header = 0, newState = 0, list = 0, apply = 0, update = 0, name = 0, rename = 0,
                     remove = 0, bind = 0, layout = 0, views = 0, transition = 0;
    wl::WindowHandle references[kStateCategoryCount] = {};
};
// A zero handle means not created; users of a handle mostly go through alive() first, since a
// window can also be gone while its handle is still stored here.
Controls g_controls;
// The list's texts as last written, and the list they were written to.
std::vector<std::string> g_listTexts;
wl::WindowHandle g_listTextsOwner = 0;

bool alive(wl::WindowHandle w) { return w && wl::isWindow(w); }

const std::vector<SceneState>& states() {
    static const std::vector<SceneState> none;
    SceneStateHooks& h = sceneStateHooks();
    return h.sceneStates ? h.sceneStates() : none;
}
// Null while the hook is unset. Its masters run parallel to the states by index but may be fewer,
// hence the bounds checks where they are read.
const StateSets* sets() {
    SceneStateHooks& h = sceneStateHooks();
    return h.stateSets ? &h.stateSets() : nullptr;
}
int activeScene() {
    SceneStateHooks& h = sceneStateHooks();
    return h.activeSceneState ? h.activeSceneState() : -1;
}
bool validState(int i) { return i >= 0 && static_cast<std::size_t>(i) < states().size(); }

// Names a reference only when it differs from the state's own name. An active state "Evening" with
// its own environment and the lights of "Night" reads "●  Evening   (Environment · Lights:
// Night)". An empty reference is left out, and with none set the text says "keeps everything".
std::string listItemText(std::size_t i) {
    std::string text = (static_cast<int>(i) == activeScene() ? "\u25CF  " : "     ") + states()[i].name;
    std::string details;
    if (const StateSets* s = sets(); s && i < s->masters.size())
        for (StateCategory c : kStateCategories) {
            const std::string& ref = s->masters[i].reference(c);
            if (ref.empty()) continue;
            details += (details.empty() ? "" : " \u00B7 ") + std::string(kShortNames[static_cast<int>(c)]);
            if (ref != states()[i].name) details += ": " + ref;
        }
    return text + "   (" + (details.empty() ? "keeps everything" : details) + ")";
}

// Rewrites only the items whose text changed while the count stays, redrawing suspended.
void refreshList(int selection) {
    const wl::WindowHandle list = g_controls.list;
    std::vector<std::string> texts;
    texts.reserve(states().size());
    for (std::size_t i = 0; i < states().size(); ++i) texts.push_back(listItemText(i));
    wl::sendMessage(list, wl::WM_SETREDRAW, 0, 0);
    // The list's real count is compared too, so the cached texts are trusted only while they still
    // describe this very control.
    const auto count = static_cast<std::size_t>(wl::sendMessage(list, wl::LB_GETCOUNT, 0, 0));
    if (list == g_listTextsOwner && texts.size() == g_listTexts.size() && count == texts.size()) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (texts[i] == g_listTexts[i]) continue;
            // A list box cannot change an item's text in place, so the item is deleted and
            // inserted again at the same index. The other indices are back in step before the loop
            // moves on.
            wl::sendMessage(list, wl::LB_DELETESTRING, i, 0);
            wl::sendMessage(list, wl::LB_INSERTSTRING, i, reinterpret_cast<std::intptr_t>(texts[i].c_str()));
        }
    } else {
        wl::sendMessage(list, wl::LB_RESETCONTENT, 0, 0);
        for (const std::string& t : texts) wl::sendMessage(list, wl::LB_ADDSTRING, 0, reinterpret_cast<std::intptr_t>(t.c_str()));
    }
    g_listTexts = std::move(texts);
    g_listTextsOwner = list;
    // Rewriting can drop the selection, so it is set again each time; -1 clears it.
    wl::sendMessage(list, wl::LB_SETCURSEL, validState(selection) ? static_cast<std::uintptr_t>(selection) : static_cast<std::uintptr_t>(-1), 0);
    // Redrawing has to be on again before the invalidation, or the new texts would not be painted.
    wl::sendMessage(list, wl::WM_SETREDRAW, 1, 0);
    wl::invalidateRect(list, nullptr, true);
}

// Describes which camera cards and groups use the state. Users are matched by name, so the text
// follows the names currently stored in the cards and groups.
std::string viewsText(int selection) {
    if (!validState(selection)) return "Views: select a state to see the cameras that use it.";
    const SceneState& state = states()[static_cast<std::size_t>(selection)];
    static const char* kSlotLabels[] = {"Scene state", "Lighting", "Layout (objects)", "Materials"};
    std::string label = kSlotLabels[bindingSlot(state)];
    std::string lower = label;
    // Taking the character as unsigned char matters, because tolower is undefined for negative
    // values other than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    // "Lighting" becomes "Lighting state", while "Scene state" stays as it is.
    if (!lower.ends_with("state")) label += " state";
    std::vector<std::string> users;
    SceneStateHooks& h = sceneStateHooks();
    // Looks in all four slots, whichever slot the state binds to, and a card or group that names
    // it in several slots is still listed once.
    const auto names = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
        return a == state.name || b == state.name || c == state.name || d == state.name;
    };
    if (h.cameraCards)
        for (const CameraBookmark& c : h.cameraCards())
            if (names(c.sceneState, c.lightingState, c.layoutState, c.materialsState)) users.push_back(c.name);
    if (h.cameraGroups)
        for (const CameraGroup& g : h.cameraGroups())
            if (names(g.sceneState, g.lightingState, g.layoutState, g.materialsState)) users.push_back("group " + g.name);
    if (users.empty()) return label + " \u00B7 no camera uses it";
    std::string text = label + " \u00B7 used by ";
    // At most six names are written; a seventh user adds only the trailing ", ...".
    for (std::size_t i = 0; i < users.size() && i < 6; ++i) text += (i ? ", " : "") + users[i];
    if (users.size() >= 7) text += ", ...";
    return text;
}

std::string headerText() {
    const int a = activeScene();
    // Covers both -1 for no active state and an index past the end of the list.
    if (!validState(a)) return "Original scene: no state active.";
    const SceneState& s = states()[static_cast<std::size_t>(a)];
    return "Active: " + s.name + (sceneStateModified(s) ? "  (modified)" : "");
}

// The control a states menu opens under: the tab's own, else a tab row's.
std::intptr_t sceneStateListProc(wl::WindowHandle list, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                                 std::uintptr_t, std::uintptr_t);

// Finds the button by command id: the bind button, then the tab's button row, then the reference
// buttons and the tab state rows category by category. Returns 0 when none has the id.
wl::WindowHandle anchorOf(int id) {
    if (id == 2760) return g_controls.bind;
    if (alive(g_controls.row))
        if (const wl::WindowHandle b = getDialogItem(g_controls.row, id)) return b;
    for (int c = 0; c < kStateCategoryCount; ++c) {
        if (kReferenceIds[c] == id) return g_controls.references[c];
        if (const wl::WindowHandle row = tabStateRow(c))
            if (const wl::WindowHandle b = getDialogItem(row, id)) return b;
    }
    return 0;
}

}  // namespace

void buildStatesTab() {
    // Forgets the old handles and list texts before creating anything. A new list could receive a
    // reused handle value, and stale texts would then pass for its content.
    g_controls = {};
    g_listTexts.clear();
    g_listTextsOwner = 0;
    const wl::WindowHandle shell = studioShellWindow();
    // The row's buttons carry the same ids as the larger buttons below, so both send the same
    // commands. Ids 613, 614 and 615 are looked up again in this row on refresh.
    g_controls.row = createButtonRow(shell, {{891, "No scene state", 0, true,
                                              "Scene states: ORIGINAL SCENE, SAVED SCENE and the project's states"},
                                             {611, "+", 30, true, "New scene state from current (uses the name field when filled)"},
                                             {613, "\u21bb", 30, true, "Update the selected state from current"},
                                             {615, "\u2715", 30, true, "Delete the selected state (press twice)"},
                                             {614, "\u270e", 30, true, "Rename the selected state to the name field"}});
    g_controls.header = createChildControl("STATIC", "", 0, 0, 0, 290, 22, 0);
    g_controls.newState = createChildControl("BUTTON", "+  New scene state from current", 0, 0, 0, 290, 30, 611);
    g_controls.list = createChildControl("LISTBOX", "", wl::LBS_NOTIFY | wl::WS_TABSTOP | wl::WS_VSCROLL | wl::WS_BORDER, 0, 0,
                                         290, 220, 610);
    // The subclass procedure adds F2 and the context menu to the list.
    if (g_controls.list) wl::setWindowSubclass(g_controls.list, sceneStateListProc, kStatesSubclassId, 0);
    g_controls.apply = createChildControl("BUTTON", "Apply", 0, 0, 0, 140, 30, 612);
    g_controls.update = createChildControl("BUTTON", "Update from current", 0, 0, 0, 140, 30, 613);
    g_controls.name = createChildControl("EDIT", "", wl::WS_BORDER | wl::WS_TABSTOP | wl::ES_AUTOHSCROLL, 0, 0, 150, 28, 619);
    if (g_controls.name) {
        wl::sendMessage(g_controls.name, wl::EM_LIMITTEXT, 128, 0);
        // The 1 keeps the hint visible while the empty field has the focus.
        wl::sendMessage(g_controls.name, wl::EM_SETCUEBANNER, 1, reinterpret_cast<std::intptr_t>("State name"));
    }
    g_controls.rename = createChildControl("BUTTON", "Rename", 0, 0, 0, 60, 30, 614);
    g_controls.remove = createChildControl("BUTTON", "Delete", 0, 0, 0, 62, 30, 615);
    for (int c = 0; c < kStateCategoryCount; ++c)
        g_controls.references[c] = createChildControl("BUTTON", "", 0, 0, 0, 290, 30, kReferenceIds[c]);
    g_controls.bind = createChildControl("BUTTON", "Bind to camera  \u25BE", 0, 0, 0, 140, 30, 2760);
    setTooltip(g_controls.bind,
               "Bind the selected state to camera cards (its slot: Scene / Lighting / Layout / Materials). "
               "Activating, rendering or animating that camera applies it.");
    g_controls.layout = createChildControl("BUTTON", "+ Layout from visibility", 0, 0, 0, 140, 30, 2761);
    setTooltip(g_controls.layout,
               "New layout variant: an Objects-only state holding the objects hidden now (alternate furniture sets)");
    g_controls.views = createChildControl("STATIC", "", 0, 0, 0, 290, 36, 0);
    g_controls.transition = createChildControl("BUTTON", transitionButtonText().c_str(), 0, 0, 0, 290, 30, 3700);
    setTooltip(g_controls.transition,
               "How switching scene states looks: a cut, or a smooth blend of the lighting, sun, exposure, "
               "environment, light and material colors over this time. Ctrl+1..9 apply states 1..9, "
               "Ctrl+PgDn / Ctrl+PgUp the next / previous state.");
    // With visible false this only hides the controls; the position and width take effect in a
    // later visible call.
    layoutStatesTab(0, 145, 331, false);
    refreshStatesTab();
}

// Moves and shows the controls, or hides them where they are. The table holds positions for a top
// of 145, and t shifts them: with y = 200 a row at 146 lands at 201. H is a whole number of
// pixels, so at width 331 the left button gets 157 and the right one 158, ending 6 short of the
// edge like the full-width rows.
void layoutStatesTab(int x, int y, int width, bool visible) {
    // Offsets from the tab's top `y` (145 in the shell).
    const float L = static_cast<float>(x), R = static_cast<float>(x + width), W = static_cast<float>(width),
                H = static_cast<float>((width - 16) / 2), t = static_cast<float>(y) - 145;
    struct Place {
        wl::WindowHandle window;
        float x, y, w, h;
    };
    std::vector<Place> places = {
        {g_controls.row, L + 6, 146, W - 12, 30},         {g_controls.header, L + 16, 186, W - 22, 22},
        {g_controls.newState, L + 6, 212, W - 12, 32},    {g_controls.list, L + 8, 250, W - 16, 220},
        {g_controls.apply, L + 6, 474, H, 32},            {g_controls.update, L + H + 10, 474, W - H - 16, 32},
        {g_controls.name, L + 8, 516, W - 172, 24},       {g_controls.rename, R - 158, 512, 74, 32},
        {g_controls.remove, R - 80, 512, 74, 32},         {g_controls.bind, L + 6, 720, H, 32},
        {g_controls.layout, L + H + 10, 720, W - H - 16, 32}, {g_controls.views, L + 16, 756, W - 22, 36},
        {g_controls.transition, L + 6, 796, W - 12, 30},
    };
    // Five rows of 32 from 556 end at 716, just above the bind button at 720; another category
    // would need the controls below moved down.
    for (int c = 0; c < kStateCategoryCount; ++c)
        places.push_back({g_controls.references[c], L + 6, static_cast<float>(556 + 32 * c), W - 12, 32});
    for (const Place& p : places) {
        if (!alive(p.window)) continue;
        if (visible) moveControl(p.window, p.x, p.y + t, p.w, p.h, true);
        wl::showWindow(p.window, visible ? wl::SW_SHOW : wl::SW_HIDE);
    }
}

void refreshStatesTab() {
    SceneStateHooks& h = sceneStateHooks();
    SceneStateStore& store = sceneStateStore();
    // An out-of-range selection is treated as none here, but the stored index is left alone.
    const int selection = validState(store.selected) ? store.selected : -1;
    if (alive(g_controls.list)) refreshList(selection);
    // The first delete press stays armed for 3000 ms. A missing clock counts as expired, and
    // expiry resets the stored time to 0, which means not armed.
    const bool armed = store.deleteArmedMs != 0 && h.tickMs && h.tickMs() - store.deleteArmedMs <= 3000;
    if (store.deleteArmedMs != 0 && !armed) store.deleteArmedMs = 0;
    const bool selected = selection >= 0;
    for (wl::WindowHandle w : {g_controls.apply, g_controls.update, g_controls.rename, g_controls.remove, g_controls.bind})
        if (alive(w)) wl::enableWindow(w, selected);
    if (alive(g_controls.row)) {
        for (int id : {613, 614, 615})
            if (const wl::WindowHandle b = getDialogItem(g_controls.row, id)) wl::enableWindow(b, selected);
        setWindowTextIfChanged(getDialogItem(g_controls.row, 615), armed ? "?" : "\u2715");
        setWindowTextIfChanged(getDialogItem(g_controls.row, 891), sceneStateSelectorText().c_str());
    }
    const StateSets* s = sets();
    for (int c = 0; c < kStateCategoryCount; ++c) {
        if (!alive(g_controls.references[c])) continue;
        std::string ref;
        // A state without a matching master shows "None (keep current)", the same as an empty
        // reference.
        if (selected && s && static_cast<std::size_t>(selection) < s->masters.size())
            ref = s->masters[static_cast<std::size_t>(selection)].reference(static_cast<StateCategory>(c));
        const std::string text = std::string(kShortNames[c]) + ":  " + (ref.empty() ? "None (keep current)" : ref) + "  \u25BE";
        setWindowTextIfChanged(g_controls.references[c], text.c_str());
        wl::enableWindow(g_controls.references[c], selected);
    }
    if (alive(g_controls.header)) setWindowTextIfChanged(g_controls.header, headerText().c_str());
    if (alive(g_controls.views)) setWindowTextIfChanged(g_controls.views, viewsText(selection).c_str());
    // The field is written only when it differs from the store. The change command copies typed
    // text to the store, which keeps a refresh from replacing it.
    if (alive(g_controls.name)) setWindowTextIfChanged(g_controls.name, store.nameField.c_str());
    if (alive(g_controls.remove)) setWindowTextIfChanged(g_controls.remove, armed ? "Sure?" : "Delete");
    if (alive(g_controls.transition)) setWindowTextIfChanged(g_controls.transition, transitionButtonText().c_str());
    refreshTabStateControls();
}

std::string statesNameFieldText() { return alive(g_controls.name) ? wl::getWindowText(g_controls.name) : std::string(); }

wl::WindowHandle statesListWindow() { return alive(g_controls.list) ? g_controls.list : 0; }

// Returns -1 when the list does not exist or has no selection.
int statesListSelection() {
    if (!alive(g_controls.list)) return -1;
    return static_cast<int>(wl::sendMessage(g_controls.list, wl::LB_GETCURSEL, 0, 0));
}

int showTransitionMenu() {
    const StateTransition t = currentStateTransition();
    static const float seconds[] = {0, 0.25f, 0.5f, 1, 2, 3, 5};
    int checked = -1;
    // Exact comparison works because these durations are exact in binary. A duration outside the
    // table, such as 0.75 s, leaves no entry checked, and a negative one counts as the cut.
    for (int i = 0; i < 7; ++i)
        if (seconds[i] == (t.seconds > 0 ? t.seconds : 0)) checked = i;
    std::vector<std::string> texts = {"Cut (no transition)", "0.25 s", "0.5 s", "1 s", "2 s", "3 s", "5 s",
                                      "Smooth", "Linear", "Ease in", "Ease out"};
    // Bits 7 to 10 of 0x780 grey the four curve entries, since a cut has no curve. Their positions
    // in the texts must match these bits, and the first seven texts must match the seconds.
    const std::uint32_t greyed = t.seconds <= 0 ? 0x780u : 0u;
    return showPopupMenuUnderButton(wl::getParent(g_controls.transition), g_controls.transition, texts, checked, greyed);
}

void armDeleteConfirmationTimer() {
    const wl::WindowHandle shell = studioShellWindow();
    if (!shell) return;
    // Fires at 3200 ms, after the 3000 ms window has passed, so the refresh finds the confirmation
    // expired and turns "Sure?" back into "Delete". The callback kills the timer first, making it
    // fire once.
    wl::setTimer(shell, kDeleteConfirmationTimer, 3200, [](wl::WindowHandle window, std::uint32_t, std::uintptr_t id, std::uint32_t) {
        wl::killTimer(window, id);
        refreshStatesTab();
    });
}

namespace {

// The list's context menu: Apply, Rename, Update from current, Delete (at once).
constexpr int kRenameChoice = 6414;
std::intptr_t sceneStateListProc(wl::WindowHandle list, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                                 std::uintptr_t, std::uintptr_t) {
    if (message == wl::WM_KEYDOWN && wParam == wl::VK_F2) {
        renameSceneStateInline(static_cast<int>(wl::sendMessage(list, wl::LB_GETCURSEL, 0, 0)));
        return 0;
    }
    if (message != wl::WM_CONTEXTMENU) return wl::defSubclassProc(list, message, wParam, lParam);
    // From the keyboard the menu is for the selected item; a mouse click replaces it with the item
    // under the pointer.
    int item = static_cast<int>(wl::sendMessage(list, wl::LB_GETCURSEL, 0, 0));
    if (lParam != -1) {
        const wl::Point at = wl::screenToClient(list, {static_cast<std::int16_t>(wl::loWord(static_cast<std::uintptr_t>(lParam))),
                                                       static_cast<std::int16_t>(wl::hiWord(static_cast<std::uintptr_t>(lParam)))});
        // The message takes both client coordinates in one value, y in the high word. Masking
        // keeps a negative x from spilling into y.
        const auto hit = static_cast<std::uintptr_t>(wl::sendMessage(
            list, wl::LB_ITEMFROMPOINT, 0,
            static_cast<std::intptr_t>((static_cast<std::uint32_t>(at.y & 0xFFFF) << 16) | static_cast<std::uint32_t>(at.x & 0xFFFF))));
        // A set high word means the point is outside the list's client area, so no menu opens.
        if (hit & 0x10000) return 0;
        item = static_cast<int>(wl::loWord(hit));
        wl::sendMessage(list, wl::LB_SETCURSEL, static_cast<std::uintptr_t>(item), 0);
        // Setting the selection by message does not notify the studio, so the selection command is
        // sent by hand. The menu's commands act on the stored index and would otherwise hit the
        // previously selected state.
        sendStatesCommand(610, 1);
    }
    if (!validState(item)) return 0;
    wl::Rect r{};
    // Gives the keyboard case its place, just below the item and 24 in from its left; a mouse
    // click uses its own point.
    wl::sendMessage(list, wl::LB_GETITEMRECT, static_cast<std::uintptr_t>(item), reinterpret_cast<std::intptr_t>(&r));
    r.left += 24;
    const wl::Point at = contextMenuPoint(lParam, list, r);
    const int choice = showStatesMenuAt(at.x, at.y,
                                        {{"Apply", 612}, {"Rename\tF2", kRenameChoice}, {"Update from current", 613}, {}, {"Delete", 615}});
    // Rename is handled here and never sent, because its choice is not a command id.
    if (choice == kRenameChoice) {
        renameSceneStateInline(item);
        return 0;
    }
    // Delete asks for two presses, so this extra command arms it and the one below confirms.
    if (choice == 615) sendStatesCommand(615, 0);
    if (choice != 0) sendStatesCommand(choice, 0);
    return 0;
}

}  // namespace

// Opens the menu at the anchor's bottom-left corner. An unknown anchor leaves the rectangle at
// zero, which puts the menu at the screen's origin.
int showStatesMenu(int anchorId, const std::vector<StateMenuItem>& items) {
    wl::Rect r{};
    if (const wl::WindowHandle anchor = anchorOf(anchorId)) wl::getWindowRect(anchor, r);
    return showStatesMenuAt(r.left, r.bottom, items);
}

}  // namespace states_tab
