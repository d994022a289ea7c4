#pragma once
// The File menu's document commands (3600-3604, the recent files 3610-3617) and the document
// file dialogs.

#include <filesystem>
#include <optional>
#include <string>

namespace documents {

// True when the id is one of the File menu's document commands.
bool handleFileMenuCommand(unsigned id);
// The open or save dialog for documents, starting in documentFolder(); the chosen path made
// absolute (its folder remembered as "halcyteFolder"), or nothing when cancelled.
std::optional<std::filesystem::path> chooseDocumentFile(bool save, const std::string& title, const std::string& defaultName,
                                                        bool allowAllKinds);

}  // namespace documents
