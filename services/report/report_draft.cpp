/*
 * Turns report kinds, times and free text into the fixed strings that reports carry, and holds one
 * pending draft for the process. Storing a draft replaces the previous one and reading hands out a
 * copy, both under one mutex, so a caller can change its draft freely. appendKeyLine and
 * readLineField are counterparts: one writes a "key: value" line, the other finds a value by its
 * key.
 */
#include "services/report/report_draft.h"

#include "services/report/report_files.h"

#include <ctime>
#include <mutex>

namespace problem_report {
namespace {

constexpr std::size_t kOneLineBytes = 400;

std::mutex pendingMutex;
std::optional<Draft> pending;

}  // namespace

const char* kindName(ProblemKind kind) {
    switch (kind) {
    case ProblemKind::crash: return "crash";
    case ProblemKind::scene_load: return "scene_load";
    case ProblemKind::live_link: return "live_link";
    case ProblemKind::render: return "render";
    default: return "user";
    }
}

std::string kindTitle(ProblemKind kind) {
    switch (kind) {
    case ProblemKind::crash: return "Halcyte closed unexpectedly";
    case ProblemKind::scene_load: return "A scene could not be opened";
    case ProblemKind::live_link: return "A Live Link problem";
    case ProblemKind::render: return "A render failed";
    default: return "Report a problem";
    }
}

// Each TAB, CR or LF becomes one space before the cut, so a CR LF pair leaves two spaces.
std::string oneLine(std::string_view text) {
    std::string line(text);
    for (char& c : line)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return std::string(cutOnWholeCharacter(line, kOneLineBytes));
}

std::string formatUtcTime(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    char text[32];
    // strftime gives 0 when the text does not fit the buffer. Time 0 yields the same text as a
    // failure, so callers cannot tell the two apart.
    if (!gmtime_r(&t, &utc) || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
        return "1970-01-01T00:00:00Z";
    return text;
}

std::string leafNameUtf8(const std::filesystem::path& path) { return path.filename().string(); }

void appendKeyLine(std::string& text, std::string_view key, std::string_view value) {
    text.append(key).append(": ").append(value).push_back('\n');
}

std::optional<Draft> pendingDraft() {
    std::lock_guard<std::mutex> lock(pendingMutex);
    return pending;
}

void storePendingDraft(const Draft& draft) {
    std::lock_guard<std::mutex> lock(pendingMutex);
    pending = draft;
}

std::string readLineField(std::string_view text, std::string_view name) {
    const std::string key = std::string(name) + ": ";
    const std::size_t at = text.find(key);
    if (at == std::string_view::npos) return {};
    // In "kind: crash\nstep: load\n" the key for "step" is found at 12, so the value runs from 18
    // up to 22 and gives "load".
    const std::size_t start = at + key.size();
    const std::size_t end = text.find_first_of("\r\n", start);
    return std::string(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

}  // namespace problem_report
