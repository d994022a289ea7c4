/*
 * Turns command ids and codes from the tab rows, the reference buttons, the scene-state selector
 * and the camera commands into edits of the state sets, the store and the camera cards.
 * tabStateCommand is the entry: it finds the kind and category in kRowIds and calls one function,
 * which takes its choice from the code or asks through a popup menu. Masters refer to tab states
 * by name, so names are made unique per category. An edit that can alter what a master is made of
 * must be followed by rebuildSceneStates before the tab is refreshed.
 */
#include "ui/states/tab_state_commands.h"

#include <algorithm>

#include "app/process/log_stream.h"
#include "platform/os/utf8_text.h"
#include "ui/cameras/camera_card_texts.h"
#include "ui/states/scene_state_store.h"
#include "ui/states/scene_states_edits.h"

namespace {

// None marks an id that belongs to no row; the other kinds each have one line in kRowIds.
enum class RowCommand { None, Reference, Selector, New, Update, Menu };

// The ids are indexed by the numeric value of StateCategory, so their order must follow that enum.
struct RowIds {
    RowCommand kind;
    int ids[kStateCategoryCount];
};
// The last two columns jump to another id range for the first four kinds. The Menu ids must equal
// tabMenuButtonId (3800 + category), and the Selector, New and Update ids must equal what the id
// helpers in tab_state_row.cpp compute, so change both places together.
constexpr RowIds kRowIds[] = {
    {RowCommand::Reference, {616, 617, 618, 2716, 2717}}, {RowCommand::Selector, {892, 893, 894, 2710, 2711}},
    {RowCommand::New, {895, 896, 897, 2712, 2713}},       {RowCommand::Update, {161, 162, 163, 2714, 2715}},
    {RowCommand::Menu, {3800, 3801, 3802, 3803, 3804}},
};

struct RowCommandOf {
    RowCommand kind = RowCommand::None;
    StateCategory category = StateCategory::Environment;
};
// The line gives the kind and the column gives the category: id 2713 is found in the New line at
// column 4, so it answers New with category 4. An unknown id answers the default, whose kind is
// None.
RowCommandOf rowCommandOf(int id) {
    for (const RowIds& r : kRowIds)
        for (int c = 0; c < kStateCategoryCount; ++c)
            if (r.ids[c] == id) return {r.kind, static_cast<StateCategory>(c)};
    return {};
}
// The reverse lookup, used to anchor a popup menu under the button that opened it.
int rowCommandIdOf(RowCommand kind, StateCategory c) {
    for (const RowIds& r : kRowIds)
        if (r.kind == kind) return r.ids[static_cast<int>(c)];
    return 0;
}

SceneStateHooks& h() { return sceneStateHooks(); }
SceneStateStore& store() { return sceneStateStore(); }
// Without the hook a static empty list stands in, so callers can keep the reference. It is one
// shared object: whatever is added to it stays there for later calls.
std::vector<SceneState>& states() {
    static std::vector<SceneState> none;
    return h().sceneStates ? h().sceneStates() : none;
}
StateSets& sets() {
    static StateSets none;
    return h().stateSets ? h().stateSets() : none;
}
int activeScene() { return h().activeSceneState ? h().activeSceneState() : -1; }
void tabStateCommandsStatus(const std::string& text) {
    if (h().setStatus) h().setStatus(text);
}
void refreshTab() {
    if (h().refreshStatesTab) h().refreshStatesTab();
}
// Without the hook the answer is 0, the same as a dismissed menu, so callers need no separate
// case.
int menu(int anchor, const std::vector<StateMenuItem>& items) { return h().stateMenu ? h().stateMenu(anchor, items) : 0; }
std::string display(StateCategory c) { return stateCategoryDisplayName(c); }
std::string key(StateCategory c) { return stateCategoryKey(c); }
std::string esc(const std::string& text) { return log_stream::escapeValue(text); }
// Answers a reference into the store, so assigning to the result changes which state the tab
// shows.
int& shownTabState(StateCategory c) { return store().activeTabState[static_cast<std::size_t>(c)]; }

// The category's shown tab state, -1 (and the index reset) when it is not valid.
int shownIndex(StateCategory c) {
    // `i` refers to the store's own value, so the reset lasts: with 3 states left and index 3
    // stored, the store now holds -1 and the row shows no state.
    int& i = shownTabState(c);
    if (i >= static_cast<int>(sets().list(c).size())) i = -1;
    return i;
}
// The store's selection serves as an index into the masters as well as into the scene states; here
// it is checked against the masters.
int selectedMaster() {
    const int i = store().selected;
    return i >= 0 && static_cast<std::size_t>(i) < sets().masters.size() ? i : -1;
}

// Menus list at most 240 states, fewer than a category can hold. A state beyond that is still
// reachable by code, as 1000 plus its index.
constexpr std::size_t kMenuListLimit = 240;
constexpr const char* kLimitText = "State limit (256) reached for this tab.";

// Answers the card's own field, so writing to it binds or unbinds the card. Slot 0 and any
// unlisted value mean the scene state.
std::string& cameraSlot(CameraBookmark& c, int slot) {
    switch (slot) {
        case 1: return c.lightingState;
        case 2: return c.layoutState;
        case 3: return c.materialsState;
        default: return c.sceneState;
    }
}
// Indexed by the same slot numbers as cameraSlot.
const char* kSlotWords[] = {"Scene state", "Lighting", "Layout (objects)", "Materials"};

void newTabStateCommand(StateCategory c) {
    const int index = newTabStateFromCurrent(c);
    // The refusal has already been reported by newTabStateFromCurrent, so nothing is added here.
    if (index < 0) return;
    const std::string name = sets().list(c)[static_cast<std::size_t>(index)].name;
    refreshTab();
    log_stream::writeLine("STATE SETS NEW category=" + key(c) + " name=" + esc(name));
    tabStateCommandsStatus(display(c) + " state created: " + name + ". Use it in a scene state (States tab).");
}

void updateTabStateCommand(StateCategory c) {
    const int index = shownIndex(c);
    if (index < 0) return;
    SceneState& tab = sets().list(c)[static_cast<std::size_t>(index)];
    const std::string name = tab.name;
    // Masters find this state by name, so the capture is made under the old name and the
    // references still hold. The rebuild below then carries the new values into the scene states
    // that use it.
    mergeCategoryPart(c, captureSceneState(name), tab);
    setOnlyPartFlag(tab, c);
    sets().rebuildSceneStates(states());
    noteSceneStatesEdited();
    refreshTab();
    log_stream::writeLine("STATE SETS UPDATE category=" + key(c) + " name=" + esc(name) +
                          " masters=" + std::to_string(mastersReferencing(sets(), c, name).size()));
    tabStateCommandsStatus(display(c) + " state updated from current: " + name + " (" + tabStateUsersText(sets(), c, name) + ").");
}

void deleteTabState(StateCategory c, int index) {
    auto& list = sets().list(c);
    const std::string name = list[static_cast<std::size_t>(index)].name;
    // The users are collected before anything is removed. A state that no master uses is deleted
    // without asking.
    const std::vector<std::string> users = mastersReferencing(sets(), c, name);
    if (!users.empty()) {
        // With users present the text starts with "used by ", which is cut off to leave the bare
        // names: "used by A, B" becomes "A, B".
        const std::string usage = tabStateUsersText(sets(), c, name).substr(std::string("used by ").size());
        const std::string text = "Delete the " + display(c) + " state \"" + name + "\"?\n\n" +
                                 std::to_string(users.size()) + " scene state(s) use it (" + usage +
                                 "). They keep their other settings; this tab becomes NONE (left as it is) in them.";
        // A missing confirm hook counts as a refusal, so a state in use is never deleted unasked.
        if (!h().confirm || !h().confirm("Delete state", text)) return;
    }
    // Erase first, then clear the references, then rebuild: a rebuild before the clearing would
    // still meet masters naming a state that is gone. The name was copied above because its source
    // disappears here.
    list.erase(list.begin() + index);
    int cleared = 0;
    for (MasterState& m : sets().masters)
        if (m.reference(c) == name) m.reference(c).clear(), ++cleared;
    // Erasing shifts the later indexes down by one, so the stored index could point at another
    // state; the tab goes back to showing none.
    shownTabState(c) = -1;
    sets().rebuildSceneStates(states());
    noteSceneStatesEdited();
    refreshTab();
    log_stream::writeLine("STATE SETS DELETE category=" + key(c) + " name=" + esc(name) +
                          " masters=" + std::to_string(cleared));
    tabStateCommandsStatus(display(c) + " state deleted: " + name +
           (cleared ? " (" + std::to_string(cleared) + " scene state(s) now leave this tab as it is)." : "."));
}

// Codes 101 to 103 carry the choice directly (102 gives 2, Rename), as sent by the selector's
// context menu and its F2 key. Code 0 opens the menu, and any other code does nothing.
void tabStateMenuCommand(StateCategory c, int code) {
    const int index = shownIndex(c);
    if (index < 0) return;
    const std::string name = sets().list(c)[static_cast<std::size_t>(index)].name;
    int choice = code >= 101 && code <= 103 ? code - 100 : 0;
    if (code == 0) {
        // After the text an item holds its choice, its check mark and whether it is disabled. The
        // first line is only a heading with the state's users, and Rename is disabled when no
        // inline rename hook is set.
        choice = menu(tabMenuButtonId(c), {{"\"" + name + "\": " + tabStateUsersText(sets(), c, name), 0, false, true},
                                           {},
                                           {"Duplicate", 1},
                                           {"Rename\tF2", 2, false, !h().renameTabStateInline},
                                           {"Delete", 3}});
    }
    if (choice == 1) {
        const std::string copy = duplicateTabState(c, name);
        // The source state was found just above, so an empty answer is reported as a full
        // category.
        if (copy.empty()) return tabStateCommandsStatus(kLimitText);
        // The copy was appended, so the last index is the one to show.
        shownTabState(c) = static_cast<int>(sets().list(c).size()) - 1;
        refreshTab();
        log_stream::writeLine("STATE SETS DUPLICATE category=" + key(c) + " name=" + esc(copy));
        tabStateCommandsStatus(display(c) + " state duplicated: " + copy);
    } else if (choice == 2) {
        if (h().renameTabStateInline) h().renameTabStateInline(c);
    } else if (choice == 3) {
        deleteTabState(c, index);
    }
}

// Sets which tab state the selected scene state uses for one category. Code 999 clears the
// reference, 998 creates a new state for it, and 1000 + i picks state i: 1003 gives choice 13,
// which is index 3. Codes below 998 ask through the menu.
void chooseMasterReference(StateCategory c, int code) {
    const int m = selectedMaster();
    if (m < 0) return tabStateCommandsStatus("Select a scene state first.");
    MasterState& master = sets().masters[static_cast<std::size_t>(m)];
    const auto& list = sets().list(c);
    int choice = code == 999 ? 1 : code == 998 ? 2 : code >= 1000 ? code - 990 : 0;
    if (code < 998) {
        // Listed states start at choice 10, which keeps 1 and 2 free for the fixed items and 0 for
        // a dismissed menu.
        std::vector<StateMenuItem> items = {{"None (keep current)", 1, master.reference(c).empty()}, {}};
        for (std::size_t i = 0; i < list.size() && i < kMenuListLimit; ++i)
            items.push_back({list[i].name, 10 + static_cast<int>(i), list[i].name == master.reference(c)});
        if (list.empty()) items.push_back({"(no " + display(c) + " states yet)", 0, false, true});
        items.push_back({});
        items.push_back({"New " + display(c) + " state from current", 2});
        choice = menu(rowCommandIdOf(RowCommand::Reference, c), items);
    }
    std::string name;
    if (choice == 2) {
        const int index = newTabStateFromCurrent(c);
        if (index < 0) return;
        // `list` refers to the vector itself, so it already includes the state that was just
        // appended, even if the elements moved in memory.
        name = list[static_cast<std::size_t>(index)].name;
    } else if (choice >= 10 && static_cast<std::size_t>(choice - 10) < list.size()) {
        name = list[static_cast<std::size_t>(choice - 10)].name;
    } else if (choice != 1) {
        return;
    }
    // Picking the current reference again changes nothing and is not noted as an edit. A newly
    // created state always goes on, because its list has already changed.
    if (name == master.reference(c) && choice != 2) return;
    master.reference(c) = name;
    const std::string masterName = master.name;
    sets().rebuildSceneStates(states());
    noteSceneStatesEdited();
    log_stream::writeLine("STATE SETS REFERENCE master=" + esc(masterName) + " category=" + key(c) + " ref=" + esc(name));
    // When the edited scene state is the active one it is applied again, so that the studio
    // follows its new make-up; otherwise redrawing the tab is enough.
    if (activeScene() == m) applySceneState(m);
    else refreshTab();
    tabStateCommandsStatus(masterName + ": " + display(c) + " = " + (name.empty() ? "None (keep current)" : name));
}

// Code 1000 + i picks scene state i without a menu. The two pseudo states can only come from the
// menu, since the smallest choice a code gives is 10.
void sceneStateSelector(int code) {
    int choice = code >= 1000 ? code - 990 : 0;
    if (code < 1000) {
        std::vector<StateMenuItem> items = {{"ORIGINAL SCENE  (read-only)", 1, store().pseudoStateShown == 1},
                                            {"SAVED SCENE", 2, store().pseudoStateShown == 2},
                                            {}};
        for (std::size_t i = 0; i < states().size() && i < kMenuListLimit; ++i)
            items.push_back({states()[i].name, 10 + static_cast<int>(i), activeScene() == static_cast<int>(i)});
        if (states().empty()) items.push_back({"(no scene states yet: + creates one)", 0, false, true});
        choice = menu(891, items);
    }
    if (choice == 1 || choice == 2) return showPseudoState(choice);
    // Catches a dismissed menu (0) as well as a code whose index is past the end.
    if (choice < 10 || static_cast<std::size_t>(choice - 10) >= states().size()) return;
    // Cleared before applying because sceneStateSelectorText looks at the pseudo state first and
    // would go on naming it.
    store().pseudoStateShown = 0;
    applySceneStateByIndex(choice - 10);
}

void tabSelector(StateCategory c, int code) {
    const auto& list = sets().list(c);
    // Code 1004 gives choice 14 and applies state 4; codes below 1000 open the menu under the
    // selector.
    int choice = code >= 1000 ? code - 990 : 0;
    if (code < 1000) {
        std::vector<StateMenuItem> items;
        for (std::size_t i = 0; i < list.size() && i < kMenuListLimit; ++i)
            items.push_back({list[i].name, 10 + static_cast<int>(i), shownIndex(c) == static_cast<int>(i)});
        if (list.empty()) items.push_back({"(no " + display(c) + " states: + creates one)", 0, false, true});
        choice = menu(rowCommandIdOf(RowCommand::Selector, c), items);
    }
    if (choice >= 10) applyTabState(c, choice - 10);
}

// A choice left by tabStateCommand for the next bindToCamera: 1 binds all cards, 2 unbinds all, 10
// + i toggles card i, and 0 means ask with the menu.
int g_pendingBindChoice = 0;

void bindToCamera() {
    const int index = store().selected;
    if (index < 0 || static_cast<std::size_t>(index) >= states().size()) {
        // Dropped on failure too, or it would act on whatever state is selected at the next bind.
        g_pendingBindChoice = 0;
        return tabStateCommandsStatus("Select a scene state first.");
    }
    const SceneState& state = states()[static_cast<std::size_t>(index)];
    const std::string name = state.name;
    // The state itself decides which of the card's four fields is written, so all the comparisons
    // below look at that field alone.
    const int slot = bindingSlot(state);
    static std::vector<CameraBookmark> noCards;
    static std::vector<CameraGroup> noGroups;
    std::vector<CameraBookmark>& cards = h().cameraCards ? h().cameraCards() : noCards;
    const std::vector<CameraGroup>& groups = h().cameraGroups ? h().cameraGroups() : noGroups;
    int choice = g_pendingBindChoice;
    // Taken once and cleared before the menu opens, so the next call asks again.
    g_pendingBindChoice = 0;
    if (choice == 0) {
        std::vector<StateMenuItem> items = {
            {"Bind \"" + name + "\" as " + kSlotWords[slot] + " of:", 0, false, true}, {}};
        for (std::size_t i = 0; i < cards.size() && i < kMenuListLimit; ++i) {
            const std::string bound = cameras::describeStateSelection(cards[i], groups, states(), false);
            items.push_back({cards[i].name + (bound.empty() ? "" : "   (" + bound + ")"), 10 + static_cast<int>(i),
                             cameraSlot(cards[i], slot) == name});
        }
        if (cards.empty()) {
            items.push_back({"(no camera cards yet: Ctrl+K saves the view)", 0, false, true});
        } else {
            items.push_back({});
            items.push_back({"Bind to every camera", 1});
            items.push_back({"Unbind from every camera", 2});
        }
        choice = menu(2760, items);
    }
    // Only real changes are counted. Choice 12 toggles card 2: it is cleared if it already holds
    // this name and set otherwise. Choice 0 matches no branch, so a dismissed menu ends at the
    // check below without a refresh or log line.
    int changed = 0;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        std::string& s = cameraSlot(cards[i], slot);
        if (choice == 1 && s != name) s = name, ++changed;
        else if (choice == 2 && s == name) s.clear(), ++changed;
        else if (choice == 10 + static_cast<int>(i)) s = s == name ? std::string() : name, ++changed;
    }
    if (changed == 0) return;
    if (h().refreshCameras) h().refreshCameras();
    refreshTab();
    log_stream::writeLine("VIEW STATES BIND state=" + esc(name) + " slot=" + std::to_string(slot) +
                          " changed=" + std::to_string(changed));
    tabStateCommandsStatus("\"" + name + "\" " + (choice == 2 ? "unbound from " : "bound to ") + std::to_string(changed) +
           " camera(s). Click a card to apply its states.");
}

// Creates an Objects state and a scene state that uses only it, both under one name.
void layoutFromVisibility() {
    if (states().size() >= kMaxSceneStates) return tabStateCommandsStatus("Scene state limit (256) reached.");
    auto& objects = sets().list(StateCategory::Objects);
    std::string name;
    for (int n = 1;; ++n) {
        name = "Layout " + std::to_string(n);
        // The name must be free in both lists because both entries get it: with "Layout 1" taken
        // by a scene state and "Layout 2" by an Objects state, the result is "Layout 3".
        if (!sceneStateNameTaken(name, -1) && tabStateIndex(StateCategory::Objects, name) < 0) break;
    }
    if (objects.size() >= kMaxSceneStates) return tabStateCommandsStatus(kLimitText);
    SceneState tab = captureSceneState(name);
    setOnlyPartFlag(tab, StateCategory::Objects);
    const std::size_t hidden = tab.hiddenObjects.size();
    objects.push_back(tab);
    // Only the Objects reference is set. The empty ones mean "None (keep current)", so the variant
    // leaves the other tabs alone.
    MasterState master;
    master.name = name;
    master.reference(StateCategory::Objects) = name;
    sets().masters.push_back(master);
    // The master and its scene state are appended together, since one selection index is used for
    // both lists.
    states().push_back(tab);
    sets().rebuildSceneStates(states());
    noteSceneStatesEdited();
    store().selected = static_cast<int>(states().size()) - 1;
    store().lastLayoutVariant = store().selected;
    refreshTab();
    log_stream::writeLine("VIEW STATES LAYOUT name=" + esc(name) + " hidden=" + std::to_string(hidden));
    tabStateCommandsStatus("Layout variant \"" + name + "\" created from the current visibility (" + std::to_string(hidden) +
           " hidden object(s)). Bind it to cameras with Bind to camera or the card's state chip.");
}

}  // namespace

int categoryOfStateCommand(int id) {
    const RowCommandOf r = rowCommandOf(id);
    return r.kind == RowCommand::None ? -1 : static_cast<int>(r.category);
}

int tabMenuButtonId(StateCategory category) { return 3800 + static_cast<int>(category); }

std::string uniqueStateName(const std::vector<SceneState>& list, const std::string& name, bool alwaysNumber) {
    // The cut comes before the number is added, so the number is never lost; a numbered name can
    // therefore be longer than 120 units.
    const std::string base = utf8_text::cutUtf16(name, 120);
    const auto taken = [&](const std::string& n) {
        return std::any_of(list.begin(), list.end(), [&](const SceneState& s) { return s.name == n; });
    };
    if (!alwaysNumber && !taken(base)) return base;
    // Forced, "Lighting" becomes "Lighting 1", or "Lighting 2" if that exists. Unforced, a taken
    // "A copy" becomes "A copy 2", the plain name counting as the first.
    for (int n = alwaysNumber ? 1 : 2;; ++n) {
        const std::string candidate = base + " " + std::to_string(n);
        if (!taken(candidate)) return candidate;
    }
}

std::string tabStateUsersText(const StateSets& sets, StateCategory category, const std::string& name) {
    // An empty reference means that a master leaves the tab alone, so an empty name is treated as
    // having no users.
    const std::vector<std::string> users = name.empty() ? std::vector<std::string>{} : mastersReferencing(sets, category, name);
    if (users.empty()) return "no scene state uses it";
    std::string text = "used by ";
    for (std::size_t i = 0; i < users.size() && i < 4; ++i) text += (i ? ", " : "") + users[i];
    if (users.size() >= 5) text += ", ...";
    return text;
}

int newTabStateFromCurrent(StateCategory category) {
    auto& list = sets().list(category);
    if (list.size() >= kMaxSceneStates) {
        tabStateCommandsStatus(kLimitText);
        return -1;
    }
    // Captured without a name; the free name is chosen before the state joins the list, so it is
    // not compared with itself.
    SceneState tab = captureSceneState("");
    setOnlyPartFlag(tab, category);
    tab.name = uniqueStateName(list, display(category), true);
    list.push_back(std::move(tab));
    noteSceneStatesEdited();
    // The new state also becomes the one its tab shows. No rebuild is needed, as no master can
    // refer to it yet.
    shownTabState(category) = static_cast<int>(list.size()) - 1;
    return shownTabState(category);
}

std::string duplicateTabState(StateCategory category, const std::string& name) {
    auto& list = sets().list(category);
    const int index = tabStateIndex(category, name);
    if (index < 0 || list.size() >= kMaxSceneStates) return {};
    // A copy by value, because appending to the list may move the element it came from. Masters
    // keep using the source, and the caller decides whether the copy is shown.
    SceneState copy = list[static_cast<std::size_t>(index)];
    copy.name = uniqueStateName(list, name + " copy", false);
    list.push_back(copy);
    noteSceneStatesEdited();
    return copy.name;
}

int shownTabStateIndex(StateCategory category) { return shownIndex(category); }

std::string tabSelectorText(StateCategory category, const SceneState& live) {
    const int index = shownIndex(category);
    if (index < 0) return display(category) + " state: \u2014  \u25BE";
    const SceneState& tab = sets().list(category)[static_cast<std::size_t>(index)];
    // The Lights category never gets the modified mark; the others compare only their own part
    // with the live values.
    const bool modified = category != StateCategory::Lights && !categoryPartEquals(category, tab, live);
    return display(category) + " state: " + tab.name + (modified ? " (modified)" : "") + "  \u25BE";
}

std::string sceneStateSelectorText() {
    // A pseudo state hides the active scene state's name for as long as it is set.
    if (store().pseudoStateShown == 1) return "ORIGINAL SCENE  \u25BE";
    if (store().pseudoStateShown == 2) return "SAVED SCENE  \u25BE";
    const int a = activeScene();
    if (a < 0 || static_cast<std::size_t>(a) >= states().size()) return "No scene state  \u25BE";
    const SceneState& s = states()[static_cast<std::size_t>(a)];
    return s.name + (sceneStateModified(s) ? "  (modified)" : "") + "  \u25BE";
}

// True means that the id belongs here, even when the code was out of range or the command was
// refused.
bool tabStateCommand(int id, int code) {
    if (id == 891) return sceneStateSelector(code), true;
    if (id == 2760 || id == 2761 || id == 2762) {
        // Code 1003 becomes choice 13 (card 3), 900 becomes 1 and 901 becomes 2. This must run
        // before the switch, where bindToCamera uses the value up.
        if (code >= 1000) g_pendingBindChoice = code - 990;
        else if (code == 900 || code == 901) g_pendingBindChoice = code - 899;
    }
    switch (id) {
        case 2760: bindToCamera(); return true;
        case 2761: layoutFromVisibility(); return true;
        case 2762:
            // Selects the scene state in the list without applying it.
            if (code >= 0 && static_cast<std::size_t>(code) < states().size()) {
                store().selected = code;
                refreshTab();
            }
            return true;
        case 2769:
            if (h().cameraCards && code >= 0 && static_cast<std::size_t>(code) < h().cameraCards().size() &&
                h().activateCamera)
                h().activateCamera(static_cast<std::size_t>(code));
            return true;
        default: break;
    }
    const RowCommandOf r = rowCommandOf(id);
    switch (r.kind) {
        case RowCommand::Reference: chooseMasterReference(r.category, code); return true;
        case RowCommand::Selector: tabSelector(r.category, code); return true;
        case RowCommand::New: newTabStateCommand(r.category); return true;
        case RowCommand::Update: updateTabStateCommand(r.category); return true;
        case RowCommand::Menu: tabStateMenuCommand(r.category, code); return true;
        case RowCommand::None: break;
    }
    return false;
}
