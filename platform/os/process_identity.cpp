/*
 * Answers questions about processes by reading small text files under /proc afresh on each call;
 * nothing is cached between calls. readSmallFile fetches the text, statFields and parseNumber take
 * it apart, and the public functions turn the pieces into a state, a start time or a list. A
 * process can end between two of these reads, so a file that no longer opens is treated as an
 * ordinary result and not as an error to report.
 */
#include "platform/os/process_identity.h"

#include "platform/os/file_time.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <string_view>
#include <unistd.h>

namespace os_process {
namespace {

// Reads to the end in chunks, because /proc files do not announce their size. None means the file
// could not be opened; a read error later on just ends the loop, and the caller gets the text read
// so far.
std::optional<std::string> readSmallFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// The fields after the command name of /proc/<pid>/stat; the name is in parentheses
// and may itself hold blanks and parentheses, so the split starts at the last ')'.
std::optional<std::vector<std::string_view>> statFields(const std::string& stat) {
    // For "7 (a) b) S 1" the last ')' is the one after b, so the fields are "S" and "1"; a search
    // from the front would have made "b)" the first field.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // These views point into `stat`, so the caller's string must outlive the returned fields.
    std::vector<std::string_view> fields;
    std::string_view rest(stat);
    rest.remove_prefix(close + 1);
    while (!rest.empty()) {
        size_t start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        size_t end = rest.find_first_of(" \n");
        fields.push_back(rest.substr(0, end));
        // The last field may end with the text instead of a blank; without this stop,
        // remove_prefix would be given npos.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    return fields;
}

// Accepts only text that is a number from first to last character and fits T: "12" passes, while
// "", "12a" and an overflowing value are refused. After a refusal `out` may still have been
// written ("12a" leaves 12), so the result must be checked before it is used.
template <typename T>
bool parseNumber(std::string_view s, T& out) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
}

std::optional<std::uint64_t> bootTimeSeconds() {
    auto stat = readSmallFile("/proc/stat");
    if (!stat) return std::nullopt;
    // The leading newline ties the match to the start of a line; the 7 skipped below is the length
    // of that newline, "btime" and the blank.
    size_t at = stat->find("\nbtime ");
    if (at == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(*stat).substr(at + 7);
    rest = rest.substr(0, rest.find('\n'));
    std::uint64_t seconds = 0;
    if (!parseNumber(rest, seconds)) return std::nullopt;
    return seconds;
}

// /proc/<id> also opens for a thread of another process, though /proc does not list it:
// an id whose thread group is another id names no process (a reused id of a gone one).
bool isOtherProcessThread(std::uint32_t pid) {
    // An unreadable status file or a missing Tgid line answers false, so an id counts as a thread
    // only on positive evidence.
    auto status = readSmallFile("/proc/" + std::to_string(pid) + "/status");
    if (!status) return false;
    size_t at = status->find("\nTgid:");
    if (at == std::string::npos) return false;
    std::string_view rest = std::string_view(*status).substr(at + 6);
    // With nothing but blanks left, find_first_not_of returns npos, and remove_prefix must not go
    // past the end; the min turns that case into an empty view, which parseNumber refuses.
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    rest = rest.substr(0, rest.find('\n'));
    std::uint32_t group = 0;
    return parseNumber(rest, group) && group != pid;
}

}  // namespace

// Id 0 is turned away first because kill(0, 0) addresses the caller's own process group and would
// report it as running. A stat file that opens but cannot be split still counts as Running, since
// only a Z or X state shows an exit.
ProcessState processState(std::uint32_t pid) {
    if (pid == 0) return ProcessState::Gone;
    auto stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    if (stat) {
        if (isOtherProcessThread(pid)) return ProcessState::Gone;
        auto fields = statFields(*stat);
        // Field 3, the state, is the first after the name: Z and X have exited.
        if (fields && !fields->empty() && ((*fields)[0] == "Z" || (*fields)[0] == "X")) return ProcessState::Gone;
        return ProcessState::Running;
    }
    // Reached when the stat file could not be opened. Signal 0 delivers nothing and only checks
    // the target; EPERM means that the process exists but belongs to someone else.
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return ProcessState::Running;
    return errno == EPERM ? ProcessState::NoAccess : ProcessState::Gone;
}

std::optional<std::uint64_t> processStartFileTime(std::uint32_t pid) {
    if (pid == 0 || isOtherProcessThread(pid)) return std::nullopt;
    auto stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    auto fields = statFields(*stat);
    // starttime is field 22 of the whole line, the 20th after the name.
    if (!fields || fields->size() < 20) return std::nullopt;
    std::uint64_t ticks = 0;
    if (!parseNumber((*fields)[19], ticks)) return std::nullopt;
    auto boot = bootTimeSeconds();
    long hz = ::sysconf(_SC_CLK_TCK);
    if (!boot || hz <= 0) return std::nullopt;
    // Whole seconds and the remainder are converted apart, so only a value below hz is multiplied
    // by 1000000000. With hz 100, 12345 ticks become 123 seconds and 45 ticks, and those become
    // 450000000 nanoseconds.
    std::uint64_t seconds = ticks / static_cast<std::uint64_t>(hz);
    std::uint64_t fraction = ticks % static_cast<std::uint64_t>(hz);
    return os_time::fileTimeFromUnix(*boot + seconds, fraction * 1000000000ULL / static_cast<std::uint64_t>(hz));
}

std::optional<std::vector<ProcessEntry>> listProcesses() {
    DIR* dir = ::opendir("/proc");
    if (!dir) return std::nullopt;
    std::vector<ProcessEntry> entries;
    while (dirent* e = ::readdir(dir)) {
        std::uint32_t pid = 0;
        // Keeps only the numeric folder names; entries such as "self" or "." fail the parse.
        if (!parseNumber(std::string_view(e->d_name), pid)) continue;
        auto name = readSmallFile("/proc/" + std::string(e->d_name) + "/comm");
        if (!name) continue;  // ended while we listed
        while (!name->empty() && name->back() == '\n') name->pop_back();
        ProcessEntry entry{pid, std::move(*name)};
        // The parent follows the command name's closing parenthesis and the state letter.
        if (auto stat = readSmallFile("/proc/" + std::string(e->d_name) + "/stat")) {
            const std::size_t close = stat->rfind(')');
            // In ") S 1 " the parenthesis is followed by a blank, the state letter and another
            // blank, so the parent id starts 4 past it. If the file is gone or too short,
            // parentPid keeps its 0 and the entry is still listed.
            if (close != std::string::npos && close + 4 < stat->size()) {
                const std::size_t from = close + 4, to = stat->find(' ', from);
                parseNumber(std::string_view(*stat).substr(from, to == std::string::npos ? std::string::npos : to - from),
                            entry.parentPid);
            }
        }
        struct stat owner {};
        if (::stat(("/proc/" + std::string(e->d_name)).c_str(), &owner) == 0) entry.uid = owner.st_uid;
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return entries;
}

std::uint64_t millisecondsSinceBoot() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    // 12 seconds and 345678901 nanoseconds give 12345; the part below a millisecond is dropped.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000ULL + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000ULL;
}

}  // namespace os_process
