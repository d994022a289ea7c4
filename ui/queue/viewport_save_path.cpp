/*
 * Fills one save-dialog record, runs the dialog on it and returns the record's file field, which
 * goes in as the suggested name and comes back as the choice.
 */
#include "ui/queue/viewport_save_path.h"

#include "app/process/log_stream.h"
#include "platform/wl/file_dialog.h"
#include "ui/themed_dialog/themed_file_dialog.h"

namespace render_queue {

std::optional<std::filesystem::path> chooseViewportSavePath(wl::WindowHandle owner) {
    wl::OpenFileName record;
    record.owner = owner;
    record.title = "Save current viewport";
    record.file = "Halcyte render.png";
    record.filters = {{"PNG image (*.png)", "*.png"}};
    record.defaultExtension = "png";
    record.flags = wl::OFN_PATHMUSTEXIST | wl::OFN_OVERWRITEPROMPT;
    log_stream::writeLine("FILE DIALOG OPEN " + record.title);
    // An accepted dialog with an empty file name counts as cancelled, so an empty path is never
    // returned.
    const bool chosen = themedGetSaveFileName(record) && !record.file.empty();
    log_stream::Line("FILE DIALOG CLOSED").field("chosen", chosen ? 1 : 0).write();
    if (!chosen) return std::nullopt;
    return std::filesystem::path(record.file);
}

}  // namespace render_queue
