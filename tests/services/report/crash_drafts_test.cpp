// The previous run's crash files: which become drafts, what a draft may attach, and the
// offer at start that sends them and marks them.

#include "report_test_support.h"
#include "services/crash_file.h"
#include "services/report/crash_drafts.h"
#include "services/report/report_files.h"

#include <unistd.h>

#include <regex>

namespace {

using namespace report_test;

// A crash file as the crash capture writes it, with CR LF lines.
fs::path crashFile(const fs::path& logs, const std::string& pid, const std::string& sessionLog = "",
                   const std::string& dump = "", const std::string& magic = "HALCYTE CRASH v1") {
    fs::create_directories(logs);
    const fs::path path = logs / ("viewer-crash-" + pid + ".txt");
    std::ofstream(path, std::ios::binary) << magic << "\r\nwhat: unhandled exception\r\ncode: 0xc0000005\r\n"
                                          << "address: halcyte+0x1f00\r\nstep: viewing a scene\r\n"
                                          << "session_log: " << sessionLog << "\r\ndump: " << dump << "\r\n";
    return path;
}

TEST(CrashDrafts, OneDraftPerCrashOfAnotherProcessNotYetOffered) {
    const fs::path logs = fs::path(test_support::freshFolder("crash_drafts")) / "logs";
    const fs::path crash = crashFile(logs, "1234");
    crashFile(logs, std::to_string(::getpid()));                  // this process's own
    crashFile(logs, "77", "", "", "SOMETHING ELSE v1");           // no magic
    crashFile(logs, "55");
    std::ofstream(logs / "viewer-crash-55.txt.offered") << "2026-01-01T00:00:00Z\n";
    std::ofstream(logs / "viewer-crash-66.log") << "HALCYTE CRASH v1\r\n";
    const auto drafts = problem_report::crashDraftsIn(logs, ::getpid());
    ASSERT_EQ(drafts.size(), 1u);
    const problem_report::Draft& d = drafts[0];
    EXPECT_EQ(d.kind, problem_report::ProblemKind::crash);
    EXPECT_EQ(d.crashFile, crash);
    EXPECT_EQ(d.summary, "Halcyte closed unexpectedly (unhandled exception 0xc0000005 at halcyte+0x1f00)");
    EXPECT_EQ(d.step, "viewing a scene");
    EXPECT_TRUE(d.logFiles.empty());
    EXPECT_TRUE(d.dumpFile.empty());

    problem_report::markCrashOffered(d);
    const std::string marker = problem_report::readWholeFile(crash.string() + ".offered");
    EXPECT_TRUE(std::regex_match(marker, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\n)"))) << marker;
    EXPECT_TRUE(problem_report::crashDraftsIn(logs, ::getpid()).empty());
    EXPECT_FALSE(fs::exists(logs / ("viewer-crash-" + std::to_string(::getpid()) + ".txt.offered")));
}

// A crash file only points at files of the logs folder that are ours: a studio session log
// and the dump named like the crash file. Every other path stays out of the draft.
TEST(CrashDrafts, OnlyOurSessionLogAndOurDumpAreAttached) {
    const fs::path base = test_support::freshFolder("crash_drafts_paths");
    const fs::path logs = base / "logs";
    fs::create_directories(logs);
    const fs::path studioLog = logs / "studio-20260101-101010-1234.log";
    std::ofstream(studioLog) << "HALCYTE SESSION LOG\n";
    std::ofstream(logs / "notes.log") << "x";
    std::ofstream(base / "secret.txt") << "x";
    std::ofstream(logs / "viewer-crash-1234.dmp") << "dump";
    std::ofstream(logs / "viewer-crash-99.dmp") << "dump";
    fs::create_symlink(base / "secret.txt", logs / "studio-20260101-101010-7.log");
    const fs::path beside = logs / "viewer-crash-1234.dmp";
    const struct {
        const char* what;
        std::string sessionLog, dump;
        fs::path keptLog, keptDump;
    } rows[] = {
        {"ours", studioLog.string(), beside.string(), studioLog, beside},
        {"no dump value: the one beside", studioLog.string(), "", studioLog, beside},
        {"a file elsewhere", (base / "secret.txt").string(), (base / "secret.txt").string(), {}, {}},
        {"another name in the logs folder", (logs / "notes.log").string(), (logs / "viewer-crash-99.dmp").string(), {}, {}},
        {"a way out of the logs folder", (logs / ".." / "secret.txt").string(), (logs / ".." / "logs" / "x.dmp").string(), {}, {}},
        {"a relative path", "studio-20260101-101010-1234.log", "viewer-crash-1234.dmp", {}, {}},
        {"a link named like a log", (logs / "studio-20260101-101010-7.log").string(), "", {}, beside},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        crashFile(logs, "1234", row.sessionLog, row.dump);
        const auto drafts = problem_report::crashDraftsIn(logs, ::getpid());
        ASSERT_EQ(drafts.size(), 1u);
        EXPECT_EQ(drafts[0].logFiles, row.keptLog.empty() ? std::vector<fs::path>{} : std::vector<fs::path>{row.keptLog});
        EXPECT_EQ(drafts[0].dumpFile, row.keptDump);
    }
}

// Two crashes alike in what, code and address are two problems (their files differ): both
// are queued, each gets a "crash_detected" event, and the next start offers neither. With
// automatic reports off the files are only marked.
TEST(CrashDrafts, TheOfferSendsEveryCrashOnceAndMarksThem) {
    for (const bool automatic : {true, false}) {
        SCOPED_TRACE(automatic);
        TelemetryUser user(automatic ? "crash_offer_on" : "crash_offer_off", "", kApi);
        user.setAccount("autoReports", automatic ? "1" : "0");
        const fs::path logs = user.user.base / "crash_logs";
        const fs::path a = crashFile(logs, "1001");
        const fs::path b = crashFile(logs, "1002");
        problem_report::prepareCrashFileWriter(logs);
        problem_report::resetAutomaticSending();
        test_support::LogCapture log;
        EXPECT_EQ(problem_report::offerPreviousCrashes(loadServiceConfig("studio")), automatic ? 2 : 0);
        EXPECT_EQ(log.count("REPORT auto crashes=2"), automatic ? 1u : 0u);
        EXPECT_EQ(queuedIds().size(), automatic ? 2u : 0u);
        std::size_t detected = 0;
        for (const auto& line : user.outboxLines()) detected += line.find("\"crash_detected\"") != std::string::npos;
        EXPECT_EQ(detected, automatic ? 2u : 0u);
        for (const fs::path& f : {a, b}) EXPECT_TRUE(fs::exists(f.string() + ".offered")) << f;
        EXPECT_EQ(problem_report::offerPreviousCrashes(loadServiceConfig("studio")), 0);
        EXPECT_EQ(queuedIds().size(), automatic ? 2u : 0u);
        problem_report::prepareCrashFileWriter("");
    }
}

}  // namespace
