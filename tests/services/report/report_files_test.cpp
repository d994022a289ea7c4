/*
 * Checks the small file helpers behind problem reports against real files: reading a log's tail,
 * reading and writing whole files, the stored session log path, the logs folder and random hex
 * names. Most tests write their input through writeFile and compare the bytes that come back. The
 * session log path is state shared by the whole process, so its test expects that nothing has set
 * it earlier. The logs folder depends on environment variables and on crash capture, so each of
 * its cases runs in a forked child.
 */
#include "services/report/report_files.h"

#include "app/process/switches.h"
#include "services/crash_capture.h"
#include "storage/user_folders.h"
#include "support/forked_child.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

std::filesystem::path writeFile(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = std::filesystem::path(test_support::freshFolder("report-files")) / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

}  // namespace

TEST(ReportFiles, FileTailStartsAtALineWhenCut) {
    std::string lines;  // 100 bytes: ten lines of nine letters and an LF
    for (char c = 'a'; c < 'k'; ++c) lines += std::string(9, c) + "\n";
    const std::string noLines(100, 'z');
    std::string lateLine = std::string(5000, 'q') + "\n" + std::string(99, 'r');
    struct Case {
        std::string bytes;
        std::size_t limit;
        std::string tail;
    };
    // A cut tail loses everything through its first LF: of the last 40 bytes, 60 to 69 go and 30
    // remain. With no LF near the start, all of it stays. lateLine has 5100 bytes: at limit 5050
    // its LF is 4950 bytes into the tail, too far to count, while at 4100 it is 4000 bytes in and
    // only the last line is returned.
    const Case cases[] = {
        {lines, 40, lines.substr(70)},           // the last 40 start mid-line at 60
        {noLines, 40, std::string(40, 'z')},
        {lines, 200, lines},
        {lines, 100, lines},
        {lateLine, 5050, lateLine.substr(lateLine.size() - 5050)},  // its LF lies past 4095
        {lateLine, 4100, std::string(99, 'r')},  // its LF at 4000
    };
    for (const Case& c : cases) {
        const std::filesystem::path path = writeFile("tail.log", c.bytes);
        std::uint64_t size = 0;
        EXPECT_EQ(problem_report::readFileTail(path, c.limit, &size), c.tail) << c.limit;
        // The size reported is that of the whole file, even when the tail is shorter.
        EXPECT_EQ(size, c.bytes.size());
    }
    // A missing file must leave the caller's size alone, so it starts from a value the function
    // would not write by chance.
    std::uint64_t untouched = 77;
    EXPECT_EQ(problem_report::readFileTail(writeFile("gone.log", "").parent_path() / "missing.log", 40, &untouched), "");
    EXPECT_EQ(untouched, 77u);
}

TEST(ReportFiles, WholeFilesRoundTripAndWriteFailuresAreReported) {
    // The old contents are longer than the new ones, so a write that failed to truncate would
    // leave a visible remainder.
    const std::filesystem::path path = writeFile("whole.bin", "old contents that are longer");
    const std::string bytes("a\0b\r\nc", 6);
    ASSERT_TRUE(problem_report::writeWholeFile(path, bytes));
    EXPECT_EQ(problem_report::readWholeFile(path), bytes);
    EXPECT_EQ(problem_report::readWholeFile(path.parent_path() / "missing.bin"), "");
    EXPECT_FALSE(problem_report::writeWholeFile(path.parent_path() / "no-folder" / "x.bin", "x"));
    // Linux refuses each write to /dev/full for lack of space. A large text can fail while it is
    // being written, but a single byte may sit in a buffer until the flush or close, so that
    // result has to be checked as well.
    EXPECT_FALSE(problem_report::writeWholeFile("/dev/full", std::string(70000, 'x')));
    EXPECT_FALSE(problem_report::writeWholeFile("/dev/full", "x"));
}

TEST(ReportFiles, SessionLogPathCopyIsCutOnAWholeCharacter) {
    EXPECT_STREQ(problem_report::sessionLogPathText(), "");
    std::string path = "/home/ana/";
    while (path.size() < 2000) path += "\xE2\x82\xAC";  // three bytes each
    problem_report::setSessionLogPath(path);
    EXPECT_EQ(problem_report::sessionLogPath(), path);
    // The path has 2002 bytes and sessionLogPath() returns them all, but this fixed copy holds at
    // most 1023. After the 10 bytes of the folder, 337 three-byte characters fit, which makes
    // 1021.
    const std::string fixed = problem_report::sessionLogPathText();
    EXPECT_LE(fixed.size(), 1023u);
    EXPECT_GT(fixed.size(), 1020u);
    EXPECT_EQ(fixed, path.substr(0, fixed.size()));
    EXPECT_EQ((fixed.size() - 10) % 3, 0u) << "ends inside a character";
}

// The logs folder is the one crash capture was prepared with; without a home there is none,
// never a folder shared with other users such as the temporary folder.
TEST(ReportFiles, LogsFolderFollowsTheStateFolderAndIsNoneWithoutAHome) {
    const std::string home = test_support::freshFolder("report-logs");
    struct Case {
        const char* home;
        const char* state;
        std::string folder;
    };
    const Case cases[] = {
        {home.c_str(), nullptr, home + "/.local/state/halcyte/logs"},
        {home.c_str(), "/srv/state", "/srv/state/halcyte/logs"},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        // The child keeps the changed environment and the installed crash capture out of the test
        // process and away from the next case.
        const test_support::ForkedResult r = test_support::runForked([&] {
            c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
            c.state ? setenv("XDG_STATE_HOME", c.state, 1) : unsetenv("XDG_STATE_HOME");
            switches::resetForTests();
            installCrashCapture(storage::logsFolder());
            // The brackets make an empty folder visible in the output as logs=[].
            std::printf("logs=[%s]\n", problem_report::logsFolder().c_str());
            return 0;
        });
        EXPECT_EQ(r.out, "logs=[" + c.folder + "]\n") << (c.home ? c.home : "no home");
    }
}

TEST(ReportFiles, RandomHexIsFreshLowerCaseHex) {
    // The argument counts random bytes, and each becomes two digits, so 16 give 32.
    const std::string a = problem_report::randomHex(16);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, problem_report::randomHex(16));
}
