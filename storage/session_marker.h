#pragma once
// In-use markers of session folders: a small text file in a folder that holds the
// session file names the process that uses the folder and when that process started,
// so that cleanups skip the folder while that very process lives (a reused process id
// has another start time).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace storage {

inline constexpr const char* kSessionFileName = "k4-session.json";
inline constexpr std::string_view kInUseMarkerPrefix = ".halcyte-in-use-";

struct SessionMarker {
    std::uint32_t pid = 0;       // "pid=" line; 0 when missing
    std::uint64_t started = 0;   // "started=" line, a FILETIME count; 0 when missing
};

// Reads the "pid=" and "started=" lines (LF-separated; the last of a repeated key wins).
SessionMarker parseSessionMarker(std::string_view text);

// Writes ".halcyte-in-use-<pid>.txt" into a folder that holds the session file, naming
// process `pid` with its start time, the role ("child" when none) and this process as
// the writer. False, never an exception, when the folder is no session folder, the
// process's start time cannot be read or the file cannot be written.
bool writeSessionMarker(const std::filesystem::path& sessionFolder, std::uint32_t pid,
                        std::optional<std::string_view> role);

}  // namespace storage
