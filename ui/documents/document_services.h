#pragma once
// The document side of the studio as the shell uses it: the File menu's document items
// and the recent files, the window title of a document, the clean baseline with its
// unsaved-changes test and the close prompt.

#include "app/records/studio_project.h"
#include "platform/wl/menu.h"
#include "ui/documents/settings_apply.h"
#include "platform/wl/window.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace documents {

// Where the document state comes from: the shell's capture, whether a scene is open, and
// what "Save" in the close prompt runs (it answers whether the state was saved).
struct DocumentHooks {
    StudioProject (*capture)() = nullptr;
    bool (*sceneOpen)() = nullptr;
    void (*save)() = nullptr;
    // Opening an export: the error box of a failed open or save, the status line (a message
    // that expires, and text written straight into the line), the main window (0 before the
    // shell exists), the project-switch request and the scene of the project shown now.
    void (*reportError)(wl::WindowHandle owner, const std::string& text, const std::string& caption,
                        const std::string& fileName, bool isSave) = nullptr;
    void (*statusMessage)(const std::string& text) = nullptr;
    void (*statusLineText)(const std::string& text) = nullptr;
    wl::WindowHandle (*mainWindow)() = nullptr;
    void (*requestProject)(StudioProject project) = nullptr;
    std::filesystem::path (*openScenePath)() = nullptr;
    // Opening documents: the shell's open of a path by its kind and its File > Open dialog,
    // a project applied to the open scene, what the open scene has by name, and whether the
    // project switch just taken was one the user asked for (the flag is cleared).
    void (*openPath)(const std::filesystem::path& path) = nullptr;
    void (*openDialog)() = nullptr;
    void (*applyProject)(const StudioProject& project) = nullptr;
    OpenSceneNames (*sceneNames)() = nullptr;
    bool (*takeUserOpenedProject)() = nullptr;
};
// The hooks as the shell set them (empty members before it did).
const DocumentHooks& documentHooks();
void setDocumentHooks(const DocumentHooks& hooks);

// Appends 111 "Open...\tCtrl+O", 3601, the "Recent files" popup, a separator, 3602-3604.
void buildFileMenu(wl::MenuHandle menu);
void refreshRecentMenu();
// The recentHalcyte1..8 values of viewer.ini, empty ones skipped.
std::vector<std::string> recentFiles();
// Puts the file first in the list (absolute, lexically normal; compared exactly, so two
// spellings are two files) and writes all eight keys.
void addRecentFile(const std::filesystem::path& file);

// "Halcyte — <name>" for a document path, or "Halcyte".
std::string documentWindowTitle(const std::filesystem::path& path);
bool isVrscenePath(const std::filesystem::path& path);

// The fingerprint of a project as a document: camera, thumbnails and job states left out.
std::uint64_t documentFingerprint(const StudioProject& project);
void markDocumentClean();
bool hasUnsavedChanges(bool log);
// Both close prompts (a render running, unsaved changes) are skipped for the rest of the
// process: HALCYTE_NO_CLOSE_PROMPT=1, or a script's quit that discards.
void skipClosePrompts();
bool closePromptsSkipped();
// True when the window may close (asks "Save changes before closing?" when needed).
bool confirmCloseDocument(wl::WindowHandle owner);

}  // namespace documents
