#pragma once
// Files shared by problem reports, crash files and the session log: the logs folder, the
// session log's path (also in a fixed buffer a crash handler can read), whole files and
// file tails, and random identifiers.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace problem_report {

// The longest prefix of at most `maxBytes` bytes that does not end inside a UTF-8 character.
std::string_view cutOnWholeCharacter(std::string_view text, std::size_t maxBytes);

// The folder crash capture was prepared with ($XDG_STATE_HOME/halcyte/logs); empty when
// there is none (no home). Creates nothing.
std::filesystem::path logsFolder();

// The open session log's path; empty while none is open.
std::string sessionLogPath();
// Stores the session log's path and its fixed copy; called once when the log opens.
void setSessionLogPath(std::string_view path);
// The fixed copy: at most 1023 bytes cut on a whole character, zero-terminated; readable
// without allocating.
const char* sessionLogPathText();

// At most the last `maxBytes` bytes of a file; when it had to cut and an LF lies within the
// first 4096 bytes of what it read, the text starts after that LF. A file that cannot be
// opened or read gives "" and leaves `size` alone; else `size` (when given) gets its size.
std::string readFileTail(const std::filesystem::path& path, std::size_t maxBytes, std::uint64_t* size = nullptr);
// All bytes of a file; "" when it cannot be read.
std::string readWholeFile(const std::filesystem::path& path);
// Creates or truncates the file and writes the bytes; false when any write failed. The
// folder must exist.
bool writeWholeFile(const std::filesystem::path& path, std::string_view bytes);

// `count` random bytes from the kernel as lower-case hexadecimal text.
std::string randomHex(std::size_t count);

}  // namespace problem_report
