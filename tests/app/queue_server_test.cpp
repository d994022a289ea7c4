/*
 * Feeds job lines to a queue server over standard input and checks its line protocol: a ready
 * line, one end line per job on standard output, and rejections and failures on standard error.
 * Most tests run a small driver that echoes the arguments of each job and obeys words such as
 * exit=7 or throw-int. The last test runs the real program with --serve-queue. The whole input is
 * handed over at the start, so a server ends at a quit line or at the end of input.
 */
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

namespace {

using test_support::runProcess;

// The space in the path shows that the program path reaches the job as one argument.
const std::string kProgram = "/opt/my halcyte/bin/halcyte";

// Splits at line feeds only, so a stray carriage return stays in the line and makes comparisons
// fail. Empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

test_support::ProcessResult serve(const std::string& input, const std::string& program = kProgram) {
    test_support::ProcessOptions options;
    options.input = input;
    options.timeout = std::chrono::milliseconds(30000);
    return runProcess(QUEUE_SERVER_DRIVER, {program}, options);
}

// The job-end lines of a run, with the seconds checked for their one-decimal form.
std::vector<std::string> endCodes(const std::string& out) {
    std::vector<std::string> codes;
    const std::regex end(R"(QUEUE JOB END code=(-?\d+) seconds=\d+\.\d)");
    for (const auto& l : lines(out)) {
        std::smatch m;
        // regex_match must cover the whole line, so seconds=1.25 does not match. The else branch
        // then reports such a line instead of dropping it silently.
        if (std::regex_match(l, m, end)) codes.push_back(m[1]);
        else EXPECT_EQ(l.find("QUEUE JOB END"), std::string::npos) << "malformed: " << l;
    }
    return codes;
}

TEST(QueueServer, RunsEachRenderLineAndReportsItsEnd) {
    // The first line checks quoting: the quoted path stays one argument and both backslashes after
    // out survive. The second ends in spaces and two carriage returns, which must not become part
    // of exit=7.
    auto r = serve("--render \"C:\\My Scenes\\room.pstudio\" out\\\\ exit=0\r\n"
                   "--render scene exit=7  \r\r\n"
                   "quit\n"
                   "--render never-run\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto out = lines(r.out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], "QUEUE SERVER READY");
    // The count of 5 includes the program and the trailing exit=0, which is not compared here.
    const std::vector<std::string> firstJob = {
        "JOB argc=5",
        "ARG [" + kProgram + "]",
        "ARG [--render]",
        "ARG [C:\\My Scenes\\room.pstudio]",
        "ARG [out\\\\]",
    };
    for (size_t i = 0; i < firstJob.size(); ++i) EXPECT_EQ(out.at(i + 1), firstJob[i]);
    EXPECT_EQ(endCodes(r.out), (std::vector<std::string>{"0", "7"}));
    EXPECT_EQ(r.out.find("never-run"), std::string::npos);
    EXPECT_EQ(r.err, "");

    // A program path with a quote in it stays one argument and moves no job argument.
    const std::string odd = "/opt/odd\"name/halcyte";
    auto q = serve("--render a\n", odd);
    auto qLines = lines(q.out);
    // Guards the indexes below: the ready line, the count and three arguments make five lines.
    ASSERT_GE(qLines.size(), 5u) << q.out;
    EXPECT_EQ(qLines[1], "JOB argc=3");
    EXPECT_EQ(qLines[2], "ARG [" + odd + "]");
    EXPECT_EQ(qLines[4], "ARG [a]");
}

TEST(QueueServer, RejectsAndReportsFailedJobsAndCarriesOn) {
    struct Case {
        const char* line;
        const char* code;
        const char* errLine;  // empty: nothing on standard error
    };
    // The first argument decides, after quotes are removed: a quoted --render is accepted, while a
    // --render in second place is not. Quit with a capital is an ordinary line and is rejected. A
    // thrown value without a message is reported without a colon and text.
    const Case cases[] = {
        {"--render", "1", "QUEUE JOB rejected: not a --render command"},
        {"Quit", "1", "QUEUE JOB rejected: not a --render command"},
        {"--warm-shaders --render x", "1", "QUEUE JOB rejected: not a --render command"},
        {"cli project info x", "1", "QUEUE JOB rejected: not a --render command"},
        {"\"--render\" x exit=3", "3", ""},
        {"--render x \"throw=Scene file is missing\"", "1", "QUEUE JOB failed: Scene file is missing"},
        {"--render x throw-int", "1", "QUEUE JOB failed"},
    };
    std::string input;
    for (const auto& c : cases) input += std::string(c.line) + "\n";
    // All the lines go to one server, so each row also shows that the rejections and failures
    // before it did not stop the queue.
    auto r = serve(input);
    ASSERT_EQ(r.exitCode, 0);

    std::vector<std::string> expectedCodes, expectedErr;
    for (const auto& c : cases) {
        expectedCodes.push_back(c.code);
        // Rows with an empty errLine add nothing, so the comparison below also proves that the job
        // with exit code 3 left standard error empty.
        if (*c.errLine) expectedErr.push_back(c.errLine);
    }
    EXPECT_EQ(endCodes(r.out), expectedCodes);
    EXPECT_EQ(lines(r.err), expectedErr);
    // A rejected line never reaches the runner.
    EXPECT_EQ(r.out.find("ARG [--warm-shaders]"), std::string::npos);
    EXPECT_EQ(r.out.find("ARG [project]"), std::string::npos);
}

TEST(QueueServer, BlankLinesAreSilentAndTheLastLineNeedsNoNewline) {
    struct Case {
        const char* input;
        std::vector<std::string> codes;
    };
    // Spaces and carriage returns alone make a blank line, and quit may be followed by them too.
    // The last two rows end without a newline, and their final job must still run.
    const Case cases[] = {
        {"\n   \n\r\n \r \n", {}},
        {"", {}},
        {"quit \r\n--render x\n", {}},
        {"\n--render x exit=4", {"4"}},
        {"--render x exit=5\n\n--render y exit=6 \r", {"5", "6"}},
    };
    for (const auto& c : cases) {
        auto r = serve(c.input);
        ASSERT_EQ(r.exitCode, 0);
        EXPECT_EQ(endCodes(r.out), c.codes) << "input: " << c.input;
        EXPECT_EQ(r.err, "");
        // Without jobs the ready line must be the entire output, so neither a blank line nor quit
        // gets an end line.
        if (c.codes.empty()) {
            EXPECT_EQ(r.out, "QUEUE SERVER READY\n") << "input: " << c.input;
        }
    }
}

TEST(QueueServer, TheProgramServesJobLinesInItsOwnProcess) {
    const std::string home = test_support::freshFolder("queue-home");
    test_support::ProcessOptions options;
    options.input = "\n--render\n--render \"" + home + "/no such scene.pgr\" \"" + home + "/out.png\" 16\r\n"
                    "--render a.pgr b.png 16 --no-such-option";
    // Points the home and the XDG folders into the fresh folder, so the run neither reads nor
    // changes the user's own files.
    options.setEnv = {{"HOME", home}, {"XDG_CACHE_HOME", home + "/cache"}, {"XDG_CONFIG_HOME", home + "/config"},
                      {"XDG_STATE_HOME", home + "/state"}, {"XDG_DATA_HOME", home + "/data"}};
    options.timeout = std::chrono::milliseconds(60000);
    auto r = runProcess(test_support::halcyteBinary(), {"--serve-queue"}, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto out = lines(r.out);
    // The real program may print other lines first, so the ready line is searched for instead of
    // being expected at index 0.
    auto ready = std::find(out.begin(), out.end(), "QUEUE SERVER READY");
    ASSERT_NE(ready, out.end()) << r.out;
    EXPECT_EQ(std::count(out.begin(), out.end(), "QUEUE SERVER READY"), 1);
    // A rejected line, a job that fails (no such scene), a command-line error (usage, code 2).
    EXPECT_EQ(endCodes(r.out), (std::vector<std::string>{"1", "1", "2"}));
    for (auto it = out.begin(); it != ready; ++it) EXPECT_EQ(it->find("QUEUE JOB"), std::string::npos);
    // Only the first error line is fixed, since it belongs to the rejected first job. What the two
    // later jobs print is left open.
    EXPECT_EQ(lines(r.err).at(0), "QUEUE JOB rejected: not a --render command");
}

}  // namespace
