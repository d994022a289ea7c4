/*
 * Reads and writes the small text markers that tie a session folder to a running process; the
 * reader takes only the pid and start time and passes over the other lines that the writer adds.
 */
#include "storage/session_marker.h"

#include "platform/os/file_replace.h"
#include "platform/os/process_identity.h"

#include <charconv>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace storage {
namespace {

// The whole text must be one number that fits T: "12x", an empty text and 4294967296 for 32 bits
// all give 0, which callers treat as missing.
template <typename T>
T parseOrZero(std::string_view digits) {
    T value = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) ? value : 0;
}

}  // namespace

SessionMarker parseSessionMarker(std::string_view text) {
    SessionMarker marker;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a line feed is still read; the empty rest then ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.substr(0, 4) == "pid=") marker.pid = parseOrZero<std::uint32_t>(line.substr(4));
        else if (line.substr(0, 8) == "started=") marker.started = parseOrZero<std::uint64_t>(line.substr(8));
    }
    return marker;
}

bool writeSessionMarker(const fs::path& sessionFolder, std::uint32_t pid, std::optional<std::string_view> role) {
    try {
        std::error_code ec;
        // 0 is refused because in a parsed marker it means that the pid is missing.
        if (pid == 0 || !fs::exists(sessionFolder / kSessionFileName, ec)) return false;
        std::optional<std::uint64_t> started = os_process::processStartFileTime(pid);
        if (!started) return false;
        std::string text = "pid=" + std::to_string(pid) + "\n";
        text += "started=" + std::to_string(*started) + "\n";
        text += "role=" + std::string(role.value_or("child")) + "\n";
        text += "host=studio\n";
        text += "writer=" + std::to_string(::getpid()) + "\n";
        // The pid is part of the name, so several processes can mark one folder, and a second call
        // for the same process replaces its own marker.
        fs::path marker = sessionFolder / (std::string(kInUseMarkerPrefix) + std::to_string(pid) + ".txt");
        os_files::replaceFileContents(marker, text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace storage
