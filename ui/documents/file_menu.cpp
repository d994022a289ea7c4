#include "ui/documents/file_menu.h"

#include "app/process/log_stream.h"
#include "storage/viewer_settings.h"
#include "ui/documents/control_save.h"
#include "ui/documents/current_document.h"
#include "ui/documents/document_open.h"
#include "ui/documents/document_errors.h"
#include "ui/documents/document_services.h"
#include "ui/documents/document_texts.h"
#include "ui/documents/save_scene.h"
#include "ui/documents/save_settings.h"
#include "ui/themed_dialog/themed_file_dialog.h"

#include <system_error>

namespace documents {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kFileNameBuffer = 32768;

wl::WindowHandle mainWindow() {
    const DocumentHooks& hooks = documentHooks();
    return hooks.mainWindow ? hooks.mainWindow() : 0;
}

void openRecent(std::size_t index) {
    const std::vector<std::string> files = recentFiles();
    if (index >= files.size()) return;
    std::error_code error;
    (void)fs::status(files[index], error);
    if (error || !fs::exists(files[index], error)) {
        showOpenError("Recent files", "The file no longer exists:\n" + files[index]);
        return;
    }
    if (documentHooks().openPath) documentHooks().openPath(files[index]);
}

}  // namespace

bool handleFileMenuCommand(unsigned id) {
    if (id == 3600) {
        if (documentHooks().openDialog) documentHooks().openDialog();
    } else if (id == 3601) {
        if (std::optional<fs::path> chosen = chooseDocumentFile(false, "Open scene config only", "", true))
            applySettingsFile(*chosen, true);
    } else if (id == 3602 || id == 3603) {
        saveSettings(id == 3603);
    } else if (id == 3604) {
        pui::saveScene();
    } else if (id >= 3610 && id <= 3617) {
        openRecent(id - 3610);
    } else {
        return false;
    }
    return true;
}

std::optional<fs::path> chooseDocumentFile(bool save, const std::string& title, const std::string& defaultName,
                                           bool allowAllKinds) {
    wl::OpenFileName record;
    record.owner = mainWindow();
    if (allowAllKinds)
        record.filters.push_back({"Halcyte file or project (*.halcyte;*.pstudio;*.k4pkg)", "*.halcyte;*.pstudio;*.k4pkg"});
    record.filters.push_back({"Halcyte file (*.halcyte)", "*.halcyte"});
    record.defaultExtension = "halcyte";
    record.title = title;
    const fs::path folder = documentFolder();
    if (save) {
        record.file = (folder / defaultName).string();
        if (record.file.size() >= kFileNameBuffer) record.file.resize(kFileNameBuffer - 1);
    } else {
        record.initialDir = folder.string();
    }
    const bool chosen = save ? themedGetSaveFileName(record) : themedGetOpenFileName(record);
    if (!chosen || record.file.empty()) return std::nullopt;
    const fs::path path = fs::absolute(record.file);
    storage::writeViewerSetting("halcyteFolder", path.parent_path().string());
    return path;
}

}  // namespace documents
