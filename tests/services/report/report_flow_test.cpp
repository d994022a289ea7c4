// From a failure to the queue: the automatic sending policy on an injected clock, the pending
// draft, and what an automatic report may carry.

#include "report_test_support.h"

namespace {

using namespace report_test;
using problem_report::ProblemKind;

// One call after another on one clock: the 10-minute rule per key (kind, summary, crash
// file), skips of that rule spend nothing, and the 21st report of the process is skipped
// whatever its key.
TEST(ReportPolicy, SameProblemOncePerTenMinutesAndTwentyPerProcess) {
    TelemetryUser user("report_policy", "", kApi);
    ServiceConfig config = loadServiceConfig("studio");
    std::int64_t now = 1700000000;
    config.clock = [&] { return now; };
    problem_report::resetAutomaticSending();
    const std::string same = "REPORT auto skipped (same error within 10 minutes)\n";
    const std::string full = "REPORT auto skipped (20 this session)\n";
    struct Step {
        std::int64_t at;
        ProblemKind kind;
        std::string summary, crashFile;
        bool queued;
        std::string err;
    };
    std::vector<Step> steps = {
        {0, ProblemKind::render, "render failed", "", true, ""},
        {60, ProblemKind::render, "render failed", "", false, same},
        {599, ProblemKind::render, "render failed", "", false, same},
        {60, ProblemKind::scene_load, "render failed", "", true, ""},         // another kind
        {60, ProblemKind::crash, "closed", "/logs/viewer-crash-1.txt", true, ""},
        {60, ProblemKind::crash, "closed", "/logs/viewer-crash-2.txt", true, ""},  // another crash file
        {600, ProblemKind::render, "render failed", "", true, ""},
    };
    // 5 queued so far: 15 more new keys reach 20, and then even a new key is skipped.
    for (int i = 0; i < 15; ++i) steps.push_back({700, ProblemKind::render, "failure " + std::to_string(i), "", true, ""});
    steps.push_back({700, ProblemKind::render, "a new failure", "", false, full});
    steps.push_back({5000, ProblemKind::render, "render failed", "", false, full});
    test_support::LogCapture log;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.summary + " at " + std::to_string(step.at));
        now = 1700000000 + step.at;
        problem_report::Draft draft = draftOf(step.kind, step.summary);
        draft.crashFile = step.crashFile;
        std::optional<std::string> id;
        const std::string err = standardErrorOf([&] { id = problem_report::sendAutomatically(config, draft); });
        EXPECT_EQ(id.has_value(), step.queued);
        if (step.queued) {
            EXPECT_EQ(err.find("REPORT auto skipped"), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, step.err);
        }
    }
    EXPECT_EQ(log.count("REPORT auto queued id=loc_"), 20u);
}

// With automatic reports off the failure is only kept for "Send report..."; with them on it
// is queued as well. The details keep their first 16000 bytes on a whole character, and the
// job's log comes first among the logs.
TEST(ReportPolicy, ReportProblemKeepsThePendingDraftAndQueuesOnlyWithConsent) {
    // "a", 9999 two-byte characters, "b": 20000 bytes; the cut falls inside a character.
    std::string details = "a";
    for (int i = 0; i < 9999; ++i) details += "\xC3\xA9";
    details += "b";
    for (const bool automatic : {false, true}) {
        SCOPED_TRACE(automatic);
        TelemetryUser user("report_consent", "", kApi);
        user.setAccount("autoReports", automatic ? "1" : "0");
        const fs::path jobLog = fileOfSize(user.user.base / "job.log", 10);
        problem_report::resetAutomaticSending();
        problem_report::reportProblem(ProblemKind::render, "the render failed", details, jobLog);
        const auto pending = problem_report::pendingDraft();
        ASSERT_TRUE(pending);
        EXPECT_EQ(pending->summary, "the render failed");
        EXPECT_EQ(pending->details.size(), 15999u);
        EXPECT_EQ(pending->details, details.substr(0, 15999));
        ASSERT_FALSE(pending->logFiles.empty());
        EXPECT_EQ(pending->logFiles.front(), jobLog);
        EXPECT_FALSE(pending->automatic);
        EXPECT_EQ(queuedIds().size(), automatic ? 1u : 0u);
    }
}

// An automatic report leaves its names redacted and its dump behind, whatever the draft asked.
TEST(ReportPolicy, AnAutomaticReportCarriesNoNamesAndNoDump) {
    TelemetryUser user("report_auto_dump", "", kApi);
    problem_report::resetAutomaticSending();
    problem_report::Draft draft = draftOf(ProblemKind::crash, "closed");
    draft.dumpFile = fileOfSize(user.user.base / "viewer-crash-9.dmp", 4096);
    draft.attachDump = true;
    draft.includeNames = true;
    test_support::LogCapture log;
    const auto id = problem_report::sendAutomatically(loadServiceConfig("studio"), draft);
    ASSERT_TRUE(id);
    EXPECT_FALSE(fs::exists(reportFolder(*id) / "crash.dmp"));
    EXPECT_EQ(log.count("REPORT queued id=" + *id + " kind=crash log_bytes="), 1u);
    const std::string queued = log.lines().front();
    EXPECT_TRUE(queued.ends_with(" dump_bytes=0 redacted=1")) << queued;
    EXPECT_EQ(log.count("REPORT auto queued id=" + *id + " kind=crash"), 1u);
}

}  // namespace
