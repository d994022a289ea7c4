#pragma once
// A problem report before it becomes documents: what happened, what the program was doing,
// what the user wrote, the files and context values that belong to it; and the small helpers
// the documents, the crash reader and the upload share.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace problem_report {

enum class ProblemKind : std::int32_t { crash = 0, scene_load = 1, live_link = 2, render = 3, user = 4 };

struct Draft {
    ProblemKind kind = ProblemKind::user;
    std::string summary;
    std::string details;
    std::string step;      // empty: the current step
    std::string userNote;
    std::vector<std::filesystem::path> logFiles;
    std::filesystem::path crashFile;
    std::filesystem::path dumpFile;
    std::vector<std::pair<std::string, std::string>> context;
    bool includeNames = false;  // the user agreed to send file and folder names: no redaction
    bool attachDump = false;
    bool automatic = false;     // sent without asking
};

// "crash", "scene_load", "live_link", "render"; "user" for every other value.
const char* kindName(ProblemKind kind);
// The report dialog's title for a kind.
std::string kindTitle(ProblemKind kind);

// TAB, LF and CR become spaces; then the first 400 bytes, cut on a whole character.
std::string oneLine(std::string_view text);
// "2024-03-05T14:07:09Z"; "1970-01-01T00:00:00Z" when the time cannot be converted.
std::string formatUtcTime(std::int64_t seconds);
// The last component of a path.
std::string leafNameUtf8(const std::filesystem::path& path);
// Appends "<key>: <value>\n".
void appendKeyLine(std::string& text, std::string_view key, std::string_view value);

// The draft the report flow was given last (a copy), none before the first.
std::optional<Draft> pendingDraft();
void storePendingDraft(const Draft& draft);

// The value of the first "<name>: " in the text, up to the next CR or LF or the text's end;
// "" when there is none.
std::string readLineField(std::string_view text, std::string_view name);

}  // namespace problem_report
