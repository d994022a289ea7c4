#pragma once
// The error box of a failed open or save: the user's message for the failure's technical
// text, an "Open log" button that shows the failure's own log (or a text file with the
// message and the details), and the line on the error stream. UI thread only.

#include <string>

#include "platform/wl/wl_types.h"

namespace studio {

// `caption` empty gives "Halcyte"; `fileName` is the file's name as the user knows it, or
// empty; `isSave` chooses the save wording. Returns when the box is closed.
void reportOpenOrSaveError(wl::WindowHandle owner, const std::string& errorText, const std::string& caption,
                           const std::string& fileName, bool isSave);

// The text file "Open log" shows when the error names no log of its own: the title, the
// message and the details, after a UTF-8 byte-order mark, lines ending in CR LF.
std::string openErrorFileText(const std::string& title, const std::string& message, const std::string& details);

}  // namespace studio
