// The text report and report.json built from drafts, the field reader of crash files and
// the multipart part writer; the JSON and the multipart body are read back by Python.

#include "services/report/multipart.h"
#include "services/report/report_documents.h"
#include "services/report/report_files.h"
#include "services/service_config.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace problem_report;

// Every report in these tests gets its time from this constant through the clock in config(), so
// created_at can be compared as fixed text.
constexpr std::int64_t kNow = 1709647629;  // 2024-03-05T14:07:09Z
constexpr std::size_t kLimit = 1048576;
const std::string kEnd = "\n=== end ===\n";

ServiceConfig config() {
    ServiceConfig c;
    c.apiBase = "https://service.halcyte.example";
    c.appVersion = "0.8.0-beta.1.1";
    c.clock = [] { return kNow; };
    return c;
}

// Each GPU's index ends its name, so two GPUs give 1002:73b0 and 1002:73b1. The JSON facts are
// built after the GPUs are added, because a later change to in.facts would not reach factsJson.
// The login alice is the one in the /home/alice paths used further down.
ReportInputs inputs(std::size_t gpus = 0) {
    ReportInputs in;
    in.facts.os = "Linux 6.1.0";
    in.facts.cpu = "Test CPU";
    in.facts.ramMb = 16384;
    for (std::size_t i = 0; i < gpus; ++i) in.facts.gpus.push_back({"amdgpu 1002:73b" + std::to_string(i), "6.1", 8192});
    in.factsJson = telemetry::systemFactsJson(in.facts);
    in.values = redactionValuesFrom("/opt/halcyte", "alice", "workbox");
    in.currentStep = "viewing a scene";
    in.buildCommit = "abc1234";
    in.deviceId = std::string(32, 'd');
    return in;
}

std::string report(const Draft& d, std::size_t limit = kLimit, std::size_t gpus = 0) {
    return buildTextReport(d, config(), limit, inputs(gpus));
}

std::string lineOf(const std::string& text, const std::string& key) {
    const std::size_t at = text.find("\n" + key + ": ");
    if (at == std::string::npos) return "<none>";
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// The stream is a temporary that closes at the end of its statement, so the bytes are on file
// before the path is returned.
fs::path writeFile(const std::string& folder, const std::string& name, const std::string& bytes) {
    const fs::path path = fs::path(folder) / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The size of the text before the log sections.
std::size_t textBeforeLogs(const Draft& d, std::size_t limit = kLimit) {
    // Works on a copy, so the caller's draft keeps its log files. What is left ends with kEnd,
    // whose size is taken off to leave only the text that comes ahead of any log section.
    Draft noLogs = d;
    noLogs.logFiles.clear();
    return report(noLogs, limit).size() - kEnd.size();
}

// Steps back over UTF-8 continuation bytes to the lead byte, then compares the length that byte
// announces with the bytes really there. For "a\xE2\x82" the lead is at 1 and announces 3 bytes,
// but only 2 remain, so the answer is false. Text made only of continuation bytes has no lead and
// fails too; empty text passes.
bool endsOnWholeCharacter(const std::string& text) {
    std::size_t lead = text.size();
    while (lead > 0 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead == 0) return text.empty();
    const unsigned char first = static_cast<unsigned char>(text[lead - 1]);
    const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    return text.size() - (lead - 1) == length;
}

// Gives the first log heading only, without its line feed; a test that expects a second section
// has to search the text itself.
std::string heading(const std::string& text) {
    const std::size_t at = text.find("\n=== log: ");
    return at == std::string::npos ? "<none>" : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

TEST(ReportDocuments, KeyLines) {
    Draft d;
    // 7 stands for a value outside the named kinds: it must still give a usable name and title,
    // here those of a user's report.
    d.kind = static_cast<ProblemKind>(7);
    EXPECT_STREQ(kindName(d.kind), "user");
    EXPECT_EQ(kindTitle(d.kind), "Report a problem");
    const std::string e = "\xC3\xA9";
    struct Case { std::string summary, line; };
    // CR, LF and tab each become one space, hence the two spaces after line1. The cut is at 400
    // bytes: 399 letters and a two-byte character make 401, so the whole character goes and 399
    // bytes stay.
    const Case cases[] = {
        {"line1\r\nline2\tx", "summary: line1  line2 x"},
        {std::string(500, 's'), "summary: " + std::string(400, 's')},
        {std::string(399, 's') + e, "summary: " + std::string(399, 's')},  // no half character
    };
    for (const Case& c : cases) {
        d.summary = c.summary;
        EXPECT_EQ(lineOf(report(d), "summary"), c.line);
    }
    const std::string text = report(d);
    EXPECT_TRUE(text.starts_with("HALCYTE PROBLEM REPORT v1\nkind: user\n")) << text;
    EXPECT_EQ(lineOf(text, "step"), "step: viewing a scene");
    EXPECT_EQ(lineOf(text, "created_at"), "created_at: 2024-03-05T14:07:09Z");
    EXPECT_EQ(lineOf(text, "gpu0"), "<none>");
    const std::string two = report(d, kLimit, 2);
    EXPECT_EQ(lineOf(two, "gpu0"), "gpu0: amdgpu 1002:73b0 | driver 6.1 | 8192 MB");
    EXPECT_EQ(lineOf(two, "gpu1"), "gpu1: amdgpu 1002:73b1 | driver 6.1 | 8192 MB");
    EXPECT_EQ(lineOf(two, "gpu2"), "<none>");
}

TEST(ReportDocuments, LogSectionsShareTheBudget) {
    const std::string folder = test_support::freshFolder("report-logs");
    const fs::path big = writeFile(folder, "big.log", std::string(2000000, 'x'));
    const fs::path big2 = writeFile(folder, "big2.log", std::string(2000000, 'y'));
    const fs::path tiny = writeFile(folder, "tiny.log", "abc");
    Draft d;
    d.details = "d";
    // Pads the text before the logs to exactly 10000 bytes. It is measured with one byte of
    // details already in place, and the + 1 accounts for that byte: if the measure were 600, 9401
    // letters would replace the one and add the missing 9400.
    d.details = std::string(10000 - textBeforeLogs(d) + 1, 'd');
    ASSERT_EQ(textBeforeLogs(d), 10000u);
    // Logs get what the limit leaves after the text and 512 reserved bytes: 1048576 - 10000 - 512
    // = 1038064.
    const std::size_t budget = kLimit - 10000 - 512;

    // A file listed twice gets one section and a missing file gets none. Neither takes a share, so
    // big.log has the whole budget.
    d.logFiles = {big, big, folder + "/missing.log"};
    std::string text = report(d);
    EXPECT_EQ(text.find("=== log: ", text.find("=== log: ") + 1), std::string::npos) << "one section";
    EXPECT_EQ(heading(text), "=== log: big.log (last " + std::to_string(budget) + " of 2000000 bytes) ===");

    // Two files that both exceed their share split the budget evenly, 519032 bytes each.
    d.logFiles = {big, big2};
    text = report(d);
    EXPECT_EQ(heading(text), "=== log: big.log (last " + std::to_string(budget / 2) + " of 2000000 bytes) ===");
    EXPECT_NE(text.find("=== log: big2.log (last " + std::to_string(budget / 2) + " of 2000000 bytes) ==="),
              std::string::npos);

    d.logFiles = {tiny};
    EXPECT_EQ(heading(report(d)), "=== log: tiny.log (last 3 of 3 bytes) ===");

    // No room left for logs: the heading still says what there was.
    Draft full;
    full.details = "d";
    // With 3700 bytes of text, adding the 512 reserved ones gives 4212, more than the limit of
    // 4096. The log budget must then be 0 and not wrap around as an unsigned subtraction would.
    full.details = std::string(3700 - textBeforeLogs(full, 4096) + 1, 'd');
    full.logFiles = {big};
    EXPECT_EQ(heading(report(full, 4096)), "=== log: big.log (last 0 of 2000000 bytes) ===");
}

// Redaction makes each line longer than the file's tail: the section then starts at a line.
TEST(ReportDocuments, ALogTailCutAfterRedactionStartsAtALine) {
    const std::string folder = test_support::freshFolder("report-tail");
    std::string lines;
    // Each line has 19 bytes in the file and 23 once its path reads <path#1.pgr>. A tail that fits
    // the budget when read therefore outgrows it after redaction and has to be cut a second time.
    for (int i = 0; i < 2000; ++i) lines += "line " + std::to_string(1000 + i) + " /a/b.pgr\n";
    Draft d;
    d.logFiles = {writeFile(folder, "scene.log", lines)};
    const std::string text = report(d, 8192);
    // Skips the heading line, so body is the first byte of the log text itself.
    const std::size_t body = text.find('\n', text.find("\n=== log: ") + 1) + 1;
    EXPECT_EQ(text.compare(body, 5, "line "), 0) << text.substr(body, 80);
    EXPECT_NE(text.find("<path#1.pgr>"), std::string::npos);
    EXPECT_EQ(text.find("/a/b.pgr"), std::string::npos);
}

TEST(ReportDocuments, CrashSectionHasSingleLineFeeds) {
    const std::string folder = test_support::freshFolder("report-crash");
    Draft d;
    // CRLF becomes LF and the run of blank lines before "end" collapses, so the fields stand on
    // consecutive lines.
    d.crashFile = writeFile(folder, "viewer-crash-42.txt", "HALCYTE CRASH v1\r\nwhat: std::terminate\r\n\r\n\r\nend\r\n");
    EXPECT_NE(report(d).find("\n=== crash (viewer-crash-42.txt) ===\nHALCYTE CRASH v1\nwhat: std::terminate\nend\n\n"),
              std::string::npos)
        << report(d);
}

TEST(ReportDocuments, ATextOverTheLimitIsCutOnAWholeCharacter) {
    const std::string cutMark = "\n=== cut ===\n";
    Draft d;
    d.details = std::string(10000, 'a');
    std::string text = report(d, 4096);
    // The cut keeps 4096 - 16 = 4080 bytes and adds the 13 of the mark, 4093 in all. The mark
    // takes the place of the closing line.
    EXPECT_EQ(text.size(), 4096u - 3);
    EXPECT_TRUE(text.ends_with(cutMark));
    EXPECT_EQ(text.find("=== end ==="), std::string::npos);
    // The extra letter moves the three-byte characters along by one byte. Two neighbouring cut
    // positions cannot both lie between such characters, so at least one round has to drop a
    // partial one.
    for (const std::string& prefix : {std::string(), std::string("a")}) {
        d.details = prefix + std::string(3000, 'x') + [] {
            std::string e;
            for (int i = 0; i < 2000; ++i) e += "\xE2\x82\xAC";  // three bytes each
            return e;
        }();
        text = report(d, 4096);
        ASSERT_TRUE(text.ends_with(cutMark));
        const std::string kept = text.substr(0, text.size() - cutMark.size());
        // Backing up to a whole three-byte character costs at most two of the 4080 bytes; losing
        // more would mean the cut goes too far.
        EXPECT_GE(kept.size(), 4096u - 16 - 2);
        EXPECT_TRUE(endsOnWholeCharacter(kept)) << prefix.size();
    }
}

TEST(ReportDocuments, IncludeNamesKeepsPathsAndSaysSo) {
    const std::string folder = test_support::freshFolder("report-names");
    Draft d;
    d.summary = "cannot open /home/alice/scenes/kitchen.pgr";
    d.logFiles = {writeFile(folder, "studio.log", "opened /home/alice/scenes/kitchen.pgr\n")};
    const std::string hidden = report(d);
    EXPECT_TRUE(lineOf(hidden, "redacted").starts_with("redacted: yes (")) << hidden;
    EXPECT_EQ(hidden.find("kitchen.pgr"), std::string::npos) << hidden;
    // With names hidden the heading carries only the log's file name; with names included it shows
    // the full path, as checked at the end.
    EXPECT_NE(hidden.find("=== log: studio.log (last"), std::string::npos);
    d.includeNames = true;
    const std::string shown = report(d);
    EXPECT_EQ(lineOf(shown, "redacted"), "redacted: no (the user agreed to send file and folder names)");
    EXPECT_EQ(lineOf(shown, "summary"), "summary: cannot open /home/alice/scenes/kitchen.pgr");
    EXPECT_NE(shown.find("=== log: " + d.logFiles[0].string() + " (last"), std::string::npos) << shown;
}

// Python's json reads every member with its type; bytes that are not UTF-8 and a cut inside
// a character never lose the report.
TEST(ReportDocuments, ReportJsonReadsBackInPython) {
    // The surrogateescape step restores the argument's exact bytes, so JSON that is not valid
    // UTF-8 fails to load. Types are compared exactly, because Python would otherwise accept True
    // as an int. A wrong type prints an extra line and breaks the comparison; absent members are
    // listed first.
    const std::string check = R"(import json, sys
r = json.loads(sys.argv[1].encode('utf-8', 'surrogateescape'))
types = {'report_version': int, 'product': str, 'local_id': str, 'kind': str, 'summary': str, 'step': str,
         'user_note': str, 'created_at': str, 'app_version': str, 'build_commit': str, 'client': str,
         'device_id': str, 'platform': str, 'system': dict, 'context': dict, 'redacted': bool, 'trigger': str,
         'log_bytes': int, 'has_dump': bool, 'dump_bytes': int}
for k, t in types.items():
    if k in r and type(r[k]) is not t: print('type', k)
print(sorted(set(types) - set(r)), len(r['user_note'].encode()), r['user_note'][-1:] == 'a',
      r['context'], r['redacted'], r['platform'], r['kind'], r['trigger'], r['has_dump'], r['summary'])
)";
    Draft d;
    d.kind = ProblemKind::render;
    d.summary = "bad \xFF\xFE bytes";
    // 3999 letters and a two-byte character are 4001 bytes. A cut at 4000 would split the
    // character, so the note ends at 3999 with an 'a'.
    d.userNote = std::string(3999, 'a') + "\xC3\xA9";
    // A repeated key keeps its last value, so scene reads back as two.
    d.context = {{"scene", "one"}, {"material", "glass"}, {"scene", "two"}};
    const std::string json = buildReportJson(d, config(), "loc_0123456789abcdef", 1234, 0, inputs(1));
    EXPECT_EQ(peers::python(check, {json}),
              "[] 3999 True {'scene': 'two', 'material': 'glass'} True linux-x64 render user False bad \xEF\xBF\xBD\xEF\xBF\xBD bytes\n");

    ReportInputs noFacts = inputs();
    // Valid JSON that is not an object cannot serve as system, so the member is left out and
    // Python lists it as missing. The 7 dump bytes passed below turn has_dump to True.
    noFacts.factsJson = "[1]";
    d.includeNames = true;
    d.automatic = true;
    EXPECT_EQ(peers::python(check, {buildReportJson(d, config(), "loc_0", 1, 7, noFacts)}),
              "['system'] 3999 True {'scene': 'two', 'material': 'glass'} False linux-x64 render auto True bad "
              "\xEF\xBF\xBD\xEF\xBF\xBD bytes\n");
}

TEST(ReportDocuments, ReadLineField) {
    struct Case { std::string text, name, value; };
    // The value drops a trailing CR, keeps colons of its own as in std::terminate, and may end at
    // the end of the text without a line feed. A field that is not there reads as empty.
    const Case cases[] = {
        {"code: 123\r\nwhat: std::terminate\r\n", "code", "123"},
        {"code: 123\r\nwhat: std::terminate\r\n", "what", "std::terminate"},
        {"code: 123\r\n", "dump", ""},
        {"step: viewing\nsession_log: /tmp/a.log", "session_log", "/tmp/a.log"},
    };
    for (const Case& c : cases) EXPECT_EQ(readLineField(c.text, c.name), c.value) << c.name;
}

// Python's email parser reads a body of three parts and the closing line.
TEST(ReportDocuments, MultipartPartsParseInPython) {
    const std::string boundary = "----halcyte0123";
    std::string body;
    MultipartWriter writer(body, boundary);
    writer.addPart("report", std::nullopt, "application/json", "{\"a\":1}");
    writer.addPart("log", "log.txt", "text/plain", "line one\nline two\n");
    // The explicit length keeps the leading zero byte; built from the bare literal, the string
    // would be empty.
    writer.addPart("dump", "crash.dmp", "application/octet-stream", std::string("\x00\x01\x02", 3));
    // The writer adds parts only, so its caller must append the closing boundary line once the
    // last part is in.
    body += "--" + boundary + "--\r\n";
    EXPECT_NE(body.find("Content-Disposition: form-data; name=\"report\"\r\n"), std::string::npos);
    const std::string folder = test_support::freshFolder("report-multipart");
    // The body goes to Python through a file because a command-line argument cannot hold the zero
    // byte of the dump part.
    const fs::path file = writeFile(folder, "body", body);
    const std::string parse = R"(import email, email.policy, sys
head = b'Content-Type: multipart/form-data; boundary=' + sys.argv[2].encode() + b'\r\n\r\n'
m = email.message_from_bytes(head + open(sys.argv[1], 'rb').read(), policy=email.policy.HTTP)
for p in m.iter_parts():
    print(p.get_param('name', header='content-disposition'), p.get_filename(), p.get_content_type(),
          p.get_payload(decode=True))
)";
    EXPECT_EQ(peers::python(parse, {file.string(), boundary}),
              "report None application/json b'{\"a\":1}'\n"
              "log log.txt text/plain b'line one\\nline two\\n'\n"
              "dump crash.dmp application/octet-stream b'\\x00\\x01\\x02'\n");
}

}  // namespace
