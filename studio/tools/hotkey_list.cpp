/*
 * Turns one table of key rows into a modal list and into clipboard text. showHotkeyList builds the
 * form and runs it with hotkeyListProc, which fills the list when the dialog starts and then
 * answers its commands. Copy formats the table afresh instead of reading the list back, so the two
 * layouts are independent. The rows are display text and bind no keys.
 */
#include "studio/tools/hotkey_list.h"

#include "platform/wl/backend.h"
#include "platform/wl/dialog.h"
#include "studio/shell/shell_state.h"
#include "ui/themed_dialog/themed_form.h"

#include <algorithm>
#include <array>

namespace studio {
namespace {

constexpr std::uint16_t kListId = 100, kCopyId = 5501;

// Rows appear in this order, each under the nearest heading above it. The size must match the
// number of rows: one too many does not compile, while one too few leaves a row of null pointers
// that the loops below would read through.
constexpr std::array<HotkeyRow, 57> kRows{{
    {"", "CAMERA"},
    {"Ctrl+K", "Save the view as a camera"},
    {"Ctrl+Shift+K", "Update the active camera from the view"},
    {"Ctrl+Shift+R", "Record / stop recording the flight (Cameras track)"},
    {"PgUp / PgDn", "Previous / next camera"},
    {"F1-F9, F11, F12", "Switch to a saved camera"},
    {"Home, H", "Home camera"},
    {"T, then Ctrl+click", "Pick the depth of field focus point"},
    {"Ctrl+click", "Select a surface (Objects / Materials tab or a transform tool)"},
    {"", "SCENE STATES"},
    {"Ctrl+1 ... Ctrl+9", "Apply scene state 1 ... 9"},
    {"Ctrl+PgDn / Ctrl+PgUp", "Next / previous scene state"},
    {"", "NAVIGATION, 3ds Max preset"},
    {"Alt + middle drag", "Orbit around the point under the cursor"},
    {"Middle drag", "Pan (the point under the cursor follows it)"},
    {"Wheel, Ctrl+Alt+middle", "Zoom towards the cursor, fine dolly"},
    {"Alt + right drag", "Field of view"},
    {"Right button held, `", "Look around"},
    {"Left drag", "Orbit (a plain click selects nothing)"},
    {"Z", "Frame selection (or the main buildings)"},
    {"", "NAVIGATION, Halcyte classic preset"},
    {"Left drag", "Orbit (Alt: around the point under the cursor)"},
    {"Middle / Shift drag", "Pan (the point under the cursor follows it)"},
    {"Wheel", "Zoom towards the cursor"},
    {"Materials tab > Pick", "Click a surface to edit its material"},
    {"", "BOTH PRESETS"},
    {"W A S D or arrow keys", "Fly forward / back / left / right (Shift faster, Ctrl slower)"},
    {"Q / E", "Fly down / up"},
    {"C", "Walk mode on / off"},
    {"E / Q while walking", "Jump / crouch"},
    {"F", "Frame selection"},
    {"Shift+F", "Frame scene"},
    {"B", "Orbit preview"},
    {"J", "Show / hide the selection outline"},
    {"", "TRANSFORM"},
    {"G / R / Y / P", "Move / Rotate / Scale / Place tool"},
    {"X", "World / Local axes"},
    {"N", "Transform type-in"},
    {"Ctrl while dragging", "Fine (a tenth)"},
    {"Esc, right click", "Cancel the drag"},
    {"", "ANIMATION"},
    {"Space", "Play / stop"},
    {"Left / Right (timeline)", "Previous / next frame"},
    {"Home / End (timeline)", "First / last frame"},
    {"K (timeline)", "Set a key on the selected row"},
    {"Delete (timeline)", "Delete the selected keys"},
    {"", "GENERAL"},
    {"V", "Viewport denoiser on / off"},
    {"Ctrl+Z", "Undo the last edit (the Edit menu names it)"},
    {"Ctrl+Shift+Z, Ctrl+Y", "Redo"},
    {"Ctrl+O", "Open a scene or settings file"},
    {"Ctrl+S", "Save settings (File > Save settings)"},
    {"Ctrl+P", "Save a viewport snapshot"},
    {"Ctrl+R", "High-quality render setup (again: back)"},
    {"L", "Add a light"},
    {"Esc", "Cancel the render or leave the Render workspace"},
    {"Alt+letter, F10", "Open a menu"},
}};

// Returns 1 for what it has dealt with and 0 for everything else.
std::intptr_t hotkeyListProc(wl::WindowHandle d, std::uint32_t m, std::uintptr_t wp, std::intptr_t) {
    if (m == wl::WM_INITDIALOG) {
        wl::WindowHandle list = wl::getDlgItem(d, kListId);
        int stop = 110;
        // The count 1 goes with the single int whose address is passed; this stop lines up the
        // descriptions behind the tab in each key row.
        wl::sendMessage(list, wl::LB_SETTABSTOPS, 1, reinterpret_cast<std::intptr_t>(&stop));
        for (const HotkeyRow& row : kRows) {
            // Headings start at the left edge without a tab; key rows are indented by three
            // spaces. The string lives for one pass of the loop, so its pointer is good only
            // during the send.
            std::string entry = row.keys[0] ? std::string("   ") + row.keys + "\t" + row.text : std::string(row.text);
            wl::sendMessage(list, wl::LB_ADDSTRING, 0, reinterpret_cast<std::intptr_t>(entry.c_str()));
        }
        return 1;
    }
    if (m != wl::WM_COMMAND) return 0;
    // The low word is the control id. The notification code in the high word is not looked at, and
    // messages from the list itself fall through to the final 0.
    int id = static_cast<int>(wl::loWord(wp));
    if (id == kCopyId) {
        // The dialog stays open after copying.
        wl::setClipboardText(hotkeyListText());
        return 1;
    }
    // Close sends IDOK; IDCANCEL has no button in this form but ends the dialog the same way.
    if (id == static_cast<int>(wl::IDOK) || id == static_cast<int>(wl::IDCANCEL)) {
        wl::endDialog(d, id);
        return 1;
    }
    return 0;
}

}  // namespace

// The span points at constant static data, so callers may keep it.
std::span<const HotkeyRow> hotkeyTable() { return kRows; }
int hotkeyListCommandId() { return kHotkeyListCommand; }

std::string hotkeyListText() {
    std::string out;
    for (const HotkeyRow& row : kRows) {
        if (!row.keys[0]) {
            if (!out.empty()) out += "\r\n";
            out += std::string(row.text) + "\r\n";
            continue;
        }
        std::string keys = row.keys;
        // At least two spaces always follow the key: "Ctrl+K" is padded from 6 to 26 characters,
        // while a key of 30 would become 32 and push its description to the right instead of being
        // cut.
        keys.resize(std::max<std::size_t>(keys.size() + 2, 26), ' ');
        out += "  " + keys + row.text + "\r\n";
    }
    return out;
}

void showHotkeyList() {
    ThemedForm form("Halcyte \xE2\x80\x94 Hotkey list", 560);
    // These ids are the ones hotkeyListProc tests, so they have to change together.
    form.addList(kListId, 22, 0x4080).addButton(kCopyId, "Copy", false, true).addButton(static_cast<std::uint16_t>(wl::IDOK), "Close", true);
    form.runModal(shellState().main, hotkeyListProc, 0);
}

}  // namespace studio
