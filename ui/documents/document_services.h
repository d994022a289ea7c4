#pragma once
// The document side of the studio as the shell uses it: the File menu's document items
// and the recent files, the window title of a document, the clean baseline with its
// unsaved-changes test and the close prompt.

#include "app/records/studio_project.h"
#include "platform/wl/menu.h"
#include "ui/documents/document_hooks.h"
#include "platform/wl/window.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace documents {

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
