/*
 * Stores usage events as JSON lines and keeps the file within limits of size, age and count. An
 * event comes in through appendToOutbox, which takes an OutboxLock, then either adds one line or
 * sends the whole file through readOutbox, the age and count limits and writeOutbox. readOutbox
 * and writeOutbox take no lock themselves, so code that reads, changes and rewrites the file has
 * to hold one OutboxLock across all of it, or an event appended in between is lost.
 */
#include "services/telemetry/outbox.h"

#include "app/process/process_clock.h"
#include "platform/os/runtime_folder.h"
#include "services/service_config.h"
#include "services/service_text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace telemetry {
namespace {

constexpr auto kLockWait = std::chrono::seconds(5);
constexpr auto kLockPoll = std::chrono::milliseconds(10);

// One write may take only part of the text, so the rest is offered again from `done`. An
// interrupted call is repeated, while a return of 0 counts as failure because the loop would
// otherwise make no progress.
bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void makeFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    ::chmod(folder.c_str(), 0700);
}

// Line feeds and a last line without one.
std::size_t countLines(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::size_t lines = 0;
    char buffer[65536];
    // Starting with a line feed makes an empty or unreadable file count as 0 lines. For "a\nb" the
    // result is 1 line feed plus 1 open last line, so 2.
    char last = '\n';
    // The final short read reports failure but has still filled part of the buffer, hence the look
    // at `gcount`.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        const auto n = static_cast<std::size_t>(in.gcount());
        lines += static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
        last = buffer[n - 1];
    }
    return lines + (last != '\n' ? 1 : 0);
}

void appendLine(const std::filesystem::path& file, const std::string& line) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    writeAll(fd, line + "\n");
    ::close(fd);
}

}  // namespace

std::filesystem::path outboxFolder(const ServiceConfig& config) {
    return config.accountFolder.empty() ? std::filesystem::path() : config.accountFolder / "outbox";
}

std::filesystem::path outboxFile(const ServiceConfig& config) {
    const std::filesystem::path folder = outboxFolder(config);
    return folder.empty() ? folder : folder / "events.jsonl";
}

std::string outboxLockName(const std::filesystem::path& folder) {
    std::uint64_t hash = 14695981039346656037ull;
    for (char16_t unit : service::toWide(folder.string())) {
        // Low byte first, which is the UTF-16LE order; the multiplication below wraps at 64 bits
        // as part of the hash.
        for (unsigned char byte : {static_cast<unsigned char>(unit & 0xff), static_cast<unsigned char>(unit >> 8)}) {
            hash ^= byte;
            hash *= 1099511628211ull;
        }
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return std::string("HalcyteOutbox-") + text;
}

OutboxLock::OutboxLock(const std::filesystem::path& folder) {
    const std::filesystem::path file = os_paths::runtimeFolder() / (outboxLockName(folder) + ".lock");
    // Close-on-exec matters here: a program started meanwhile would otherwise inherit the
    // descriptor and keep the lock after this object has closed its own.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const auto deadline = process_clock::now() + kLockWait;
    while (true) {
        // Tried without blocking so that the deadline can be checked between attempts. The lock
        // belongs to this open of the file, so two OutboxLocks in one process exclude each other
        // as well.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            return;
        }
        if ((errno != EWOULDBLOCK && errno != EINTR) || process_clock::now() >= deadline) break;
        process_clock::sleep(kLockPoll);
    }
    ::close(fd);
}

OutboxLock::~OutboxLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the only descriptor gives the lock back
}

std::vector<UsageEvent> readOutbox(const std::filesystem::path& file) {
    std::vector<UsageEvent> events;
    std::ifstream in(file, std::ios::binary);
    if (!in) return events;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (auto event = eventFromJson(line)) events.push_back(std::move(*event));
    }
    return events;
}

bool writeOutbox(const std::filesystem::path& file, const std::vector<UsageEvent>& events) {
    if (events.empty()) {
        std::error_code error;
        std::filesystem::remove(file, error);
        return !error;
    }
    std::string text;
    for (const auto& event : events) text += eventToJson(event) + "\n";
    // The name is fixed, so two writers at once would share this file; the outbox lock is what
    // keeps them apart.
    const std::filesystem::path temp = file.string() + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // Synced before the rename below, so the real name is not switched to contents that have yet
    // to reach the disk. Until that switch, readers see the old file whole.
    const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        return false;
    }
    return ::rename(temp.c_str(), file.c_str()) == 0;
}

std::int64_t eventTimeSeconds(const std::string& at) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (std::sscanf(at.c_str(), "%d-%d-%dT%d:%d:%d", &year, &month, &day, &hour, &minute, &second) != 6) return 0;
    std::tm calendar{};
    calendar.tm_year = year - 1900;
    calendar.tm_mon = month - 1;
    calendar.tm_mday = day;
    calendar.tm_hour = hour;
    calendar.tm_min = minute;
    calendar.tm_sec = second;
    // Reads the fields as UTC whatever the local time zone: "1970-01-02T00:00:10Z" gives 86410.
    return static_cast<std::int64_t>(::timegm(&calendar));
}

bool appendToOutbox(const std::filesystem::path& folder, const UsageEvent& event, std::int64_t now) {
    makeFolder(folder);
    OutboxLock lock(folder);
    if (!lock.held()) return false;
    const std::filesystem::path file = folder / "events.jsonl";
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    std::vector<UsageEvent> events;
    // A missing file sets `error` too, so the first event takes the rewriting path, with no old
    // events, and writeOutbox creates the file.
    bool compact = error || size > kOutboxCompactBytes;
    // Fewer lines than the limit means fewer events: only a file with as many lines is parsed
    // to count the events it really holds.
    if (!compact && countLines(file) >= kOutboxMaxEvents) {
        events = readOutbox(file);
        compact = events.size() >= kOutboxMaxEvents;
    }
    if (!compact) {
        appendLine(file, eventToJson(event));
        return true;
    }
    // When the line count led here, `events` is already loaded; only the size and error cases
    // still have to read the file.
    if (error || size > kOutboxCompactBytes) events = readOutbox(file);
    std::vector<UsageEvent> kept;
    for (auto& old : events)
        if (eventTimeSeconds(old.at) >= now - kOutboxMaxAgeSeconds) kept.push_back(std::move(old));
    // Leaves room for the new event: of 2500 kept events the oldest 501 go, 1999 stay, and the
    // push below makes 2000.
    if (kept.size() >= kOutboxMaxEvents) kept.erase(kept.begin(), kept.end() - (kOutboxMaxEvents - 1));
    kept.push_back(event);
    writeOutbox(file, kept);
    return true;
}

}  // namespace telemetry
