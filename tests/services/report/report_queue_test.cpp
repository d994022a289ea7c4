// The queue on disk: private folders, complete reports only, the caps of 10 reports and
// 64 MiB, and dumps that are too large.

#include "report_test_support.h"

namespace {

using namespace report_test;
using problem_report::ProblemKind;

// Runs queueReport against a queue on disk and checks the result from several sides: the files in
// the report folder, the ids that a fresh load lists, and the lines written to the log or standard
// error. Each test creates its TelemetryUser before loading a config, because the helpers load the
// config again themselves and must find the same folders. Ages are set through the time of
// report.json, which decides both the order of the list and which report is dropped first.
constexpr std::uintmax_t kMiB = 1048576;

TEST(ReportQueue, AReportIsPrivateAndCountsOnceItsSummaryIsWhole) {
    TelemetryUser user("report_queue_private", "", kApi);
    const auto id = problem_report::queueReport(loadServiceConfig("studio"), draftOf(ProblemKind::user, "one"));
    ASSERT_TRUE(id);
    EXPECT_TRUE(id->starts_with("loc_"));
    // The 4 characters of "loc_" and 16 lower-case hex digits make 20; the search below starts at
    // index 4 to skip the prefix.
    EXPECT_EQ(id->size(), 20u);
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef", 4), std::string::npos) << *id;
    const fs::path folder = reportFolder(*id);
    for (const fs::path& f : {folder.parent_path(), folder})
        EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms::owner_all) << f;
    for (const char* name : {"log.txt", "report.json"})
        EXPECT_EQ(fs::status(folder / name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << name;
    // A folder whose report.json is missing (being written) or does not parse is not queued.
    fs::create_directories(folder.parent_path() / "loc_00000000000000aa");
    // The second folder does have a report.json, but its JSON stops after the first key. Together
    // the two folders cover a missing summary and an unreadable one, and neither may hide the good
    // report.
    fs::create_directories(folder.parent_path() / "loc_00000000000000bb");
    std::ofstream(folder.parent_path() / "loc_00000000000000bb" / "report.json") << "{\"kind\":";
    EXPECT_EQ(queuedIds(), std::vector<std::string>{*id});
    const auto queue = problem_report::loadQueuedReports(loadServiceConfig("studio"));
    EXPECT_EQ(queue[0].kind, "user");
    // The size counts the summary file as well as the text, so the total cap applies to everything
    // stored for a report.
    EXPECT_EQ(queue[0].bytes, static_cast<std::int64_t>(fs::file_size(folder / "log.txt") + fs::file_size(folder / "report.json")));
}

// Ten reports of different ages: the 11th drops the oldest and only it.
TEST(ReportQueue, TheEleventhReportDropsTheOldest) {
    TelemetryUser user("report_queue_eleven", "", kApi);
    const ServiceConfig config = loadServiceConfig("studio");
    std::vector<std::string> ids;
    for (int i = 0; i < 10; ++i) {
        ids.push_back(*problem_report::queueReport(config, draftOf(ProblemKind::render, "r" + std::to_string(i))));
        // The ages run from 1000 seconds for r0 down to 910 for r9. Without these steps all ten
        // would be written within moments of each other and the oldest could not be told apart by
        // time.
        ageReport(reportFolder(ids.back()), 1000 - i * 10);
    }
    std::optional<std::string> newest;
    const std::string err = standardErrorOf([&] { newest = problem_report::queueReport(config, draftOf(ProblemKind::render, "r10")); });
    ASSERT_TRUE(newest);
    // Comparing the whole output, not searching in it, also proves that no second report was
    // dropped.
    EXPECT_EQ(err, "REPORT queue full: dropped " + ids[0] + "\n");
    std::vector<std::string> expected(ids.begin() + 1, ids.end());
    expected.push_back(*newest);
    EXPECT_EQ(queuedIds(), expected);
}

// Four reports of 17 MiB (a whole text report and a whole dump) were queued before the cap
// came into play; a fifth of the same size drops the two oldest. A 20 MiB dump is left out.
TEST(ReportQueue, SixtyFourMebibytesAndDumpsUpToSixteen) {
    TelemetryUser user("report_queue_bytes", "", kApi);
    const ServiceConfig config = loadServiceConfig("studio");
    const fs::path log = user.user.base / "big.log";
    {
        std::ofstream out(log, std::ios::binary);
        const std::string line(99, 'x');
        // Each line is 100 bytes with its line end, and 2097152 / 100 gives 20971 lines, so the
        // log is about 2 MiB: twice what log.txt may hold, which forces it to be cut.
        for (std::uintmax_t i = 0; i < 2 * kMiB / 100; ++i) out << line << '\n';
    }
    problem_report::Draft big = draftOf(ProblemKind::user, "big");
    big.logFiles = {log};
    big.dumpFile = fileOfSize(user.user.base / "crash16.dmp", 16 * kMiB);
    big.attachDump = true;
    test_support::LogCapture capture;
    const auto first = problem_report::queueReport(config, big);
    ASSERT_TRUE(first);
    const std::uintmax_t text = fs::file_size(reportFolder(*first) / "log.txt");
    EXPECT_LE(text, kMiB);
    // The lower bound shows that the cut keeps nearly all the allowed text, at most 4 KiB short of
    // 1 MiB.
    EXPECT_GT(text, kMiB - 4096);
    // A dump of exactly 16 MiB is still attached, so the limit is inclusive.
    EXPECT_EQ(fs::file_size(reportFolder(*first) / "crash.dmp"), 16 * kMiB);
    EXPECT_EQ(capture.count("REPORT queued id=" + *first + " kind=user log_bytes=" + std::to_string(text) +
                            " dump_bytes=16777216 redacted=1"),
              1u);
    std::vector<std::string> old{*first};
    ageReport(reportFolder(*first), 400);
    for (int i = 1; i < 4; ++i) {
        const std::string id = "loc_000000000000000" + std::to_string(i);
        // Copying the folder bypasses queueReport and so its caps, which lets about 68 MiB build
        // up. The copies share one report.json, so the distinct ids expected below come from the
        // folder names.
        fs::copy(reportFolder(*first), reportFolder(id));
        ageReport(reportFolder(id), 400 - i * 10);
        old.push_back(id);
    }
    ASSERT_EQ(queuedIds(), old);
    std::optional<std::string> fifth;
    const std::string err = standardErrorOf([&] { fifth = problem_report::queueReport(config, big); });
    ASSERT_TRUE(fifth);
    // Five reports make about 85 MiB; dropping one leaves 68, still over 64, and dropping the
    // second leaves 51. The new report itself is never the one to go.
    EXPECT_EQ(err, "REPORT queue full: dropped " + old[0] + "\nREPORT queue full: dropped " + old[1] + "\n");
    EXPECT_EQ(queuedIds(), (std::vector<std::string>{old[2], old[3], *fifth}));

    problem_report::Draft large = draftOf(ProblemKind::user, "large dump");
    large.dumpFile = fileOfSize(user.user.base / "crash20.dmp", 20 * kMiB);
    large.attachDump = true;
    std::optional<std::string> id;
    const std::string largeErr = standardErrorOf([&] { id = problem_report::queueReport(config, large); });
    ASSERT_TRUE(id);
    EXPECT_NE(largeErr.find("REPORT dump not attached (larger than the limit)\n"), std::string::npos) << largeErr;
    // Only the dump is refused: the report is queued all the same, and its log line gives
    // dump_bytes=0.
    EXPECT_FALSE(fs::exists(reportFolder(*id) / "crash.dmp"));
    const auto lines = capture.lines();
    EXPECT_TRUE(lines.back().starts_with("REPORT queued id=" + *id + " kind=user ")) << lines.back();
    EXPECT_TRUE(lines.back().ends_with(" dump_bytes=0 redacted=1")) << lines.back();
}

}  // namespace
