/*
 * Turns undo keys into readable names and shows the state of the undo and redo lists on two
 * buttons and two menu items. A record's name is its bracket's label or is worked out from its
 * keys; the menu refresh later reads that stored name from the newest record. Nothing is cached
 * here: both refreshes read the lists when called, so what they show holds only until a list
 * changes.
 */
#include "ui/states/undo_labels.h"

#include <array>

#include "app/records/lighting_settings.h"
#include "platform/wl/menu.h"
#include "platform/wl/window.h"
#include "ui/states/undo_state.h"
#include "ui/states/undo_snapshot.h"

namespace {

// Indexed by key minus 263, so the order must follow the key numbers: 265 gives entry 2, "Sun
// position". A missing entry would still compile and leave a null pointer at the end, which cannot
// become a std::string.
constexpr std::array<const char*, undo_key::kPartCount> kPartLabels = {
    "Camera roll",   "Camera view",  "Sun position",  "Render settings",   "Light lister",
    "Viewer lights", "Scene states", "Camera cards",  "Material",          "Exposure mode",
    "Object visibility", "Transform", "Material lister", "Camera groups", "Camera environment"};

void refreshButton(const std::function<wl::WindowHandle()>& button, const char* text, bool enabled) {
    if (!button) return;
    const wl::WindowHandle window = button();
    if (!window) return;
    wl::setWindowText(window, text);
    wl::enableWindow(window, enabled);
}

// The item's text names the newest record of its list; the shortcut follows a tab, as the
// menu bar writes it.
void refreshMenuItem(wl::MenuHandle menu, int position, std::uint32_t command, const char* verb,
                     const char* shortcut, const std::vector<UndoRecord>& records) {
    std::string text = verb;
    // back() needs a non-empty list, hence the test. A newest label of "Exposure change" gives
    // "Undo Exposure change" before the shortcut; an empty list leaves the bare verb on a disabled
    // item.
    if (!records.empty()) text += " " + records.back().label;
    text += shortcut;
    wl::setMenuItemText(menu, command, text);
    wl::enableMenuItemByPosition(menu, position, !records.empty());
}

}  // namespace

std::string undoKeyLabel(int key) {
    if (key >= 0 && key <= undo_key::kLastWord) return std::string(lighting::wordLabel(key));
    if (key >= undo_key::kFirstPart && key <= undo_key::kLastPart)
        return kPartLabels[static_cast<std::size_t>(key - undo_key::kFirstPart)];
    return "Setting";
}

std::string undoRecordLabel(const std::vector<int>& keys, const std::string& bracketLabel) {
    if (!bracketLabel.empty()) return bracketLabel;
    // The camera view and the camera environment change along with other edits; they name a
    // record only through the rest of its keys.
    std::string candidate;
    bool found = false;
    // Keys {264, 265} give "Sun position change"; {263, 265} give "Edit" because two labels
    // differ; {264} alone finds no label and gives "Edit" too.
    for (int key : keys) {
        if (key == undo_key::kCameraView || key == undo_key::kCameraEnvironment) continue;
        std::string label = undoKeyLabel(key);
        if (!found) {
            candidate = std::move(label);
            found = true;
        } else if (label != candidate) {
            return "Edit";
        }
    }
    return found ? candidate + " change" : "Edit";
}

void refreshUndoButtons() {
    const UndoStudioHooks& hooks = undoStudioHooks();
    refreshButton(hooks.undoButton, "Undo", !undoRecords().empty());
    refreshButton(hooks.redoButton, "Redo", !redoRecords().empty());
}

void refreshEditMenuUndo(wl::MenuHandle menu) {
    const int count = wl::getMenuItemCount(menu);
    for (int position = 0; position < count; ++position) {
        wl::MenuItemInfo item;
        // Matching goes by command id, so a menu without these two items passes through unchanged.
        if (!wl::getMenuItemInfo(menu, position, item) || item.submenu) continue;
        if (item.id == kUndoCommand)
            refreshMenuItem(menu, position, kUndoCommand, "Undo", "\tCtrl+Z", undoRecords());
        else if (item.id == kRedoCommand)
            refreshMenuItem(menu, position, kRedoCommand, "Redo", "\tCtrl+Y", redoRecords());
    }
}
