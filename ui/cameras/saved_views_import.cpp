#include "ui/cameras/saved_views_import.h"

#include <stdexcept>
#include <string>

#include "app/process/log_stream.h"
#include "ui/cameras/camera_options_host.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/cameras/saved_views.h"
#include "ui/themed_dialog/themed_file_dialog.h"
#include "ui/themed_dialog/themed_message_box.h"

namespace cameras {

void importClientViews() {
    const CameraOptionsHost& h = cameraOptionsHost();
    wl::OpenFileName record;
    record.owner = h.shellWindow ? h.shellWindow() : 0;
    record.title = "Import client views";
    record.filters = {{"Halcyte saved views (*.hviews)", "*.hviews"}, {"All files", "*.*"}};
    record.flags = wl::OFN_FILEMUSTEXIST | wl::OFN_PATHMUSTEXIST;
    if (!themedGetOpenFileName(record) || record.file.empty()) return;
    importClientViewsFile(record.file);
}

void importClientViewsFile(const std::filesystem::path& path) {
    const CameraOptionsHost& h = cameraOptionsHost();
    const SavedCamerasBinding& b = savedCamerasBinding();
    if (!b.cameras || !b.groups) return;
    SavedViews views;
    try {
        views = loadSavedViewsFile(path);
    } catch (const std::exception& e) {
        log_stream::Line("IMPORT VIEWS failed:").raw(" " + log_stream::escapeValue(e.what())).write();
        themedMessageBox(h.shellWindow ? h.shellWindow() : 0, e.what(), "Import client views", wl::MB_ICONERROR | wl::MB_OK);
        return;
    }
    const std::size_t added = appendClientViews(*b.cameras, *b.groups, views.views);
    if (b.camerasChanged) b.camerasChanged();
    if (added > 0)
        if (CameraLister* lister = cameraLister()) lister->selectCamera(b.cameras->size() - 1);
    log_stream::Line("IMPORT VIEWS")
        .text("file", path.string())
        .field("added", static_cast<unsigned long long>(added))
        .field("cameras", static_cast<unsigned long long>(b.cameras->size()))
        .write();
    if (h.setStatus)
        h.setStatus("Added " + std::to_string(added) + " client views to the cameras (group \u201CClient views\u201D).");
}

}  // namespace cameras
