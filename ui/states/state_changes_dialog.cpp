/*
 * Builds a list dialog from an in-memory template and fills it with the current differences from
 * the original scene. A row's position in the list box is its only link to its line: a reset
 * collects the selected positions, passes them on and refills the list at once, so that rows and
 * live values agree again.
 */
#include "ui/states/state_changes_dialog.h"

#include <vector>

#include "app/process/log_stream.h"
#include "platform/wl/dialog.h"
#include "ui/states/scene_state_store.h"
#include "ui/states/state_changes.h"
#include "ui/themed_dialog/dialog_template_builder.h"
#include "ui/themed_dialog/themed_dialog_runtime.h"

namespace {

constexpr std::uint16_t kStaticAtom = 0x82, kButtonAtom = 0x80, kListAtom = 0x83;
constexpr int kSummary = 304, kList = 301, kResetSelected = 302, kResetAll = 303;

void fill(wl::WindowHandle dialog) {
    const wl::WindowHandle list = wl::getDlgItem(dialog, kList);
    const std::vector<StateChangeLine> lines = listStateChanges();
    // The old rows go first because this also runs after a reset. Rows are then appended in order,
    // so row i is line i.
    wl::sendMessage(list, wl::LB_RESETCONTENT, 0, 0);
    for (const StateChangeLine& l : lines)
        wl::sendMessage(list, wl::LB_ADDSTRING, 0, reinterpret_cast<std::intptr_t>(l.text.c_str()));
    wl::setDlgItemText(dialog, kSummary,
                       lines.empty() ? std::string("No changes from ORIGINAL SCENE.")
                                     : std::to_string(lines.size()) +
                                           " change(s) from ORIGINAL SCENE. Reset applies to the selected lines only.");
    log_stream::writeLine("STATE CHANGES lines=" + std::to_string(lines.size()));
    for (const StateChangeLine& l : lines) log_stream::writeLine("STATE CHANGES LINE text=" + log_stream::escapeValue(l.text));
}

void reset(wl::WindowHandle dialog, bool all) {
    const wl::WindowHandle list = wl::getDlgItem(dialog, kList);
    std::vector<int> chosen;
    const auto count = static_cast<int>(wl::sendMessage(list, wl::LB_GETCOUNT, 0, 0));
    // LB_GETSEL answers -1 on an error, so only values above zero count as selected.
    for (int i = 0; i < count; ++i)
        if (wl::sendMessage(list, wl::LB_GETSEL, static_cast<std::uintptr_t>(i), 0) > 0) chosen.push_back(i);
    resetStateChanges(chosen, all);
    // Refilling also drops the selection, so pressing "Reset selected" again without a new choice
    // puts nothing back.
    fill(dialog);
}

std::intptr_t changesDialogProc(wl::WindowHandle dialog, std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
    if (message == wl::WM_INITDIALOG) {
        // A single entry sets the spacing of the tab stops in dialog units. It is in place before
        // the first fill.
        const std::uint32_t stop = 110;
        wl::sendMessage(wl::getDlgItem(dialog, kList), wl::LB_SETTABSTOPS, 1, reinterpret_cast<std::intptr_t>(&stop));
        fill(dialog);
        return 1;
    }
    if (message != wl::WM_COMMAND) return 0;
    // The low word is the control id. Notifications from the list arrive here as well and fall
    // through to the default.
    switch (static_cast<int>(wParam & 0xFFFF)) {
        // 1 is the Close button, which Enter also presses as the default; 2 is the standard cancel
        // id that Escape sends, though no button here carries it.
        case 1:
        case 2: wl::endDialog(dialog, 1); return 1;
        case kResetSelected: reset(dialog, false); return 1;
        case kResetAll: reset(dialog, true); return 1;
        default: return 0;
    }
}

}  // namespace

void showStateChangesDialog(wl::WindowHandle owner) {
    DialogTemplateBuilder d("Scene state changes", 300, 190);
    const std::uint32_t child = wl::WS_CHILD | wl::WS_VISIBLE;
    d.addItem(kStaticAtom, child, 8, 6, 284, 10, kSummary, "");
    // There is no sort style, since sorted rows would no longer match line positions.
    // LBS_USETABSTOPS makes the tab between label and values line up as columns.
    d.addItem(kListAtom,
              child | wl::WS_BORDER | wl::WS_VSCROLL | wl::WS_TABSTOP | wl::LBS_EXTENDEDSEL | wl::LBS_USETABSTOPS | wl::LBS_NOTIFY,
              8, 20, 284, 140, kList, "");
    d.addItem(kButtonAtom, child | wl::WS_TABSTOP, 8, 170, 80, 14, kResetSelected, "Reset selected");
    d.addItem(kButtonAtom, child | wl::WS_TABSTOP, 94, 170, 60, 14, kResetAll, "Reset all");
    d.addItem(kButtonAtom, child | wl::WS_TABSTOP | wl::BS_DEFPUSHBUTTON, 242, 170, 50, 14, 1, "Close");
    runThemedDialogTemplate(0, d.data(), owner, changesDialogProc, 0);
    // Runs once the modal dialog has closed, whether or not anything was reset.
    if (sceneStateHooks().refreshStatesTab) sceneStateHooks().refreshStatesTab();
}
