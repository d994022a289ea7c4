#include "ui/documents/session_settings.h"

#include "app/process/log_stream.h"
#include "storage/host_settings.h"
#include "ui/documents/current_document.h"
#include "ui/documents/document_hooks.h"
#include "ui/documents/document_services.h"
#include "ui/documents/settings_apply.h"

namespace documents {
namespace fs = std::filesystem;
namespace {

// The last host document key seen; never cleared, so returning to a document without another
// in between applies nothing.
std::string g_lastHostKey;

bool takeUserOpenedProject() {
    const DocumentHooks& hooks = documentHooks();
    return hooks.takeUserOpenedProject && hooks.takeUserOpenedProject();
}

}  // namespace

void autoApplySessionSettings(const StudioProject& project, bool live) {
    const fs::path& scene = project.scenePath;
    const bool openedWithScene = takeSettingsOpenedWithScene();
    const bool settingsForThisScene = openedWithScene && currentDocument().kind == storage::DocumentKind::Settings &&
                                      sameFile(currentDocument().scenePath, scene);
    const bool userSwitched = takeUserOpenedProject();
    if (!currentDocument().path.empty()) {
        const bool ofThisScene = sameFile(currentDocument().scenePath, scene);
        if (currentDocument().kind == storage::DocumentKind::Scene) {
            if (ofThisScene) {
                addRecentFile(currentDocument().path);
                updateWindowTitle();
            } else {
                clearCurrentDocument();
            }
        } else if (currentDocument().kind == storage::DocumentKind::Settings) {
            // Another scene the user opened leaves the settings of the last one behind: kept,
            // they would name the window and take the next Save settings without a question.
            if (userSwitched && !ofThisScene) {
                clearCurrentDocument();
            } else {
                if (settingsForThisScene) addRecentFile(currentDocument().path);
                updateWindowTitle();
            }
        }
    }
    const storage::HostBindings bindings = storage::readHostBindings(scene.parent_path());
    const std::string key = storage::documentKey(bindings);
    const bool newHostFile = !key.empty() && key != g_lastHostKey;
    if (!key.empty()) g_lastHostKey = key;
    const bool userOpened = userSwitched || settingsForThisScene ||
                            (currentDocument().kind == storage::DocumentKind::Scene && sameFile(currentDocument().scenePath, scene));
    log_stream::Line("HALCYTE SESSION")
        .field("live", live ? 1 : 0)
        .text("host_key", key)
        .field("new_host_file", newHostFile ? 1 : 0)
        .field("user_opened", userOpened ? 1 : 0)
        .write();
    if (!live || !newHostFile || userOpened) return;
    const storage::HostSettingsMatch saved = storage::findHostSettingsFile(bindings);
    if (!saved.found) {
        log_stream::writeLine("HALCYTE AUTOAPPLY none");
        return;
    }
    log_stream::Line("HALCYTE AUTOAPPLY").text("file", saved.file).text("saved", saved.savedUtc).write();
    applySettingsToOpenScene(saved.file, ApplyMode::Auto);
}

}  // namespace documents
