// The tree window: painting (off-screen, then one copy), mouse, keys, scrolling and the
// context menu.

#include "ui/objects/object_tree.h"

#include "platform/wl/input.h"
#include "platform/wl/menu.h"
#include "platform/wl/scroll_bar.h"
#include "ui/objects/objects_commands.h"
#include "ui/objects/objects_framing.h"
#include "ui/objects/objects_host.h"
#include "ui/objects/objects_model.h"
#include "ui/objects/objects_selection.h"
#include "ui/objects/objects_visibility.h"
#include "ui/shell_services.h"
#include "ui/states/undo_brackets.h"
#include "ui/themed_menu.h"
#include "ui/ui_scale.h"

#include <algorithm>

namespace {

constexpr wl::Colour kBackground = 0x1C1C1C, kFrame = 0x3B3B3B, kSelectedFill = 0x22364A, kSelectedText = 0x69B8FF,
                     kText = 0xFFFFFF, kDim = 0xABABAB, kHidden = 0x525252;

// A negative item marks a group row, which counts as selected only while no item is. The binary
// search requires extraSelection to be kept in ascending order.
bool rowSelected(const ObjectsTabState& t, const ObjectRow& row) {
    if (row.item < 0) return t.selectedItem < 0 && t.selectedGroup == row.group;
    if (row.item == t.selectedItem) return true;
    return std::binary_search(t.extraSelection.begin(), t.extraSelection.end(), static_cast<std::uint32_t>(row.item));
}

// An item beyond the end of the flags counts as visible, so a short or empty flag list needs no
// special care from callers.
bool itemHidden(const ObjectsTabState& t, int item) {
    return item >= 0 && static_cast<std::size_t>(item) < t.hiddenFlags.size() && t.hiddenFlags[static_cast<std::size_t>(item)] != 0;
}

// Paints one row from left to right: selection fill, expander, eye and name, with the counter at
// the right edge. A group's eye state is worked out from its members at each paint, so it needs no
// stored flag.
void paintRow(wl::Dc& dc, const ObjectsTabState& t, const ObjectRow& row, int y, int width) {
    const int rowHeight = objectRowHeight();
    const int cy = y + rowHeight / 2;
    const bool selected = rowSelected(t, row);
    if (selected) dc.fillRect({0, y, width, y + rowHeight}, kSelectedFill);
    wl::Colour textColour = selected ? kSelectedText : kText;
    ObjectRowMetrics m = objectRowMetrics(row);
    EyeState state = EyeState::visible;
    std::string name;
    if (row.item < 0) {
        const ObjectGroup& group = t.model->groups[static_cast<std::size_t>(row.group)];
        std::size_t hidden = 0;
        for (std::uint32_t a : group.items) hidden += itemHidden(t, static_cast<int>(a)) ? 1 : 0;
        // With three members, none hidden gives visible, one gives partlyHidden and three give
        // hidden. An empty group fails the first test and, as 0 equals 0, shows as hidden.
        state = hidden == 0 && !group.items.empty() ? EyeState::visible
                : hidden == group.items.size()      ? EyeState::hidden
                                                    : EyeState::partlyHidden;
        const int M = objectTreePixels(4), h = M / 2, x0 = m.expanderX;
        // While a search text is set, groups are drawn open whatever their stored flag says; the
        // flags are left alone and apply again once the text is cleared.
        const bool open = !t.objectFilterText.empty() ||
                          (static_cast<std::size_t>(row.group) < t.expandedGroups.size() &&
                           t.expandedGroups[static_cast<std::size_t>(row.group)] == 1);
        const wl::Colour fill = kDim;
        // A triangle pointing down means open, one pointing right means closed.
        if (open) dc.polygon({{x0 - M, cy - h}, {x0 + M, cy - h}, {x0, cy + M}}, nullptr, &fill);
        else dc.polygon({{x0 - h, cy - M}, {x0 - h, cy + M}, {x0 + M, cy}}, nullptr, &fill);
        name = group.name;
    } else {
        state = itemHidden(t, row.item) ? EyeState::hidden : EyeState::visible;
        name = objectDisplayName(static_cast<std::uint32_t>(row.item));
    }
    paintObjectEye(dc, m.eyeX, cy, state);
    // The counter comes before the name because its measured width decides where the name must end
    // in an ellipsis.
    const std::string counter = objectRowCounter(row);
    int counterWidth = 0;
    if (!counter.empty()) {
        dc.setTextColor(kDim);
        wl::Rect r{width - objectTreePixels(96), y, width - objectTreePixels(6), y + rowHeight};
        dc.drawText(counter, r, wl::DT_RIGHT | wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_NOPREFIX);
        counterWidth = dc.textExtent(counter).cx;
    }
    // Hidden wins over selected: such a row keeps the selection fill but its name stays dark.
    dc.setTextColor(state == EyeState::hidden ? kHidden : textColour);
    wl::Rect r{m.textX, y, width - counterWidth - objectTreePixels(10), y + rowHeight};
    dc.drawText(name, r, wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_NOPREFIX | wl::DT_END_ELLIPSIS);
}

wl::WindowHandle shellWindow() { return studioShellWindow(); }

// Packs the id into the low word and the code into the high word, as WM_COMMAND expects. Without a
// shell window the command is dropped.
void sendCommand(int id, int code = 0) {
    if (wl::WindowHandle shell = shellWindow())
        wl::sendMessage(shell, wl::WM_COMMAND, wl::makeLong(static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(code)), 0);
}

void repaint() {
    if (objectsTab().tree) wl::invalidateRect(objectsTab().tree, nullptr, false);
}

// Takes any value: updateObjectTreeScroll clamps it to the rows, so callers may overshoot at
// either end.
void scrollTo(int top) {
    objectsTab().scrollTop = top;
    updateObjectTreeScroll();
    repaint();
}

// A group row passes all its members on at once. A single object is flipped in a copy of the
// flags, and applyObjectVisibility receives the whole list.
void toggleEye(const ObjectRow& row) {
    ObjectsTabState& t = objectsTab();
    if (row.item < 0) {
        toggleObjectsHidden(t.model->groups[static_cast<std::size_t>(row.group)].items);
        return;
    }
    const bool hide = !itemHidden(t, row.item);
    const char* label = hide ? "Hide object" : "Show object";
    // Asked before the undo step opens, so a refused change leaves no empty step behind.
    if (!objectVisibilityEditable()) return;
    std::vector<std::uint8_t> flags = t.hiddenFlags;
    if (static_cast<std::size_t>(row.item) < flags.size()) flags[static_cast<std::size_t>(row.item)] = hide ? 1 : 0;
    beginUndoStep(label, false, 0);
    // Ends the undo step when the scope is left, even by an exception, so that begin and end stay
    // paired around the change.
    struct Close {
        ~Close() { endUndoStep(); }
    } close;
    applyObjectVisibility(flags, label);
}

// Turns a press into a row and then tries the row's parts in order: expander, eye, and finally the
// row itself. The first two act on a plain left press and return without changing the selection.
void onMouse(wl::WindowHandle window, std::uint32_t message, std::intptr_t lParam) {
    ObjectsTabState& t = objectsTab();
    if (!t.model) return;
    const int x = wl::xParam(lParam), y = wl::yParam(lParam);
    // Client y plus the scroll offset gives the row: y 50 at a row height of 22 with scrollTop 10
    // is row 12.
    const int row = y / objectRowHeight() + t.scrollTop;
    if (y < 0 || row < 0 || row >= static_cast<int>(t.treeRows.size())) return;
    if (objectsTabHost().leaveSampleLimitIdle) objectsTabHost().leaveSampleLimitIdle();
    // A copy, because rebuildObjectRows below refills treeRows and a reference into it could
    // dangle.
    const ObjectRow r = t.treeRows[static_cast<std::size_t>(row)];
    const ObjectRowMetrics m = objectRowMetrics(r);
    if (message == wl::WM_LBUTTONDOWN) {
        // The expander zone reaches from the left edge to just before the eye, and is tested first
        // because it overlaps the eye's zone by two scaled pixels. With a search text set, groups
        // are drawn open regardless, so the press falls through.
        if (r.item < 0 && x < m.eyeX - objectTreePixels(2) && t.objectFilterText.empty()) {
            if (static_cast<std::size_t>(r.group) < t.expandedGroups.size())
                t.expandedGroups[static_cast<std::size_t>(r.group)] ^= 1;
            rebuildObjectRows();
            repaint();
            return;
        }
        // The icon is 14 scaled pixels wide; this accepts 4 more on either side.
        if (x >= m.eyeX - objectTreePixels(4) && x < m.eyeX + objectTreePixels(18)) {
            toggleEye(r);
            return;
        }
    }
    // Runs for the right button too, before the menu opens, so that the menu acts on the row under
    // the pointer.
    selectObjectRow(row, true);
    wl::setFocus(window);
    if (message == wl::WM_LBUTTONDBLCLK) {
        if (r.item < 0 && t.objectFilterText.empty() && static_cast<std::size_t>(r.group) < t.expandedGroups.size()) {
            // The flag holds 0 or 1, so the exclusive or flips it; the rows must then be rebuilt
            // to show or drop the members.
            t.expandedGroups[static_cast<std::size_t>(r.group)] ^= 1;
            rebuildObjectRows();
        }
        frameSelection();
    } else if (message == wl::WM_RBUTTONDOWN) {
        // Mouse positions are relative to the window, while the menu is placed in screen
        // coordinates.
        showObjectsContextMenu(window, wl::clientToScreen(window, {x, y}));
    }
}

// Each case only moves scrollTop; scrollTo then clamps it, updates the bar and repaints.
void onScroll(std::uintptr_t wParam) {
    ObjectsTabState& t = objectsTab();
    wl::ScrollInfo info;
    info.fMask = wl::SIF_TRACKPOS;
    switch (wl::loWord(wParam)) {
        case wl::SB_LINEUP: t.scrollTop -= 1; break;
        case wl::SB_LINEDOWN: t.scrollTop += 1; break;
        case wl::SB_PAGEUP: t.scrollTop -= visibleObjectRowCount(); break;
        case wl::SB_PAGEDOWN: t.scrollTop += visibleObjectRowCount(); break;
        case wl::SB_THUMBPOSITION:
        case wl::SB_THUMBTRACK:
            // The drag position is asked from the bar because the message itself carries only 16
            // bits of it.
            if (wl::getScrollInfo(t.tree, wl::SB_VERT, info)) t.scrollTop = info.nTrackPos;
            break;
        case wl::SB_TOP: t.scrollTop = 0; break;
        // Deliberately past the last page; the clamp brings it back to the last full one.
        case wl::SB_BOTTOM: t.scrollTop = static_cast<int>(t.treeRows.size()); break;
        default: return;
    }
    scrollTo(t.scrollTop);
}

}  // namespace

// Draws an outline centred on cy with its left edge at x. The visible and partly hidden eyes get a
// filled pupil, while the hidden one gets a slash instead and returns early.
void paintObjectEye(wl::Dc& dc, int x, int cy, EyeState state) {
    const wl::Colour colour = state == EyeState::partlyHidden ? kDim : state == EyeState::visible ? kText : kHidden;
    // At least one pixel, so the outline does not vanish at small scales.
    const wl::Pen pen{colour, std::max(1, objectTreePixels(1))};
    const int L = objectTreePixels(14), T = objectTreePixels(8);
    dc.ellipse({x, cy - T / 2, x + L, cy + T / 2 + 1}, &pen, nullptr);
    if (state == EyeState::hidden) {
        dc.line({x, cy + T / 2 + objectTreePixels(1)}, {x + L, cy - T / 2 - objectTreePixels(1)}, pen);
        return;
    }
    const int P = objectTreePixels(2);
    dc.ellipse({x + L / 2 - P, cy - P, x + L / 2 + P + 1, cy + P + 1}, &pen, &colour);
}

void paintObjectTreeInto(wl::Dc& dc, int width, int height) {
    const ObjectsTabState& t = objectsTab();
    wl::Rect client{0, 0, width, height};
    dc.fillRect(client, kBackground);
    if (wl::Font font = shellUiFont()) dc.selectFont(font);
    dc.setBkMode(wl::TRANSPARENT);
    // Two cases share this branch: no model yet, and a model whose rows were all filtered away.
    if (!t.model || t.treeRows.empty()) {
        dc.setTextColor(kDim);
        wl::Rect r{objectTreePixels(10), objectTreePixels(8), width - objectTreePixels(10), height - objectTreePixels(8)};
        dc.drawText(t.model ? "No object matches the search." : "Loading the scene's objects...", r,
                    wl::DT_WORDBREAK | wl::DT_NOPREFIX);
    } else {
        const int rowHeight = objectRowHeight();
        // Starts at the first row in view and stops at the first one wholly below the client, so
        // the cost follows the window height and not the scene size.
        for (std::size_t i = static_cast<std::size_t>(std::max(0, t.scrollTop)); i < t.treeRows.size(); ++i) {
            const int y = (static_cast<int>(i) - t.scrollTop) * rowHeight;
            if (y >= height) break;
            paintRow(dc, t, t.treeRows[i], y, width);
        }
    }
    // Drawn last, because selected rows fill the full width and would cover the border.
    dc.frameRect(client, kFrame);
}

bool registerObjectTreeClass() {
    // A function-local static runs the registration once and remembers the result, a failure
    // included. A class that is already registered counts as success.
    static const bool registered = [] {
        wl::WindowClass c;
        c.name = kObjectTreeClass;
        c.procedure = objectTreeWndProc;
        // Without this style the window would receive no double-click messages, and framing by
        // double click would stop working.
        c.style = wl::CS_DBLCLKS;
        return wl::registerClass(c) || wl::isClassRegistered(kObjectTreeClass);
    }();
    return registered;
}

// Counts whole rows: a client 230 high with rows of 22 gives 10. The minimum of 1 keeps page
// scrolling moving in a very low window.
int visibleObjectRowCount() {
    wl::WindowHandle tree = objectsTab().tree;
    if (!tree) return 1;
    wl::Rect client;
    wl::getClientRect(tree, client);
    return std::max(1, client.height() / std::max(1, objectRowHeight()));
}

// Must run after the row count, the window height or scrollTop changes; it corrects scrollTop
// first and then describes it to the bar.
void updateObjectTreeScroll() {
    ObjectsTabState& t = objectsTab();
    if (!t.tree) return;
    const int rows = static_cast<int>(t.treeRows.size()), page = visibleObjectRowCount();
    t.scrollTop = std::clamp(t.scrollTop, 0, std::max(0, rows - page));
    wl::ScrollInfo info;
    info.fMask = wl::SIF_ALL | wl::SIF_DISABLENOSCROLL;
    info.nMin = 0;
    // The range is inclusive, hence the minus one. With 100 rows and a page of 20 the bar runs
    // from 0 to 99 and the highest top row is 80, the same limit as the clamp above.
    info.nMax = std::max(0, rows - 1);
    info.nPage = static_cast<unsigned>(page);
    info.nPos = t.scrollTop;
    wl::setScrollInfo(t.tree, wl::SB_VERT, info, true);
}

std::intptr_t objectTreeWndProc(wl::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam) {
    switch (message) {
        case wl::WM_SIZE:
            // The update works on the stored tree handle, so a size message that arrives before
            // the handle is stored is ignored.
            if (window == objectsTab().tree) updateObjectTreeScroll();
            return 0;
        case wl::WM_PAINT: {
            BufferedPaint paint(window);
            paintObjectTreeInto(paint.dc(), std::max(1, paint.clientRect().width()), std::max(1, paint.clientRect().height()));
            return 0;
        }
        case wl::WM_ERASEBKGND:
            // Reports the background as erased; painting fills the whole client itself, and a
            // separate erase would flicker.
            return 1;
        case wl::WM_GETDLGCODE: {
            // F2 and Delete are the tree's own keys: rename and delete in place.
            const auto* msg = reinterpret_cast<const wl::Message*>(lParam);
            // The message pointer may be null when the query concerns no particular key, so it is
            // tested first.
            const bool own = msg && msg->message == wl::WM_KEYDOWN && (msg->wParam == wl::VK_F2 || msg->wParam == wl::VK_DELETE);
            return wl::DLGC_WANTARROWS | wl::DLGC_WANTCHARS | (own ? wl::DLGC_WANTMESSAGE : 0);
        }
        case wl::WM_KEYDOWN:
            if (wParam == wl::VK_F2) {
                sendCommand(objects_ids::kRename);
                return 0;
            }
            if (wParam == wl::VK_DELETE) {
                sendCommand(objects_ids::kDelete);
                return 0;
            }
            return wl::defWindowProc(window, message, wParam, lParam);
        case wl::WM_VSCROLL:
            onScroll(wParam);
            return 0;
        case wl::WM_MOUSEWHEEL: {
            // The high word is signed; without the cast, turning the wheel towards the user would
            // read as a large positive step.
            const int delta = static_cast<std::int16_t>(wl::hiWord(wParam));
            // One notch is 120, so a notch away from the user moves up three rows and a notch back
            // moves down three.
            scrollTo(objectsTab().scrollTop + delta * -3 / 120);
            return 0;
        }
        case wl::WM_LBUTTONDOWN:
        case wl::WM_LBUTTONDBLCLK:
        case wl::WM_RBUTTONDOWN:
            onMouse(window, message, lParam);
            return 0;
        default:
            return wl::defWindowProc(window, message, wParam, lParam);
    }
}

void showObjectsContextMenu(wl::WindowHandle owner, wl::Point screen) {
    ObjectsTabState& t = objectsTab();
    const std::vector<std::uint32_t> selection = currentSelectionItems();
    // all_of is true for an empty list, so leaving here also keeps the first entry from reading
    // "Show" with nothing selected.
    if (selection.empty()) return;
    // A mixed selection offers "Hide"; "Show" appears only when every selected object is hidden.
    bool allHidden = std::all_of(selection.begin(), selection.end(), [&](std::uint32_t i) { return itemHidden(t, static_cast<int>(i)); });
    wl::MenuHandle menu = wl::createPopupMenu();
    wl::appendMenu(menu, wl::MF_STRING, objects_ids::kHide, allHidden ? "Show" : "Hide");
    wl::appendMenu(menu, wl::MF_STRING, objects_ids::kIsolate, t.isolateSavedHidden ? "Exit isolate" : "Isolate");
    // Framing comes with the robust scene box: greyed until then.
    wl::appendMenu(menu, wl::MF_STRING | wl::MF_GRAYED, objects_ids::kFrame, "Frame (F)");
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    // Renaming needs exactly one object, the same condition beginObjectRename checks.
    const bool canRename = t.selectedItem >= 0 && t.extraSelection.empty();
    wl::appendMenu(menu, wl::MF_STRING | (canRename ? 0 : wl::MF_GRAYED), objects_ids::kRename, "Rename (F2)");
    wl::appendMenu(menu, wl::MF_STRING, objects_ids::kDelete, "Delete (Del)");
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    wl::appendMenu(menu, wl::MF_STRING, objects_ids::kShowAll, "Show all");
    // TPM_RETURNCMD makes the call return the chosen id, or 0 when the menu is dismissed. The menu
    // is destroyed before the command is sent, so the handler runs with it gone.
    const std::uint32_t chosen =
        themedTrackPopupMenu(menu, wl::TPM_RETURNCMD | wl::TPM_RIGHTBUTTON, screen.x, screen.y, 0, owner);
    wl::destroyMenu(menu);
    if (chosen) sendCommand(static_cast<int>(chosen));
}
