#include "ui/documents/current_document.h"

#include "app/process/log_stream.h"
#include "platform/wl/window.h"
#include "storage/host_settings.h"
#include "ui/documents/document_services.h"
#include "ui/documents/settings_apply.h"

#include <cstdlib>
#include <string_view>
#include <sys/stat.h>

namespace documents {
namespace fs = std::filesystem;
namespace {

CurrentDocument g_current;
bool g_settingsOpenedWithScene = false;
std::string g_lastHostKey;

bool takeSettingsOpenedWithScene() {
    const bool was = g_settingsOpenedWithScene;
    g_settingsOpenedWithScene = false;
    return was;
}

bool takeUserOpenedProject() {
    const DocumentHooks& hooks = documentHooks();
    return hooks.takeUserOpenedProject && hooks.takeUserOpenedProject();
}

}  // namespace

const CurrentDocument& currentDocument() { return g_current; }
void setCurrentDocumentRecord(const CurrentDocument& record) { g_current = record; }
void clearCurrentDocument() { g_current = CurrentDocument{}; }

void setCurrentDocument(const fs::path& file, storage::DocumentKind kind, const fs::path& scenePath) {
    g_current = CurrentDocument{fs::absolute(file).lexically_normal(), kind, scenePath};
    addRecentFile(g_current.path);
    updateWindowTitle();
}

void updateWindowTitle() {
    const DocumentHooks& hooks = documentHooks();
    const wl::WindowHandle main = hooks.mainWindow ? hooks.mainWindow() : 0;
    if (main && !g_current.path.empty()) wl::setWindowText(main, documentWindowTitle(g_current.path));
}

bool settingsOpenSceneEnabled() {
    const char* value = std::getenv("HALCYTE_SETTINGS_OPEN_SCENE");
    return !(value && value[0] == '0' && std::string_view(value).size() <= 3);
}

void noteSettingsOpenedWithScene() { g_settingsOpenedWithScene = true; }

bool sameFile(const fs::path& a, const fs::path& b) {
    struct stat x {}, y {};
    if (a.empty() || b.empty() || ::stat(a.c_str(), &x) != 0 || ::stat(b.c_str(), &y) != 0) return false;
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

void resetSessionDocumentState() {
    g_current = CurrentDocument{};
    g_settingsOpenedWithScene = false;
    g_lastHostKey.clear();
}

void autoApplySessionSettings(const StudioProject& project, bool live) {
    const fs::path& scene = project.scenePath;
    const bool openedWithScene = takeSettingsOpenedWithScene();
    const bool settingsForThisScene = openedWithScene && g_current.kind == storage::DocumentKind::Settings &&
                                      sameFile(g_current.scenePath, scene);
    if (!g_current.path.empty()) {
        if (g_current.kind == storage::DocumentKind::Scene) {
            if (sameFile(g_current.scenePath, scene)) {
                addRecentFile(g_current.path);
                updateWindowTitle();
            } else {
                clearCurrentDocument();
            }
        } else if (g_current.kind == storage::DocumentKind::Settings) {
            if (settingsForThisScene) addRecentFile(g_current.path);
            updateWindowTitle();
        }
    }
    const storage::HostBindings bindings = storage::readHostBindings(scene.parent_path());
    const std::string key = storage::documentKey(bindings);
    const bool newHostFile = !key.empty() && key != g_lastHostKey;
    if (!key.empty()) g_lastHostKey = key;
    const bool userOpened = takeUserOpenedProject() || settingsForThisScene ||
                            (g_current.kind == storage::DocumentKind::Scene && sameFile(g_current.scenePath, scene));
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
