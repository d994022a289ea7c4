/*
 * Keeps one process-wide record of the current document and a one-shot flag beside it. Setting a
 * document stores the record first, because the recent entry and the window title are both made
 * from it.
 */
#include "ui/documents/current_document.h"

#include "platform/wl/window.h"
#include "ui/documents/document_services.h"

#include <cstdlib>
#include <string_view>
#include <sys/stat.h>

namespace documents {
namespace fs = std::filesystem;
namespace {

CurrentDocument g_current;
bool g_settingsOpenedWithScene = false;

}  // namespace

// Reading clears the flag, so however often it was noted, one caller gets true and the next gets
// false.
bool takeSettingsOpenedWithScene() {
    const bool was = g_settingsOpenedWithScene;
    g_settingsOpenedWithScene = false;
    return was;
}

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
    // Without a document the window keeps the title it has.
    if (main && !g_current.path.empty()) wl::setWindowText(main, documentWindowTitle(g_current.path));
}

bool settingsOpenSceneEnabled() {
    const char* value = std::getenv("HALCYTE_SETTINGS_OPEN_SCENE");
    // Unset or empty leaves it on; 0 and 00 switch it off, while 0000 is too long and leaves it
    // on.
    return !(value && value[0] == '0' && std::string_view(value).size() <= 3);
}

void noteSettingsOpenedWithScene() { g_settingsOpenedWithScene = true; }

bool sameFile(const fs::path& a, const fs::path& b) {
    struct stat x {}, y {};
    if (a.empty() || b.empty() || ::stat(a.c_str(), &x) != 0 || ::stat(b.c_str(), &y) != 0) return false;
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}


}  // namespace documents
