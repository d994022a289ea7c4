#pragma once
// The log window's lines: every status-line message and the lines other parts add (render
// results, the scene audit), classed as information, warning or error, at most 2000 held for
// the running studio. UI thread only. The window itself is log_window.h.

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace log_window {

enum Severity : int { kInfo = 0, kWarning = 1, kError = 2 };
enum Filter : int { kAll = 0, kErrors = 1, kWarnings = 2, kInfoOnly = 3 };

inline constexpr std::size_t kMaxLogEntries = 2000;

struct LogEntry {
    int severity = kInfo;
    std::string time;  // local "hh:mm:ss" of arrival
    std::string text;
    bool audit = false;  // a line of the scene audit

    // The filter admits the severity and the lower-cased text holds `needle` (already lower case).
    bool matches(int filter, std::string_view needle) const;
};

// The severity a status-line message's words give it.
int classifyStatusMessage(std::string_view text);

// time + "  " + "ERROR"/"WARN "/"INFO " + "  " + text.
std::string formatLogLine(const LogEntry& entry);

std::deque<LogEntry>& logEntries();
// Drops the oldest line when 2000 are held, then appends one stamped with the local time.
void pushLogEntry(int severity, std::string text, bool audit);
void clearLogEntries();

// What the log needs of the studio; the shell fills it. An unset member does nothing.
struct LogWindowHooks {
    std::function<void(int warnings, int errors)> setLogCounts;  // the status bar's counters
    std::function<void()> refreshWindow;                         // refills an open log window
};
void setLogWindowHooks(LogWindowHooks hooks);

// Hands the held warnings and errors to the status bar.
void updateLogCounts();
// A status-line message (nothing for an empty text), classed by its words.
void logStatusMessage(std::string_view text);
// A line of a known severity.
void appendLogWindowLine(int severity, std::string_view text);
// Counts, then the open window.
void logEntriesChanged();

// The lines the filter and the needle admit, each followed by CR LF (what Copy puts on the
// clipboard when the list shows exactly these).
std::string shownLogText(int filter, std::string_view needle);
// The lower-cased search text.
std::string logNeedle(std::string_view search);

}  // namespace log_window
