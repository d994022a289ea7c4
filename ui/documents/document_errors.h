#pragma once
// The open and save error boxes of the document commands, owned by the main window.

#include <string>

namespace documents {

void showOpenError(const std::string& caption, const std::string& text);
void showSaveError(const std::string& caption, const std::string& text);

}  // namespace documents
