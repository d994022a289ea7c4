/*
 * Turns the JSON reports beside a scene into log entries flagged as audit. A run first removes the
 * flagged entries of the run before, then the material and light readers add theirs through one
 * shared AuditRun, and at the end the flagged entries are moved to the front. An absent report
 * adds no warning, while an exception becomes a warning entry and the reordering still takes
 * place.
 */
#include "ui/render/scene_audit.h"

#include "app/process/json_file.h"
#include "app/process/log_stream.h"
#include "ui/render/log_entries.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>

namespace fs = std::filesystem;

namespace log_window {
namespace {

constexpr std::uintmax_t kAuditLimit = 64ull << 20;
// Limits the detail lines written to the log stream, not the entries in the log window.
constexpr std::size_t kMaxDetailLines = 200;

struct IssueText {
    std::string_view code, text;
};
// Matched by exact code in unsupportedIssueText. The texts carry no final period because
// readMaterialReport adds it. The array size is written out, so a new row needs the 9 raised as
// well.
constexpr std::array<IssueText, 9> kIssueTexts = {{
    {"transparent-shadows-unsupported",
     "glass or water casts a solid shadow (light through refractive surfaces is not supported yet)"},
    {"gtr-energy-compensation-unsupported", "very rough reflections may look slightly darker than in the source renderer"},
    {"volume-absorption-unsupported", "colored fog or absorption inside glass is not supported yet"},
    {"translucency-unsupported", "translucency is not supported yet"},
    {"unsupported-material", "this material type is not supported; a plain material is used"},
    {"missing-material", "the material is missing; a plain material is used"},
    {"continuous-metalness-unsupported", "partly metallic values are shown as either metal or non-metal"},
    {"rough-transmission-unsupported", "frosted (rough) glass is shown as clear glass"},
    {"anisotropy-unsupported", "anisotropic (brushed) reflections are not supported yet"},
}};

// One run's additions: counters and the texts already added.
struct AuditRun {
    int entries = 0;
    int detailLines = 0;
    std::set<std::string> added;
    // With `once`, a text that an earlier `once` call added is dropped and not counted. The set
    // stores its own copy of the line, which leaves the original free to be moved into the log
    // afterwards.
    void add(int severity, std::string line, bool once) {
        if (once && !added.insert(line).second) return;
        pushLogEntry(severity, std::move(line), true);
        ++entries;
    }
};

// The marker order matters: "wood.png: [Errno 2]" is cut to "wood.png" because the marker with the
// colon is tried first. With " [Errno" in front, the colon would be left behind.
std::string cutMissing(const std::string& text) {
    for (std::string_view marker : {": [Errno", " [Errno", ": No such file"}) {
        const std::size_t at = text.find(marker);
        if (at != std::string::npos) return text.substr(0, at);
    }
    return text;
}

// The two sections are independent: a report without a "missing" array still has its materials
// read.
void readMaterialReport(const nlohmann::json& report, AuditRun& run) {
    if (const auto missing = report.find("missing"); missing != report.end() && missing->is_array())
        for (const nlohmann::json& item : *missing)
            if (item.is_string()) run.add(kError, "Missing texture: " + cutMissing(item.get<std::string>()), true);
    const auto materials = report.find("material_resolution");
    if (materials == report.end() || !materials->is_array()) return;
    std::string previous;
    for (const nlohmann::json& material : *materials) {
        if (!material.is_object()) continue;
        const std::string name = jsonStringOr(material, "resolved", "material");
        const auto issues = material.find("issues");
        if (issues == material.end() || !issues->is_array()) continue;
        for (const nlohmann::json& issue : *issues) {
            if (!issue.is_object()) continue;
            const std::string severity = jsonStringOr(issue, "severity", "");
            const std::string code = jsonStringOr(issue, "code", "issue");
            std::string message = jsonStringOr(issue, "message", "");
            if (message.empty()) message = code;
            std::string line = "Material " + name + ": " + message;
            // Drops only direct repeats, so the sequence A, B, A gives three detail lines. The log
            // window is stricter, since its entries go through the set in AuditRun.
            if (line == previous) continue;
            previous = line;
            // The counter runs on past the limit: with 250 issue lines, 200 are written and the
            // closing "LOG AUDIT" line reports 250.
            if (++run.detailLines <= static_cast<int>(kMaxDetailLines))
                log_stream::writeLine("LOG AUDIT DETAIL " + log_stream::escapeValue(severity) + " " +
                                      log_stream::escapeValue(code) + " " + log_stream::escapeValue(line));
            // Other severities reach only the detail lines. The entry uses the shortened name, so
            // "oak@1" and "oak@2" with the same code end up as one entry, while their detail lines
            // stay separate.
            if (severity == "unsupported")
                run.add(kWarning, "Material " + materialDisplayName(name) + ": " + unsupportedIssueText(code) + ".", true);
        }
    }
}

void readLightReport(const fs::path& file, AuditRun& run) {
    const std::optional<std::string> text = readTextFileUtf8(file);
    if (!text) return;
    // Parsing with exceptions off turns malformed text into a discarded value, which fails the
    // object test below and ends the function without an entry.
    const nlohmann::json report = nlohmann::json::parse(*text, nullptr, false);
    if (!report.is_object()) return;
    const auto lights = report.find("unsupported");
    if (lights == report.end() || !lights->is_array()) return;
    for (const nlohmann::json& light : *lights)
        if (light.is_object())
            run.add(kWarning,
                    "Light " + jsonStringOr(light, "name", "?") + ": this light type is not supported (" +
                        jsonStringOr(light, "type", "unknown") + ").",
                    false);
}

}  // namespace

std::optional<std::string> readTextFileUtf8(const fs::path& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error || size > kAuditLimit) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Checked again on the bytes actually read, because the file can grow after its size was
    // queried.
    if (text.size() > kAuditLimit) return std::nullopt;
    return text;
}

std::string jsonStringOr(const nlohmann::json& object, const char* key, std::string fallback) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

std::string materialDisplayName(std::string_view name) {
    const std::size_t at = name.find('@');
    // "oak@2" becomes "oak". The search stops at the first at sign, so "@a@b" is returned whole.
    return std::string(at != std::string_view::npos && at >= 1 ? name.substr(0, at) : name);
}

std::string unsupportedIssueText(std::string_view code) {
    for (const IssueText& t : kIssueTexts)
        if (t.code == code) return std::string(t.text);
    return "uses a setting Halcyte does not support yet";
}

void logMaterialAudit(const fs::path& scenePath) {
    std::deque<LogEntry>& entries = logEntries();
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](const LogEntry& e) { return e.audit; }),
                  entries.end());
    AuditRun run;
    const fs::path folder = scenePath.parent_path();
    try {
        std::error_code error;
        const fs::path materialFile = folder / "material-audit.json";
        const bool materialReport = fs::exists(materialFile, error);
        if (materialReport) {
            // An exception here skips the light report too, but entries added before it stay in
            // the log.
            const nlohmann::json report = readJsonFile(materialFile, kAuditLimit);
            if (report.is_object()) readMaterialReport(report, run);
            else run.add(kWarning, "The scene's material report could not be read.", false);
        }
        readLightReport(folder / "light-audit.json", run);
        // The hint appears only while there is no material report; once that file exists, its
        // contents speak for themselves.
        if (!materialReport && fs::exists(folder / "progressive.json", error))
            run.add(kInfo, "Halcyte is still finishing this scene: material and light issues are listed when it is complete.",
                    false);
    } catch (const std::exception&) {
        run.add(kWarning, "Scene audit files could not be read.", false);
    }
    // Stable, so the audit entries keep the order in which they were added and the other entries
    // keep theirs. The iterators are fetched anew because adding to a deque invalidates earlier
    // ones.
    std::stable_partition(entries.begin(), entries.end(), [](const LogEntry& e) { return e.audit; });
    logEntriesChanged();
    log_stream::Line("LOG AUDIT").field("entries", run.entries).field("detail_lines", run.detailLines).write();
}

}  // namespace log_window
