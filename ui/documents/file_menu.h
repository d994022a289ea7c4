#pragma once
// The File menu's document commands (3600-3604, the recent files 3610-3617) and the document
// file dialogs.

#include "ui/documents/document_file_dialog.h"

#include <filesystem>
#include <optional>
#include <string>

namespace documents {

// True when the id is one of the File menu's document commands.
bool handleFileMenuCommand(unsigned id);

}  // namespace documents
