#pragma once
// The files of one render job: its project copy "job-<pid>-<tick>.pstudio" (the stop file
// and live snapshot are named after it) and its log "render-<date>-<time>-<n>.log". Each
// name is taken by creating the file exclusively (mode 0600), so two jobs started in the
// same millisecond get two names: the second gets "-2" before the extension, and so on.

#include <cstdint>
#include <ctime>
#include <filesystem>

namespace render_queue {

// Creates the job's empty project copy in `folder`; throws a runtime error with one
// sentence when no name can be taken.
std::filesystem::path createJobProjectFile(const std::filesystem::path& folder, int pid, std::uint64_t tick);
// The project copy's sibling with `extension` (".stop", ".live.json") instead of its own.
std::filesystem::path jobSiblingFile(const std::filesystem::path& project, const char* extension);
// Creates the job's empty log in `folder` from the local time and the tick (modulo 100000).
std::filesystem::path createJobLogFile(const std::filesystem::path& folder, const std::tm& local, std::uint64_t tick);

}  // namespace render_queue
