#pragma once
// File dialogs: a `zenity` child started by argv (filters, folder, name, overwrite
// prompt; dark through GTK_THEME), else `kdialog`, else the layer's own dialog. The UI
// thread keeps pumping its messages while the child runs. Headless runs take scripted
// answers instead.

#include "platform/wl/wl_types.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wl {

inline constexpr std::uint32_t OFN_OVERWRITEPROMPT = 0x2, OFN_PATHMUSTEXIST = 0x800, OFN_FILEMUSTEXIST = 0x1000;

struct OpenFileName {
    WindowHandle owner = 0;
    std::vector<std::pair<std::string, std::string>> filters;  // description, patterns ("*.png;*.jpg")
    int filterIndex = 1;
    std::string file;        // in: proposed name or path; out: the chosen path
    std::string initialDir;
    std::string title;
    std::string defaultExtension;  // without the dot
    std::uint32_t flags = 0;
    bool pickFolder = false;  // choose a folder (getOpenFileName only); the filters do not apply
};

bool getOpenFileName(OpenFileName& record);
bool getSaveFileName(OpenFileName& record);

// The zenity arguments for a record (exposed for tests).
std::vector<std::string> zenityArguments(const OpenFileName& record, bool save);

// Scripted answers for headless runs: each call takes the next (nullopt = cancelled).
void setScriptedFileAnswers(std::vector<std::optional<std::string>> answers);
void clearScriptedFileAnswers();
// Which helper the last call used: "script", "zenity", "kdialog" or "own".
const std::string& lastFileDialogHelper();

}  // namespace wl
