/*
 * Keeps the log lines in one process-wide queue, grades status messages by the words in them and
 * renders lines as text. A new line is graded or given a severity, stamped with the time and
 * appended; then the counters and the window are told through hooks that may be unset. Nothing
 * here locks, so calls must stay on one thread.
 */
#include "ui/render/log_entries.h"

#include "platform/os/ascii_text.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <utility>

namespace log_window {
namespace {

bool holds(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

template <std::size_t N>
bool holdsAny(const std::string& text, const std::array<std::string_view, N>& words) {
    for (std::string_view w : words)
        if (holds(text, w)) return true;
    return false;
}

LogWindowHooks& hooks() {
    static LogWindowHooks h;
    return h;
}

std::string localTime() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(parts.tm_hour),
                  static_cast<unsigned>(parts.tm_min), static_cast<unsigned>(parts.tm_sec));
    return text;
}

}  // namespace

// Filter and severity numbers differ (kErrors is 1, kError is 2), so each filter is paired with
// its severity by hand. A filter value outside these three admits all severities.
bool LogEntry::matches(int filter, std::string_view needle) const {
    if (filter == kErrors && severity != kError) return false;
    if (filter == kWarnings && severity != kWarning) return false;
    if (filter == kInfoOnly && severity != kInfo) return false;
    return needle.empty() || holds(ascii_text::toLower(text), needle);
}

int classifyStatusMessage(std::string_view text) {
    const std::string t = ascii_text::toLower(text);
    // A live link message counts as an error unless it carries one of the known news words. "Live
    // link: updated" passes on to the word lists below and ends as information, while "Live link:
    // no answer" is an error at once.
    if (t.size() >= 11 && t.rfind("live link: ", 0) == 0) {
        const bool news = holds(t, "updated") || holds(t, "detached") || holds(t, "re-attached") ||
                          (holds(t, " animation ") && holds(t, " fps"));
        if (!news) return kError;
    }
    static constexpr std::array<std::string_view, 8> errors = {"fail",  "refused",    "rejected", "could not",
                                                               "cannot", "error", "not loaded", "no longer exists"};
    static constexpr std::array<std::string_view, 5> warnings = {"unavailable", "skipped", "warning",
                                                                 "below the horizon", "reduced resolution"};
    // Errors are tested first, so "skipped, could not read" is an error although "skipped" is a
    // warning word.
    if (holdsAny(t, errors)) return kError;
    if (holdsAny(t, warnings)) return kWarning;
    return kInfo;
}

std::string formatLogLine(const LogEntry& entry) {
    // The shorter tags are padded to five characters so that the texts line up.
    const char* tag = entry.severity == kError ? "ERROR" : entry.severity == kWarning ? "WARN " : "INFO ";
    return entry.time + "  " + tag + "  " + entry.text;
}

std::deque<LogEntry>& logEntries() {
    static std::deque<LogEntry> entries;
    return entries;
}

// Does not notify anyone; a caller that adds lines directly has to call logEntriesChanged
// afterwards. Dropping before appending keeps the queue within its limit.
void pushLogEntry(int severity, std::string text, bool audit) {
    std::deque<LogEntry>& entries = logEntries();
    if (entries.size() >= kMaxLogEntries) entries.pop_front();
    entries.push_back(LogEntry{severity, localTime(), std::move(text), audit});
}

void clearLogEntries() { logEntries().clear(); }

void setLogWindowHooks(LogWindowHooks h) { hooks() = std::move(h); }

void updateLogCounts() {
    int warnings = 0, errors = 0;
    for (const LogEntry& e : logEntries()) {
        if (e.severity == kWarning) ++warnings;
        if (e.severity == kError) ++errors;
    }
    if (hooks().setLogCounts) hooks().setLogCounts(warnings, errors);
}

void logEntriesChanged() {
    updateLogCounts();
    if (hooks().refreshWindow) hooks().refreshWindow();
}

void logStatusMessage(std::string_view text) {
    if (text.empty()) return;
    pushLogEntry(classifyStatusMessage(text), std::string(text), false);
    logEntriesChanged();
}

void appendLogWindowLine(int severity, std::string_view text) {
    pushLogEntry(severity, std::string(text), false);
    logEntriesChanged();
}

std::string shownLogText(int filter, std::string_view needle) {
    std::string out;
    for (const LogEntry& e : logEntries())
        if (e.matches(filter, needle)) out += formatLogLine(e) + "\r\n";
    return out;
}

// Cuts the search to its first 199 bytes and lowers it, the form LogEntry::matches requires of its
// needle.
std::string logNeedle(std::string_view search) { return ascii_text::toLower(search.substr(0, 199)); }

}  // namespace log_window
