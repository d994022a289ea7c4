/*
 * Fills one dialog record, runs the themed open or save dialog on it and turns the answer into an
 * absolute path.
 */
#include "ui/documents/document_file_dialog.h"

#include "storage/viewer_settings.h"
#include "ui/documents/document_hooks.h"
#include "ui/documents/document_texts.h"
#include "ui/themed_dialog/themed_file_dialog.h"

namespace documents {
namespace fs = std::filesystem;
namespace {

// Upper bound for the proposed save path; a longer one is cut to 32767 bytes.
constexpr std::size_t kFileNameBuffer = 32768;

wl::WindowHandle mainWindow() {
    const DocumentHooks& hooks = documentHooks();
    return hooks.mainWindow ? hooks.mainWindow() : 0;
}

}  // namespace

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
        // Saving proposes a full path with a file name, while opening gives just the folder to
        // start in.
        record.file = (folder / defaultName).string();
        if (record.file.size() >= kFileNameBuffer) record.file.resize(kFileNameBuffer - 1);
    } else {
        record.initialDir = folder.string();
    }
    const bool chosen = save ? themedGetSaveFileName(record) : themedGetOpenFileName(record);
    if (!chosen || record.file.empty()) return std::nullopt;
    // Made absolute before the folder is taken from it, so the remembered folder does not depend
    // on the working directory. A cancelled dialog has already returned and leaves that setting
    // alone.
    const fs::path path = fs::absolute(record.file);
    storage::writeViewerSetting("halcyteFolder", path.parent_path().string());
    return path;
}

}  // namespace documents
