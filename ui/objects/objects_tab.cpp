// The Objects tab's controls, their layout, the status line and the owner-drawn items.

#include "ui/objects/objects_tab.h"

#include "app/records/studio_project.h"
#include "platform/wl/dc.h"
#include "ui/objects/object_tree.h"
#include "ui/objects/objects_commands.h"
#include "ui/objects/objects_host.h"
#include "ui/objects/objects_model.h"
#include "ui/owner_buttons.h"
#include "ui/shell_services.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr const char* kPickCaption = "Pick an object in the viewport";
constexpr const char* kHintText =
    "Pick or Ctrl+click an object to select it. Hide or isolate it, then press + to save an Objects state.";

// Converts a position and size into the edges that wl::Rect holds: box(6, 140, 278, 30) gives left
// 6, top 140, right 284, bottom 170.
wl::Rect box(int x, int y, int w, int h) { return {x, y, x + w, y + h}; }

void place(wl::WindowHandle w, const wl::Rect& r) {
    if (w) moveControl(w, static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.width()),
                       static_cast<float>(r.height()), true);
}

void setButtonCaption(int id, const char* caption) {
    if (wl::WindowHandle row = objectsTab().buttonRow)
        if (wl::WindowHandle button = getDialogItem(row, id)) setWindowTextIfChanged(button, caption);
}

// Clears what belongs to one scene. Both callers run seedObjectsFromProject first, so the sizes
// below follow the model in place after it. Window handles are not touched; an open rename box has
// to be dealt with by the caller.
void resetTabState(ObjectsTabState& t) {
    t.renameItem = -1;
    t.objectFilterText.clear();
    t.treeRows.clear();
    t.selectedItem = t.selectedGroup = t.pickedInstance = -1;
    t.extraSelection.clear();
    t.scrollTop = 0;
    t.isolateSavedHidden.reset();
    t.visibilityChangePending = false;
    if (t.model) {
        // applyObjectVisibility refuses a request whose length differs from hiddenFlags, so these
        // vectors must be sized with the model. A model of 3 items in 2 groups gives {0, 0, 0} and
        // {0, 0}: nothing hidden, nothing expanded.
        t.hiddenFlags.assign(t.model->items.size(), 0);
        t.expandedGroups.assign(t.model->groups.size(), 0);
    }
}

// The tree-side members of the tab's host record.
void fillWindowHost() {
    // The hooks capture nothing and look up objectsTab() when called, so they follow later changes
    // of the handles; those that test a handle do nothing once forgetObjectsTabWindows has set it
    // to 0.
    ObjectsTabHost& h = objectsTabHost();
    h.rebuildRows = [] { rebuildObjectRows(); };
    h.invalidateTree = [] {
        if (objectsTab().tree) wl::invalidateRect(objectsTab().tree, nullptr, false);
    };
    h.refreshStatus = [] { refreshObjectsStatus(); };
    h.updateScroll = [] { updateObjectTreeScroll(); };
    h.visibleRowCount = [] { return visibleObjectRowCount(); };
    h.displayName = [](std::uint32_t item) { return objectDisplayName(item); };
    h.setSearchText = [](const std::string& text) {
        if (objectsTab().searchEdit) wl::setWindowText(objectsTab().searchEdit, text);
    };
    h.searchText = []() -> std::string {
        if (!objectsTab().searchEdit) return {};
        std::string text = wl::getWindowText(objectsTab().searchEdit);
        // Caps the text at 1020 bytes, which leaves room for 255 characters even at 4 bytes each
        // in UTF-8.
        return text.substr(0, 255 * 4);
    };
    h.closeRenameEdit = [] { closeObjectRenameBox(false); };
    h.beginRename = [] { beginObjectRename(); };
    h.setPickCaption = [](const std::string& caption) {
        if (wl::WindowHandle b = objectsTab().pickButton) {
            setWindowTextIfChanged(b, caption.c_str());
            wl::invalidateRect(b, nullptr, false);
        }
    };
    h.setFilterCaption = [](const std::string& caption) {
        if (objectsTab().filterButton) setWindowTextIfChanged(objectsTab().filterButton, caption.c_str());
    };
}

void paintPickButton(const wl::DrawItemStruct& item) {
    wl::Dc& dc = *item.hDC;
    // Lit while picking is armed as well as while the button is held down, so the highlight
    // outlasts the click and goes only when pickArmed clears.
    const bool active = objectsTab().pickArmed || (item.itemState & wl::ODS_SELECTED);
    dc.fillRect(item.rcItem, active ? 0x4A3622 : 0x2D2D2D);
    dc.frameRect(item.rcItem, active ? 0xFFB869 : 0x3B3B3B);
    if (wl::Font font = shellUiFont()) dc.selectFont(font);
    dc.setBkMode(wl::TRANSPARENT);
    dc.setTextColor(active ? 0xFFFFFF : 0xDDDDDD);
    wl::Rect r = item.rcItem;
    dc.drawText(wl::getWindowText(item.hwndItem), r,
                wl::DT_CENTER | wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_NOPREFIX | wl::DT_END_ELLIPSIS);
}

void paintHint(const wl::DrawItemStruct& item) {
    wl::Dc& dc = *item.hDC;
    dc.fillRect(item.rcItem, 0x272727);
    std::string text = wl::getWindowText(item.hwndItem).substr(0, 255);
    dc.setBkMode(wl::TRANSPARENT);
    dc.setTextColor(0xABABAB);
    if (wl::Font font = shellUiFont()) dc.selectFont(font);
    wl::Rect r{item.rcItem.left + objectTreePixels(4), item.rcItem.top, item.rcItem.right - objectTreePixels(4),
               item.rcItem.bottom};
    dc.drawText(text, r, wl::DT_WORDBREAK | wl::DT_NOPREFIX | wl::DT_END_ELLIPSIS);
}

}  // namespace

ObjectsTabShellParts& objectsTabShellParts() {
    static ObjectsTabShellParts parts;
    return parts;
}

// The order matters: a failed class registration throws before the tab's state is touched, the
// seed and reset come before the controls, and the status is refreshed last because
// refreshObjectsStatus returns at once without a status line.
void createObjectsTab(const StudioProject& project) {
    if (!registerObjectTreeClass()) throw std::runtime_error("Cannot register the object tree");
    ObjectsTabState& t = objectsTab();
    seedObjectsFromProject(project);
    // The handle is dropped without a destroy, unlike in applyProjectHiddenObjects, which may run
    // with the box open.
    t.renameEdit = 0;
    resetTabState(t);
    fillWindowHost();
    // The positions and sizes given at creation are provisional: showObjectsTabControls sets the
    // final ones from the panel's edges and the banner's height.
    t.searchEdit = createChildControl("EDIT", "", wl::WS_BORDER | wl::WS_TABSTOP | wl::ES_AUTOHSCROLL, 0, 0, 290, 24,
                                      objects_ids::kSearch);
    // The 1 keeps the cue text visible while the empty box has the focus.
    if (t.searchEdit) wl::sendMessage(t.searchEdit, wl::EM_SETCUEBANNER, 1, reinterpret_cast<std::intptr_t>("Search objects"));
    t.objectFilterMode = 0;
    t.filterButton = createChildControl("BUTTON", "Filter", 0, 0, 0, 80, 24, objects_ids::kFilter);
    setTooltip(t.filterButton, "Show all objects, only the visible or hidden ones, or only objects / scatter groups");
    t.buttonRow = createButtonRow(studioShellWindow(),
                                  {{objects_ids::kShowAll, "Show all", 0, true, "Show every object hidden in the viewer"},
                                   {objects_ids::kHide, "Hide", 50, true, "Hide / show the selected object or group"},
                                   {objects_ids::kIsolate, "Isolate", 0, true, "Hide every other object; press again to restore"},
                                   {objects_ids::kFrame, "Frame", 56, true, "Frame the selected object (F); Shift+F frames the whole scene"}});
    t.tree = createChildControl(kObjectTreeClass, "", wl::WS_VSCROLL, 0, 0, 290, 300, objects_ids::kTreeControl);
    t.statusLine = createChildControl("STATIC", "", wl::SS_ENDELLIPSIS, 0, 0, 290, 22, 0);
    t.pickArmed = false;
    t.pendingPick.reset();
    t.pickButton = createChildControl("BUTTON", kPickCaption, 0, 0, 0, 290, 30, objects_ids::kPick);
    setTooltip(t.pickButton,
               "Click an object in the viewport to select it in this list. Shift+click adds more objects. Esc or a "
               "right-click stops picking.");
    t.hint = createChildControl("STATIC", kHintText, wl::SS_NOPREFIX | wl::SS_OWNERDRAW, 0, 0, 290, 34, objects_ids::kPickHint);
    rebuildObjectRows();
    refreshObjectsStatus();
}

// Stacks the controls downwards, with everything from the search box on shifted by the banner
// height B. With R = 1000, W = 290 and B = 78, L is 710, the search box spans 718 to 904 and the
// filter button 908 to 992, both at y 256.
ObjectsTabLayout objectsTabLayout(int R, int W, int H, int B) {
    const int L = R - W;
    ObjectsTabLayout out;
    out.banner = box(L + 6, 174, W - 12, B);
    out.stateRow = box(L + 6, 140, W - 12, 30);
    out.search = box(L + 8, B + 178, W - 104, 24);
    out.filter = box(R - 92, B + 178, 84, 24);
    out.pick = box(L + 6, B + 206, W - 12, 30);
    out.buttons = box(L + 6, B + 240, W - 12, 30);
    out.hint = box(L + 8, B + 274, W - 16, 34);
    // The 368 is the tree's top offset of 312 plus 56 kept below it. With H = 900 and B = 78 the
    // tree runs from 390 to 844, 4 above the status line at 848. The floor of 60 keeps a short
    // panel from producing a tiny or negative height.
    out.tree = box(L + 8, B + 312, W - 16, std::max(60, H - B - 368));
    out.status = box(L + 16, H - 52, W - 22, 22);
    return out;
}

void showObjectsTabControls(int right, int width, int bottom) {
    ObjectsTabState& t = objectsTab();
    const ObjectsTabShellParts& parts = objectsTabShellParts();
    const bool shown = parts.tabShown && parts.tabShown();
    for (wl::WindowHandle w : {t.stateRow, t.searchEdit, t.filterButton, t.buttonRow, t.pickButton, t.hint, t.tree, t.statusLine})
        if (w) showControl(w, shown ? wl::SW_SHOW : wl::SW_HIDE);
    const int L = right - width;
    // The banner goes first because its height feeds the layout of the controls below it. The hook
    // is called with shown false too, so that it can take the banner off the screen.
    const int banner = parts.layoutBanner ? parts.layoutBanner(L + 6, 174, width - 12, shown) : 0;
    const ObjectsTabLayout at = objectsTabLayout(right, width, bottom, banner);
    place(t.stateRow, at.stateRow);
    place(t.searchEdit, at.search);
    place(t.filterButton, at.filter);
    place(t.pickButton, at.pick);
    place(t.buttonRow, at.buttons);
    place(t.hint, at.hint);
    place(t.tree, at.tree);
    place(t.statusLine, at.status);
    updateObjectTreeScroll();
}

// Zeroes the handles without destroying the windows. The checks for 0 then make later placing,
// status and repaint calls skip the controls; the model, the hidden flags and the selection stay.
void forgetObjectsTabWindows() {
    ObjectsTabState& t = objectsTab();
    t.filterButton = t.stateRow = t.statusLine = t.buttonRow = t.searchEdit = t.tree = t.hint = t.pickButton = 0;
    t.renameEdit = 0;
    t.pickArmed = false;
    t.pendingPick.reset();
}

void applyProjectHiddenObjects(const StudioProject& project) {
    ObjectsTabState& t = objectsTab();
    seedObjectsFromProject(project);
    if (t.renameEdit) {
        wl::WindowHandle edit = t.renameEdit;
        // Cleared before the destroy, so code that runs while the window goes away no longer finds
        // a rename box in the state.
        t.renameEdit = 0;
        wl::destroyWindow(edit);
    }
    resetTabState(t);
    if (t.searchEdit) wl::setWindowText(t.searchEdit, "");
    t.objectFilterMode = 0;
    t.pickArmed = false;
    t.pendingPick.reset();
    if (t.pickButton) setWindowTextIfChanged(t.pickButton, kPickCaption);
    rebuildObjectRows();
    refreshObjectsStatus();
}

std::string objectsStatusText() {
    const ObjectsTabState& t = objectsTab();
    if (!t.model) return "Objects appear when the scene is loaded.";
    std::string text = formatCountWithCommas(t.model->items.size()) + " objects  \u00B7  " +
                       formatCountWithCommas(t.model->instanceCount) + " instances";
    const auto hidden = static_cast<std::uint64_t>(std::count(t.hiddenFlags.begin(), t.hiddenFlags.end(), 1));
    if (hidden > 0) text += "  \u00B7  " + formatCountWithCommas(hidden) + " hidden";
    if (t.isolateSavedHidden) text += "  \u00B7  isolated";
    if (t.model->source == "meshes") text += "  \u00B7  by mesh (no host names)";
    return text;
}

void refreshObjectsStatus() {
    ObjectsTabState& t = objectsTab();
    if (!t.statusLine) return;
    setWindowTextIfChanged(t.statusLine, objectsStatusText().c_str());
    // The presence of the saved list, even an empty one, marks isolation, so the caption follows
    // the optional and not its contents.
    setButtonCaption(objects_ids::kIsolate, t.isolateSavedHidden ? "Exit isolate" : "Isolate");
    const std::vector<std::uint32_t> selection = currentSelectionItems();
    // The button offers Hide as long as one selected item is visible, and Show only when the whole
    // selection is hidden: flags {1, 0} for two selected items give Hide, {1, 1} gives Show. An
    // empty selection, or an index beyond the flags, also gives Hide.
    bool anyVisible = selection.empty();
    for (std::uint32_t i : selection)
        if (i >= t.hiddenFlags.size() || t.hiddenFlags[i] == 0) anyVisible = true;
    setButtonCaption(objects_ids::kHide, anyVisible ? "Hide" : "Show");
}

void repaintObjectsTab() {
    if (objectsTab().tree) wl::invalidateRect(objectsTab().tree, nullptr, false);
    refreshObjectsStatus();
}

bool drawObjectsTabItem(const wl::DrawItemStruct& item) {
    const ObjectsTabState& t = objectsTab();
    // The null test matters because pickButton and hint are 0 before creation and after
    // forgetObjectsTabWindows: an item without a window would otherwise match them.
    if (item.hwndItem && item.hwndItem == t.pickButton) {
        paintPickButton(item);
        return true;
    }
    if (item.hwndItem && item.hwndItem == t.hint) {
        paintHint(item);
        return true;
    }
    return false;
}
