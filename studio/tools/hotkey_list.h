#pragma once
// Help > Hotkey list: every key of the studio in one table, shown in a modal list with a
// Copy button that puts the table on the clipboard as plain text.

#include <span>
#include <string>

namespace studio {

struct HotkeyRow {
    const char* keys;  // empty for a heading
    const char* text;
};
std::span<const HotkeyRow> hotkeyTable();
// The clipboard text: headings on their own line (a blank line before every one but the
// first), key rows indented with the key padded to 26 characters.
std::string hotkeyListText();
inline constexpr int kHotkeyListCommand = 861;
int hotkeyListCommandId();
// Runs the dialog over the shell.
void showHotkeyList();

}  // namespace studio
