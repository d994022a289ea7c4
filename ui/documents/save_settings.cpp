/*
 * Writes the current settings as a document, either straight over the open settings document or to
 * a file the user chooses. saveSettings settles the target first, with mayReplace guarding a
 * chosen file that holds a whole scene, and only then captures and writes. Success goes to the
 * status line, an exception to the log and an error box.
 */
#include "ui/documents/save_settings.h"

#include "app/process/log_stream.h"
#include "storage/document_files.h"
#include "storage/safe_replace.h"
#include "ui/documents/control_save.h"
#include "ui/documents/current_document.h"
#include "ui/documents/document_errors.h"
#include "ui/documents/document_hooks.h"
#include "ui/documents/document_texts.h"
#include "ui/documents/document_file_dialog.h"
#include "ui/documents/scene_extraction.h"
#include "ui/themed_dialog/themed_message_box.h"

#include <optional>
#include <sstream>
#include <system_error>

namespace documents {
namespace fs = std::filesystem;
namespace {

// A chosen target that holds a whole scene is replaced only when the user agrees; the scene
// is kept as its backup. A file that cannot be inspected is replaced without asking.
bool mayReplace(const fs::path& target) {
    std::error_code error;
    // A path whose state cannot be read also gives false here and passes without a question.
    if (!fs::exists(target, error)) return true;
    try {
        if (storage::inspectDocumentFile(target).kind != storage::DocumentKind::Scene) return true;
    } catch (const std::exception&) {
        return true;
    }
    const DocumentHooks& hooks = documentHooks();
    const std::string text = target.filename().string() +
                             " contains a full scene (3D content). Replace it with a settings-only file?\n\n"
                             "The current file is kept as " +
                             storage::uniqueBackupPath(target).filename().string() + ".";
    // Only Yes permits the replacement; closing the box in another way counts as a refusal.
    return themedMessageBox(hooks.mainWindow ? hooks.mainWindow() : 0, text.c_str(), "Save settings",
                            wl::MB_ICONWARNING | wl::MB_YESNO) == static_cast<int>(wl::IDYES);
}

}  // namespace

void saveSettings(bool saveAs) {
    const DocumentHooks& hooks = documentHooks();
    if (!hooks.capture || !hooks.sceneOpen || !hooks.sceneOpen()) return;
    fs::path target;
    // A document of another kind leaves the target empty, so with a scene file open even a plain
    // save asks for a name and does not write over the scene.
    if (!saveAs && currentDocument().kind == storage::DocumentKind::Settings) target = currentDocument().path;
    if (target.empty()) {
        std::optional<fs::path> chosen = chooseDocumentFile(true, "Save settings", defaultDocumentStem() + ".halcyte", false);
        // A refused replacement ends the command; the file dialog is not offered again.
        if (!chosen || !mayReplace(*chosen)) return;
        target = *chosen;
    }
    try {
        // The capture runs inside the try block, so its exceptions reach the same error box as
        // those of the write.
        const SettingsWrite written = writeSettingsDocument(target, hooks.capture());
        std::ostringstream ms;
        // The stream drops trailing zeros: 0.0125 seconds is logged as 12.5.
        ms << written.saved.seconds * 1000.0;
        log_stream::Line("HALCYTE SAVE SETTINGS ok").text("file", written.saved.path.string())
            .field("bytes", written.saved.bytes).field("ms", ms.str())
            .text("host_key", storage::documentKey(written.bindings)).write();
        std::string status = "Settings saved: " + written.saved.path.filename().string();
        // Warnings do not undo the save. Each one is added to the success text after two spaces
        // and also gets its own log line.
        for (const std::string& warning : written.warnings) {
            status += "  " + warning;
            log_stream::writeLine("HALCYTE SAVE SETTINGS warning: " + log_stream::escapeValue(warning));
        }
        if (hooks.statusMessage) hooks.statusMessage(status);
    } catch (const std::exception& e) {
        log_stream::writeLine("HALCYTE SAVE SETTINGS failed: " + log_stream::escapeValue(e.what()));
        showSaveError("Save settings", "The settings were not saved:\n\n" + packageErrorText(e));
    }
}

}  // namespace documents
