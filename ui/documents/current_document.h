#pragma once
// The studio's current document: the .halcyte file last opened, saved or applied for the open
// scene, and the one-shot flag of a settings document opened together with its scene.

#include "app/records/studio_project.h"
#include "storage/document_files.h"

#include <filesystem>

namespace documents {

struct CurrentDocument {
    std::filesystem::path path;  // absolute, lexically normal; empty: none
    storage::DocumentKind kind = storage::DocumentKind::Unknown;
    std::filesystem::path scenePath;
};
const CurrentDocument& currentDocument();
// Sets the record directly (no recent entry, no title).
void setCurrentDocumentRecord(const CurrentDocument& record);
void clearCurrentDocument();
// Stores the three values (the path made absolute and lexically normal; a failure throws),
// puts the path first in the recent files and updates the window title.
void setCurrentDocument(const std::filesystem::path& file, storage::DocumentKind kind,
                        const std::filesystem::path& scenePath);
// The window title from the current document, when there is a window and a document.
void updateWindowTitle();
// False only for HALCYTE_SETTINGS_OPEN_SCENE of at most three characters beginning with "0".
bool settingsOpenSceneEnabled();
// Set when a settings document was opened together with its scene; taken (and cleared) by the
// scene's session.
void noteSettingsOpenedWithScene();
bool takeSettingsOpenedWithScene();
// Equal device and inode; false when either cannot be read.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace documents
