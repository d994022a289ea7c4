/*
 * Collects the scene's figures once and shows them in a modal dialog whose height follows the
 * number of rows. showSceneStatistics asks the provider, turns the figures into rows, logs them
 * and builds the template; the dialog procedure then fills in the texts and serves Copy and Close.
 * Both sides share the static row list, which must be filled before the dialog runs and stays
 * after it closes.
 */
#include "ui/objects/scene_statistics_dialog.h"

#include <exception>

#include "app/process/log_stream.h"
#include "platform/wl/backend.h"
#include "platform/wl/dialog.h"
#include "ui/objects/objects_host.h"
#include "ui/themed_dialog/dialog_template_builder.h"
#include "ui/themed_dialog/themed_dialog_runtime.h"

namespace {

constexpr std::uint16_t kStaticAtom = 0x82, kButtonAtom = 0x80;
constexpr int kCopy = 301;

std::vector<StatisticsRow>& rowsSlot() {
    static std::vector<StatisticsRow> rows;
    return rows;
}

std::intptr_t statisticsDialogProc(wl::WindowHandle dialog, std::uint32_t message, std::uintptr_t wParam,
                                   std::intptr_t) {
    if (message == wl::WM_INITDIALOG) {
        const std::vector<StatisticsRow>& rows = rowsSlot();
        // Row i uses the ids 1000 + 2i and 1001 + 2i, so row 3 has 1006 and 1007. The template in
        // showSceneStatistics must keep to the same scheme.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            wl::setDlgItemText(dialog, static_cast<int>(1000 + 2 * i), rows[i].label);
            wl::setDlgItemText(dialog, static_cast<int>(1001 + 2 * i), rows[i].value);
        }
        return 1;
    }
    if (message == wl::WM_COMMAND) {
        const int id = static_cast<int>(wParam & 0xFFFF);
        if (id == kCopy) {
            wl::setClipboardText(statisticsClipboardText(rowsSlot()));
            return 1;
        }
        // 1 is the Close button and 2 is the standard cancel id, which Esc sends. Copy has
        // returned earlier and leaves the dialog open.
        if (id == 1 || id == 2) {
            wl::endDialog(dialog, 1);
            return 1;
        }
    }
    return 0;
}

}  // namespace

const std::vector<StatisticsRow>& statisticsRows() { return rowsSlot(); }

void showSceneStatistics(wl::WindowHandle owner) {
    if (!hasSceneStatisticsProvider()) {
        objects_tab::setStatus("Scene statistics are available once the scene is loaded.");
        return;
    }
    std::optional<SceneStatistics> figures;
    // The flag brackets only the collection, so it has to be cleared on the error path as well as
    // below, before the dialog opens.
    setSceneStatisticsOpen(true);
    try {
        figures = collectSceneStatistics();
    } catch (const std::exception& error) {
        setSceneStatisticsOpen(false);
        objects_tab::setStatus(std::string("Scene statistics unavailable: ") + error.what());
        return;
    }
    setSceneStatisticsOpen(false);
    if (!figures) {
        objects_tab::setStatus("Scene statistics are available once the scene is loaded.");
        return;
    }
    rowsSlot() = buildStatisticsRows(*figures);
    const std::vector<StatisticsRow>& rows = rowsSlot();
    for (const StatisticsRow& row : rows)
        log_stream::writeLine("SCENE STATS " + log_stream::escapeValue(row.label) + " = " +
                              log_stream::escapeValue(row.value));
    // With 20 rows the last row spans 236 to 246, the buttons 258 to 272, and the dialog is 278
    // high.
    const int n = static_cast<int>(rows.size());
    DialogTemplateBuilder dialog("Scene statistics", 300, static_cast<std::int16_t>(12 * n + 38));
    const std::uint32_t label = wl::WS_CHILD | wl::WS_VISIBLE | wl::SS_NOPREFIX;
    for (int i = 0; i < n; ++i) {
        const auto y = static_cast<std::int16_t>(8 + 12 * i);
        dialog.addItem(kStaticAtom, label, 8, y, 140, 10, static_cast<std::uint16_t>(1000 + 2 * i), "");
        dialog.addItem(kStaticAtom, label | wl::SS_ENDELLIPSIS, 150, y, 142, 10, static_cast<std::uint16_t>(1001 + 2 * i),
                       "");
    }
    const auto buttons = static_cast<std::int16_t>(12 * n + 18);
    dialog.addItem(kButtonAtom, wl::WS_CHILD | wl::WS_VISIBLE | wl::WS_TABSTOP, 184, buttons, 50, 14, kCopy, "Copy");
    dialog.addItem(kButtonAtom, wl::WS_CHILD | wl::WS_VISIBLE | wl::WS_TABSTOP | wl::BS_DEFPUSHBUTTON, 242, buttons, 50,
                   14, 1, "Close");
    runThemedDialogTemplate(0, dialog.data(), owner, statisticsDialogProc, 0);
}
