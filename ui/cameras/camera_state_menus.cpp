/*
 * Builds the popup menus that bind scene states to a camera card or a group, shows them and
 * carries out the chosen item. A show function builds its menu from the current state list, lets
 * look items be added where the menu has them, and gets one command id back, 0 when nothing was
 * chosen. The id's range decides what runs: look ids are taken out first, and the rest are decoded
 * as part and item. Records hold state names rather than indices, so ticks are found by comparing
 * names, and an id is only meaningful against the list its menu was built from.
 */
#include "ui/cameras/camera_state_menus.h"

#include "batch/scene_state_names.h"
#include "platform/wl/input.h"
#include "platform/wl/menu.h"
#include "platform/wl/window.h"
#include "ui/cameras/camera_group_states.h"
#include "ui/cameras/camera_look_commands.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/themed_menu.h"

namespace cameras {
namespace {

// The look entries a camera card's and a group's state menus carry.
constexpr std::uint32_t kCameraLookItems = 9200, kGroupLookItems = 9100;

// Indexed by part number. The order must match the name arrays built below and the pointers of
// cameraStateParts and groupStateParts, or a choice made under one caption would bind another
// part.
const char* const kPartCaptions[4] = {"Scene state", "Lighting", "Layout (objects)", "Materials"};

// Answers a reference to the live list, not a copy, so a call made after a menu closes sees states
// added or removed meanwhile. The static empty list keeps the reference valid when no list is
// bound.
const std::vector<SceneState>& boundStates() {
    static const std::vector<SceneState> none;
    const SavedCamerasBinding& b = savedCamerasBinding();
    return b.sceneStates ? *b.sceneStates : none;
}

// Decides whether the "Clear" items are greyed: one bound part is enough to enable them.
bool allEmpty(const std::array<std::string, 4>& names) {
    for (const std::string& name : names)
        if (!name.empty()) return false;
    return true;
}

// Part p offers a state that carries at least one part the slot may carry.
bool offered(const SceneState& state, unsigned part) {
    return (batch::sceneStateParts(state) & batch::sceneStateSlotMask(part)) != 0;
}

// The ids carry the state's index in the full list, not its row in the menu, so states that are
// skipped leave gaps and applyStateMenuChoice can index the same list directly. For part 2, "None"
// is 2001 and the state at index 3 is 2013, even when it is the first one listed.
wl::MenuHandle buildPartMenu(unsigned part, const std::string& bound, const std::vector<SceneState>& states,
                             bool layoutHint) {
    const wl::MenuHandle menu = wl::createPopupMenu();
    wl::appendMenu(menu, wl::MF_STRING | (bound.empty() ? wl::MF_CHECKED : 0), part * 1000 + 1, "None");
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    bool any = false;
    // The cap keeps a part's ids apart from the next part's: the last index, 199, gives item 209,
    // well below 1000. applyStateMenuChoice checks the same cap.
    for (std::size_t j = 0; j < states.size() && j < kMaxMenuStates; ++j) {
        if (!offered(states[j], part)) continue;
        any = true;
        wl::appendMenu(menu, wl::MF_STRING | (states[j].name == bound ? wl::MF_CHECKED : 0), part * 1000 + 10 + j,
                       states[j].name);
    }
    // A greyed line with id 0 explains the empty submenu. The layout hint is given only for part 2
    // of the camera menu, which has the item that makes a layout variant.
    if (!any)
        wl::appendMenu(menu, wl::MF_STRING | wl::MF_GRAYED, 0,
                       layoutHint && part == 2 ? "(no Objects states: + Layout from visibility)"
                                               : "(no matching scene states yet)");
    return menu;
}

// Shows each bound name beside its caption, so the bindings can be read without opening a submenu.
// With MF_POPUP the third argument is the submenu's handle instead of a command id.
void appendPartMenus(wl::MenuHandle menu, const std::array<std::string, 4>& names,
                     const std::vector<SceneState>& states, bool layoutHint) {
    for (unsigned part = 0; part < 4; ++part) {
        std::string caption = kPartCaptions[part];
        if (!names[part].empty()) caption += ":  " + names[part];
        wl::appendMenu(menu, wl::MF_POPUP, buildPartMenu(part, names[part], states, layoutHint), caption);
    }
}

// Takes over the menu: it is destroyed once the choice is made, so callers must append everything
// beforehand and not use the handle afterwards. The chosen id comes back as the return value, and
// callers treat 0 as no choice.
std::uint32_t track(wl::MenuHandle menu, wl::WindowHandle owner, wl::Point at) {
    const std::uint32_t chosen = themedTrackPopupMenu(menu, wl::TPM_RETURNCMD, at.x, at.y, 0, owner);
    wl::destroyMenu(menu);
    return chosen;
}

}  // namespace

// Only builds: the caller shows the menu and has it destroyed, here through track. The names are
// copied in part order, which fixes the submenu each one is ticked in.
wl::MenuHandle buildCameraStatesMenu(const CameraBookmark& camera, const std::vector<SceneState>& states) {
    const std::array<std::string, 4> names = {camera.sceneState, camera.lightingState, camera.layoutState,
                                              camera.materialsState};
    const wl::MenuHandle menu = wl::createPopupMenu();
    appendPartMenus(menu, names, states, true);
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    // The variant comes from the scene states tab: greyed while the studio has none.
    const bool tab = static_cast<bool>(savedCamerasBinding().activeLayoutStateIndex);
    wl::appendMenu(menu, wl::MF_STRING | (tab ? 0 : wl::MF_GRAYED), kNewLayoutVariant,
                   "New layout variant from current visibility (bind as Layout)");
    wl::appendMenu(menu, wl::MF_STRING | (allEmpty(names) ? wl::MF_GRAYED : 0), kClearAllStates,
                   "Clear all states of this camera");
    return menu;
}

// Passes false for the layout hint because this menu has no item that makes a variant.
wl::MenuHandle buildGroupStatesMenu(const CameraGroup& group, const std::vector<SceneState>& states) {
    const std::array<std::string, 4> names = {group.sceneState, group.lightingState, group.layoutState,
                                              group.materialsState};
    const wl::MenuHandle menu = wl::createPopupMenu();
    appendPartMenus(menu, names, states, false);
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    wl::appendMenu(menu, wl::MF_STRING | wl::MF_GRAYED, 0, "A camera's own states take priority over the group's");
    wl::appendMenu(menu, wl::MF_STRING | (allEmpty(names) ? wl::MF_GRAYED : 0), kClearAllStates,
                   "Clear the group's states");
    return menu;
}

// Every state up to the cap is listed, without the filter of the part menus, because the group's
// scene state may be any of them. Id 2 opens another menu rather than binding something, so
// showGroupQuickStateMenu decodes these ids itself.
wl::MenuHandle buildGroupQuickStateMenu(const CameraGroup& group, const std::vector<SceneState>& states) {
    const wl::MenuHandle menu = wl::createPopupMenu();
    wl::appendMenu(menu, wl::MF_STRING | (group.sceneState.empty() ? wl::MF_CHECKED : 0), 1, "No scene state");
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    for (std::size_t j = 0; j < states.size() && j < kMaxMenuStates; ++j)
        wl::appendMenu(menu, wl::MF_STRING | (states[j].name == group.sceneState ? wl::MF_CHECKED : 0), 10 + j,
                       states[j].name);
    if (states.empty())
        wl::appendMenu(menu, wl::MF_STRING | wl::MF_GRAYED, 0, "(no scene states yet: create them in the States tab)");
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    wl::appendMenu(menu, wl::MF_STRING | wl::MF_GRAYED, 0, "A camera's own scene state takes priority");
    wl::appendMenu(menu, wl::MF_STRING, 2, "Lighting, Layout, Materials for this group...");
    return menu;
}

void showCameraStatesMenu(wl::WindowHandle owner, std::size_t index) {
    const SavedCamerasBinding& b = savedCamerasBinding();
    if (!savedCamera(index)) return;
    const wl::MenuHandle menu = buildCameraStatesMenu(*savedCamera(index), boundStates());
    appendCameraLookCardItems(index, menu, kCameraLookItems);
    const std::uint32_t chosen = track(menu, owner, wl::getCursorPos());
    // The card is looked up again after the menu closes instead of keeping a pointer across it, as
    // the index may no longer name a card by then.
    CameraBookmark* camera = savedCamera(index);
    if (!chosen || !camera) return;
    // Look ids 9200 to 9202 become look commands 0 to 2. They must be caught here, since
    // applyStateMenuChoice would read 9200 as part 9 and refuse it. The status and refresh calls
    // further down are skipped on this path.
    if (chosen >= kCameraLookItems && chosen <= kCameraLookItems + 2) {
        runCameraLookCardCommand(index, static_cast<int>(chosen - kCameraLookItems));
        return;
    }
    if (chosen == kNewLayoutVariant) {
        // The scene states tab makes the variant; the camera binds what it marks as current.
        wl::sendMessage(owner, wl::WM_COMMAND, 2761, 0);
        // A missing hook counts as -1. A negative index, or one past the end of the list, leaves
        // the card's layout binding as it was.
        const int layout = b.activeLayoutStateIndex ? b.activeLayoutStateIndex() : -1;
        if (layout >= 0 && static_cast<std::size_t>(layout) < boundStates().size())
            camera->layoutState = boundStates()[static_cast<std::size_t>(layout)].name;
    } else {
        // The part pointers lead into the card itself, so the choice is written straight to it:
        // 1012 puts the name of state 2 into lightingState.
        applyStateMenuChoice(cameraStateParts(*camera), chosen, boundStates());
    }
    // Runs after the binding has been written, because the status text is made from the card's new
    // selection.
    if (b.setStatus) b.setStatus(cameraStatesStatus(index));
    if (b.camerasChanged) b.camerasChanged();
    if (b.refreshSceneStatesTab) b.refreshSceneStatesTab();
}

// Empty when the index names no card. An empty summary is spelled out, as in "Front: scene states
// None. Click the card to apply them."
std::string cameraStatesStatus(std::size_t index) {
    const CameraBookmark* camera = savedCamera(index);
    if (!camera) return {};
    const std::string summary = describeCameraStateSelection(index);
    return camera->name + ": scene states " + (summary.empty() ? std::string("None") : summary) +
           ". Click the card to apply them.";
}

void showGroupStatesMenu(wl::WindowHandle owner, std::size_t index) {
    const SavedCamerasBinding& b = savedCamerasBinding();
    if (!b.groups || index >= b.groups->size()) return;
    const wl::MenuHandle menu = buildGroupStatesMenu((*b.groups)[index], boundStates());
    appendGroupLookItems(index, menu, kGroupLookItems);
    const std::uint32_t chosen = track(menu, owner, wl::getCursorPos());
    // The group count is checked again, since groups may have been removed while the menu was
    // open.
    if (!chosen || index >= b.groups->size()) return;
    // Ids 9100 and 9101 become group look commands 0 and 1; any other id is passed on unchanged to
    // chooseGroupStates.
    if (chosen == kGroupLookItems || chosen == kGroupLookItems + 1) {
        runGroupLookCommand(index, static_cast<int>(chosen - kGroupLookItems));
        return;
    }
    chooseGroupStates(index, chosen);
}

void showGroupQuickStateMenu(wl::WindowHandle owner, std::size_t index, wl::Point screen) {
    const SavedCamerasBinding& b = savedCamerasBinding();
    if (!b.groups || index >= b.groups->size()) return;
    const std::uint32_t chosen = track(buildGroupQuickStateMenu((*b.groups)[index], boundStates()), owner, screen);
    if (chosen == 1) {
        setGroupQuickState(index, std::string());
    } else if (chosen == 2) {
        // The first menu is already destroyed here. The second one opens at the cursor, not at
        // `screen`.
        showGroupStatesMenu(owner, index);
    } else if (chosen >= 10 && chosen - 10 < boundStates().size()) {
        // Id 10 is state 0. The bound is taken from the list as it is after the menu closed, and a
        // result of 0 matches no branch.
        setGroupQuickState(index, boundStates()[chosen - 10].name);
    }
}

}  // namespace cameras
