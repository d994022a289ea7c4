#pragma once
// The open and save dialogs for documents.

#include <filesystem>
#include <optional>
#include <string>

namespace documents {

// The open or save dialog for documents, starting in documentFolder(); the chosen path made
// absolute (its folder remembered as "halcyteFolder"), or nothing when cancelled.
std::optional<std::filesystem::path> chooseDocumentFile(bool save, const std::string& title, const std::string& defaultName,
                                                        bool allowAllKinds);

}  // namespace documents
