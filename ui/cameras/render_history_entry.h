#pragma once
// The readers of one render history entry's JSON members and the check that keeps entries
// whose image and thumbnail are plain file names inside the history folder.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace cameras {

// The member's text, or "" when the entry has no such member; a member of another type throws.
std::string historyTextOrEmpty(const nlohmann::json& object, const char* key);
// The member's number, or 0 when the entry has no such member; a member of another type throws.
double historyNumberOrZero(const nlohmann::json& object, const char* key);

// True when the text names a file and no folder, in Windows or POSIX form: not empty, no
// separator (backslash or slash), no drive or share root, and not "." or "..".
bool isBareFileName(std::string_view name);

}  // namespace cameras
