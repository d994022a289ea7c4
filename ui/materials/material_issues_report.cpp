/*
 * Keeps one list of the open scene's material issues and announces its changes in the log stream,
 * the log window, the issues block and the status line. loadMaterialIssues sets the file's path,
 * forces a refresh and starts a timer whose tick calls refreshMaterialIssues(false). That refresh
 * rebuilds the list from the file and the session's own issues, but only when the file appeared,
 * vanished or got a new write time, or when texture issues were added. setMaterialIssuesPending
 * stops the watch and puts up a waiting note until the next load. All of this shares one static
 * Report, while the host callbacks live apart from it.
 */
#include "ui/materials/material_issues_report.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "app/process/log_stream.h"
#include "platform/wl/message_queue.h"

namespace materials {

namespace {

struct Report {
    std::filesystem::path issuesPath;
    // Kept apart from the list because each rebuild starts the list from nothing and appends these
    // again.
    std::vector<MaterialIssue> sessionIssues;
    MaterialIssueList list;
    // The file's presence and write time at the last rebuild, compared on each tick.
    bool lastPresent = false;
    std::int64_t lastStamp = 0;
    std::size_t lastShownCount = 0;
    std::string pendingNote;
    // Lines already sent to the log window. They outlast a rebuild, so an issue that stays in the
    // file is not logged again; a new load clears them.
    std::vector<std::string> loggedLines;
    bool textureIssuesAdded = false;
};

Report& report() {
    static Report r;
    return r;
}

std::string counted(std::size_t n, const char* one, const char* many) { return std::to_string(n) + (n == 1 ? one : many); }

// rfind with position 0 is a prefix test, so whatever follows "read-without-" is accepted.
bool convertedFallback(const std::string& f) { return f == "converted-to-halcyte" || f.rfind("read-without-", 0) == 0; }

void materialIssuesReportStatus(const std::string& text) {
    if (materialIssuesHost().setStatus) materialIssuesHost().setStatus(text);
}

// Zero when the host offers no window; the callers then leave the timer alone.
wl::WindowHandle mainWindow() { return materialIssuesHost().mainWindow ? materialIssuesHost().mainWindow() : 0; }

}  // namespace

MaterialIssuesHost& materialIssuesHost() {
    static MaterialIssuesHost host;
    return host;
}

std::vector<LogWindowLine>& logWindowLines() {
    static std::vector<LogWindowLine> lines;
    return lines;
}

void appendLogWindowLine(const std::string& text, bool warning) { logWindowLines().push_back({text, warning}); }

const MaterialIssueList& materialIssueList() { return report().list; }
const std::string& materialIssuesPendingNote() { return report().pendingNote; }

// Forgets the previous scene and takes the warnings as the first session issues. The refresh has
// to be forced: the reset values, absent and 0, equal those of a missing file, so without force
// the warnings might never be shown.
void loadMaterialIssues(const std::filesystem::path& folder, const std::vector<std::string>& warnings) {
    Report& r = report();
    r.issuesPath = folder / "material-issues.json";
    r.sessionIssues.clear();
    for (const std::string& w : warnings) r.sessionIssues.push_back(sceneWarningIssue(w));
    r.lastPresent = false;
    r.lastStamp = 0;
    r.lastShownCount = 0;
    r.list = {};
    r.pendingNote.clear();
    r.loggedLines.clear();
    refreshMaterialIssues(true);
    // Setting a timer with an id the window already uses replaces it, so repeated loads do not
    // stack up ticks.
    if (const wl::WindowHandle main = mainWindow()) wl::setTimer(main, kMaterialIssuesTimer, 1000, materialIssuesWatchTick);
}

void setMaterialIssuesPending() {
    Report& r = report();
    if (const wl::WindowHandle main = mainWindow()) wl::killTimer(main, kMaterialIssuesTimer);
    // With an empty path a refresh finds no file to read, so issues of the previous scene cannot
    // come back while the note stands.
    r.issuesPath.clear();
    r.sessionIssues.clear();
    r.lastPresent = false;
    r.lastStamp = 0;
    r.lastShownCount = 0;
    r.list = {};
    r.pendingNote = "Halcyte is still finishing this scene. Material and scene issues are listed when it is complete.";
    if (materialIssuesHost().refreshBlock) materialIssuesHost().refreshBlock();
}

void closeMaterialIssues() {
    if (const wl::WindowHandle main = mainWindow()) wl::killTimer(main, kMaterialIssuesTimer);
    // The host's callbacks are not part of Report and survive this reset.
    report() = {};
}

void addTextureServiceIssues(const std::vector<TextureFailure>& failures) {
    Report& r = report();
    for (const TextureFailure& f : failures) {
        MaterialIssue issue = textureServiceIssue(f.path, f.message);
        const std::string line = issueLineText(issue);
        // Failures are compared by the line they would show, so two that read the same count once.
        const bool known = std::any_of(r.sessionIssues.begin(), r.sessionIssues.end(),
                                       [&](const MaterialIssue& i) { return issueLineText(i) == line; });
        if (known) continue;
        r.sessionIssues.push_back(std::move(issue));
        r.textureIssuesAdded = true;
    }
    // While a pending note stands the issues are stored without a rebuild.
    if (r.textureIssuesAdded && r.pendingNote.empty()) refreshMaterialIssues(false);
}

void refreshMaterialIssues(bool force) {
    Report& r = report();
    bool present = false;
    std::int64_t stamp = 0;
    if (!r.issuesPath.empty()) {
        std::error_code ec;
        const std::filesystem::file_status st = std::filesystem::status(r.issuesPath, ec);
        present = !ec && std::filesystem::is_regular_file(st);
        if (present) {
            const auto time = std::filesystem::last_write_time(r.issuesPath, ec);
            // An unreadable write time gets a value of its own that differs from the 0 of a
            // missing file. It counts as one change and then compares equal on later ticks.
            stamp = ec ? std::numeric_limits<std::int64_t>::min() : static_cast<std::int64_t>(time.time_since_epoch().count());
        }
    }
    if (present == r.lastPresent && stamp == r.lastStamp && !force) {
        // New texture issues do not touch the file, so the flag is what lets the rebuild go on
        // when nothing else changed.
        if (!r.textureIssuesAdded) return;
    }
    r.textureIssuesAdded = false;
    r.lastPresent = present;
    r.lastStamp = stamp;
    // Taken before the list is cleared, as the "resolved" message below needs the old count.
    const std::size_t previous = r.list.issues.size();
    r.list = {};
    if (present) {
        MaterialIssuesFile file = readMaterialIssuesFile(r.issuesPath);
        // A file that does not read well adds nothing, and the session issues remain.
        if (file.ok) r.list = {std::move(file.host), std::move(file.issues)};
    }
    r.list.issues.insert(r.list.issues.end(), r.sessionIssues.begin(), r.sessionIssues.end());
    const std::vector<MaterialIssue>& l = r.list.issues;
    const std::size_t m = countMaterialFallbackIssues(l), c = countConvertedIssues(l), s = countSceneIssues(l),
                      u = countUnsupportedIssues(l);
    // The map count is what the other four groups leave over: 7 issues with 2 fallbacks, 1
    // converted, 1 scene and 1 unsupported give 2. This needs groups that do not overlap, since
    // the subtraction is unsigned.
    log_stream::Line("MATERIAL ISSUES")
        .field("count", l.size())
        .field("materials", m)
        .field("maps", l.size() - m - c - s - u)
        .field("scene", s)
        .field("unsupported", u)
        .write();
    for (const MaterialIssue& issue : l) {
        const std::string line = issueLineText(issue);
        if (std::find(r.loggedLines.begin(), r.loggedLines.end(), line) != r.loggedLines.end()) continue;
        r.loggedLines.push_back(line);
        // A converted material is logged as plain information, other fallbacks as a warning.
        appendLogWindowLine("Material issue: " + line, !convertedFallback(issue.fallback));
    }
    if (materialIssuesHost().refreshBlock) materialIssuesHost().refreshBlock();
    // "Resolved" is said only on the step from some issues to none. Otherwise the summary appears
    // when forced or when the count grew: going from 5 to 3 is silent, and from 3 to 4 speaks
    // again.
    if (l.empty() && previous != 0)
        materialIssuesReportStatus("All material issues are resolved.");
    else if (!l.empty() && (force || l.size() > r.lastShownCount))
        materialIssuesReportStatus(materialIssuesSummary(r.list));
    r.lastShownCount = l.size();
}

void materialIssuesWatchTick(wl::WindowHandle, std::uint32_t, std::uintptr_t, std::uint32_t) { refreshMaterialIssues(false); }

std::string convertedIssuesText(const MaterialIssueList& list) {
    std::size_t k = 0, readBack = 0;
    for (const MaterialIssue& i : list.issues) {
        // These severities belong to other groups and must not be counted as conversions, whatever
        // their fallback says.
        if (i.severity == "map" || i.severity == "scene" || i.severity == "unsupported") continue;
        if (i.fallback == "converted-to-halcyte") ++k;
        if (i.fallback.rfind("read-without-", 0) == 0) ++readBack;
    }
    std::string text;
    if (k != 0) text = "V-Ray / Corona not installed: their materials and lights were converted to Halcyte";
    if (readBack != 0) {
        // The opening words are needed only when the first phrase did not already bring them;
        // otherwise a semicolon joins the two.
        text += text.empty() ? "V-Ray / Corona not installed: " : "; ";
        text += counted(readBack, " material", " materials") + " read back from the saved file";
    }
    return text;
}

// An empty list gives an empty string. One map and two scene files give "1 map was dropped; 2
// scene files were loaded with reduced or constant data", followed by the pointer to the Materials
// tab.
std::string materialIssuesSummary(const MaterialIssueList& list) {
    const std::vector<MaterialIssue>& l = list.issues;
    const std::size_t m = countMaterialFallbackIssues(l), c = countConvertedIssues(l), p = countMapIssues(l),
                      s = countSceneIssues(l), u = countUnsupportedIssues(l);
    std::vector<std::string> parts;
    if (m) parts.push_back(counted(m, " material", " materials") + " could not be translated \xE2\x80\x94 using a fallback");
    if (c) parts.push_back(convertedIssuesText(list));
    if (p) parts.push_back(counted(p, " map was", " maps were") + " dropped");
    if (s) parts.push_back(counted(s, " scene file was", " scene files were") + " loaded with reduced or constant data");
    if (u) parts.push_back(counted(u, " fire / smoke volume is", " fire / smoke volumes are") + " not shown (not supported yet)");
    if (parts.empty()) return {};
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
    return text + ". Materials tab \xE2\x80\xBA Show material issues.";
}

}  // namespace materials
