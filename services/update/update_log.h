#pragma once
// The update log: every step of a check, download or install leaves one "UPDATE <text>" line
// on the log stream and one time-stamped line in `update.log`.

#include <filesystem>
#include <string_view>

namespace halcyte_update {

// Sets the file that receives the time-stamped lines; a path that is not absolute is stored
// as empty, and then only the log stream receives them.
void setUpdateLogPath(const std::filesystem::path& path);

// Writes one line to both outputs; callable from any thread and never fails towards the
// caller. The text is escaped in both, so it can never start a second line.
void writeUpdateLog(std::string_view text);

}  // namespace halcyte_update
