/*
 * Passes open and save failures to the shell's reportError hook with the main window as owner;
 * until that hook is set, they are dropped silently.
 */
#include "ui/documents/document_errors.h"

#include "ui/documents/document_hooks.h"

namespace documents {
namespace {

wl::WindowHandle mainWindow() {
    const DocumentHooks& hooks = documentHooks();
    return hooks.mainWindow ? hooks.mainWindow() : 0;
}

}  // namespace

void showOpenError(const std::string& caption, const std::string& text) {
    if (documentHooks().reportError) documentHooks().reportError(mainWindow(), text, caption, "", false);
}

void showSaveError(const std::string& caption, const std::string& text) {
    // The last argument tells a save failure (true) from an open failure (false).
    if (documentHooks().reportError) documentHooks().reportError(mainWindow(), text, caption, "", true);
}

}  // namespace documents
