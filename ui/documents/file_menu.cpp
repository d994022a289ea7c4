#include "ui/documents/file_menu.h"

#include "app/process/log_stream.h"
#include "ui/documents/control_save.h"
#include "ui/documents/current_document.h"
#include "ui/documents/document_open.h"
#include "ui/documents/document_errors.h"
#include "ui/documents/document_services.h"
#include "ui/documents/document_texts.h"
#include "ui/documents/publish_player.h"
#include "ui/documents/save_scene.h"
#include "ui/documents/save_settings.h"

#include <system_error>

namespace documents {
namespace fs = std::filesystem;
namespace {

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
    } else if (id == 2960) {
        pui::showPublishForPlayerDialog();
    } else if (id >= 3610 && id <= 3617) {
        openRecent(id - 3610);
    } else {
        return false;
    }
    return true;
}

}  // namespace documents
