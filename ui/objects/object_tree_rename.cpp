// Renaming an object in place: an Edit over its row, Enter keeps the name, Escape drops it,
// leaving the box keeps it too.

#include "ui/objects/object_tree.h"

#include "app/process/log_stream.h"
#include "ui/objects/objects_host.h"
#include "ui/objects/objects_selection.h"
#include "ui/objects/objects_tab.h"  // circle: a closed rename box refreshes the tab's status line, and the tab opens the box
#include "ui/shell_services.h"

#include <algorithm>

namespace {

constexpr std::uintptr_t kRenameSubclassId = 27400;
// Passed to the edit control as its limit on typed text, not checked again on commit.
constexpr int kRenameLimit = 256;

void setStatus(const std::string& text) {
    if (objectsTabHost().setStatus) objectsTabHost().setStatus(text);
}

// Sits in front of the edit control's own procedure and turns Enter, Escape and loss of focus into
// endObjectRename calls. Everything else goes on to the default handling.
std::intptr_t renameEditProc(wl::WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                             std::uintptr_t, std::uintptr_t) {
    switch (message) {
        case wl::WM_KILLFOCUS: {
            // The control handles the loss of focus first, because endObjectRename destroys the
            // window.
            std::intptr_t answer = wl::defSubclassProc(window, message, wParam, lParam);
            // Closing clears renameEdit before destroying the window, so the focus loss caused by
            // that destruction fails this test and does not commit a second time.
            if (objectsTab().renameEdit == window) endObjectRename(true);
            return answer;
        }
        case wl::WM_GETDLGCODE:
            // Claims Enter and Escape, which dialog handling would otherwise take for itself.
            return wl::DLGC_WANTALLKEYS;
        case wl::WM_KEYDOWN:
            if (wParam == wl::VK_RETURN) {
                endObjectRename(true);
                return 0;
            }
            if (wParam == wl::VK_ESCAPE) {
                endObjectRename(false);
                return 0;
            }
            break;
        case wl::WM_CHAR:
            // 13 and 27 are the characters of Enter and Escape, already dealt with on key down;
            // passed on, they could make a single-line edit beep.
            if (wParam == 13 || wParam == 27) return 0;
            break;
        default:
            break;
    }
    return wl::defSubclassProc(window, message, wParam, lParam);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Cuts blanks from both ends and keeps inner ones; a text of blanks alone becomes empty, which
// endObjectRename takes as "no rename".
std::string trimmed(std::string text) {
    while (!text.empty() && isBlank(text.back())) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && isBlank(text[start])) ++start;
    return text.substr(start);
}

// Closes an open box without taking its text.
void dropOpenEdit() {
    if (!objectsTab().renameEdit) return;
    closeObjectRenameBox(true);
}

}  // namespace

void closeObjectRenameBox(bool refreshStatus) {
    ObjectsTabState& t = objectsTab();
    if (!t.renameEdit) return;
    wl::WindowHandle edit = t.renameEdit;
    // Cleared before destroyWindow: renameEditProc would otherwise see its own window still
    // registered and save the text that is being dropped.
    t.renameEdit = 0;
    t.renameItem = -1;
    wl::destroyWindow(edit);
    if (t.tree) wl::invalidateRect(t.tree, nullptr, false);
    if (refreshStatus) refreshObjectsStatus();
    if (t.tree) wl::setFocus(t.tree);
}

void beginObjectRename() {
    ObjectsTabState& t = objectsTab();
    if (!t.model || !t.tree || t.selectedItem < 0 || !t.extraSelection.empty()) {
        setStatus("Objects: select one object to rename.");
        return;
    }
    // An object without a row in the current list, for instance one filtered out, has no place for
    // the box.
    const int row = firstRowOfItem(static_cast<std::uint32_t>(t.selectedItem));
    if (row < 0) return;
    if (row < t.scrollTop || row >= t.scrollTop + visibleObjectRowCount()) {
        t.scrollTop = row;
        updateObjectTreeScroll();
        wl::invalidateRect(t.tree, nullptr, false);
    }
    // Before the new box takes over renameEdit, since the old window would otherwise lose its only
    // stored handle.
    dropOpenEdit();
    const ObjectRowMetrics m = objectRowMetrics(t.treeRows[static_cast<std::size_t>(row)]);
    wl::Rect client;
    wl::getClientRect(t.tree, client);
    // Computed after the scrolling above, whose clamp may leave the row below the top of the view.
    const int y = (row - t.scrollTop) * objectRowHeight();
    wl::WindowHandle edit = wl::createWindowEx(0, "EDIT", objectDisplayName(static_cast<std::uint32_t>(t.selectedItem)),
                                               wl::WS_CHILD | wl::WS_VISIBLE | wl::WS_BORDER | wl::ES_AUTOHSCROLL,
                                               m.textX - objectTreePixels(2), y,
                                               client.right - objectTreePixels(4) - m.textX, objectTreePixels(22), t.tree, 0);
    if (!edit) return;
    if (wl::Font font = shellUiFont()) wl::sendMessage(edit, wl::WM_SETFONT, font, 0);
    // Set before the focus moves here, so that renameEditProc recognises this window when it loses
    // focus again.
    t.renameEdit = edit;
    t.renameItem = t.selectedItem;
    wl::sendMessage(edit, wl::EM_LIMITTEXT, kRenameLimit, 0);
    wl::setWindowSubclass(edit, renameEditProc, kRenameSubclassId, 0);
    // Selects the whole name, so typing replaces it.
    wl::sendMessage(edit, wl::EM_SETSEL, 0, -1);
    wl::setFocus(edit);
}

void endObjectRename(bool commit) {
    ObjectsTabState& t = objectsTab();
    if (!t.renameEdit) return;
    wl::WindowHandle edit = t.renameEdit;
    // As in closeObjectRenameBox, this stops the kill-focus handler from entering again during
    // destroyWindow.
    t.renameEdit = 0;
    // The stored index is checked against the current model, which may have been replaced while
    // the box was open.
    if (commit && t.model && t.renameItem >= 0 && static_cast<std::size_t>(t.renameItem) < t.model->items.size()) {
        std::string text = wl::getWindowText(edit);
        const ObjectItem& item = t.model->items[static_cast<std::size_t>(t.renameItem)];
        std::string name = trimmed(text);
        // Renames are kept by key, apart from the model. For an item named "Lamp", typing "Desk"
        // stores an entry, while " Lamp " or an empty text removes it and the model's name shows
        // again.
        if (!name.empty() && name != item.name) t.objectRenames[item.key] = name;
        else t.objectRenames.erase(item.key);
        log_stream::Line("OBJECTS RENAME").field("item", t.renameItem).field("renamed", t.objectRenames.size()).write();
        // Rows are filtered by the search text as well as displayed, so a new name calls for a
        // rebuild and not just a repaint.
        rebuildObjectRows();
    }
    t.renameItem = -1;
    wl::destroyWindow(edit);
    if (t.tree) wl::invalidateRect(t.tree, nullptr, false);
    refreshObjectsStatus();
    if (t.tree) wl::setFocus(t.tree);
}
