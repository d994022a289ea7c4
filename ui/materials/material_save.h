#pragma once
// The editor's "Save as Halcyte Material..." command: the selected scene material's override
// written as a material edit file.

namespace materials {

// Asks for a file and writes the selected material's override into it; nothing without a
// scene or live material selected, or when the dialog is cancelled.
void saveSelectedMaterialFile();

}  // namespace materials
