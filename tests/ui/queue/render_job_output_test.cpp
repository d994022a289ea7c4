// A render job's output read back: reads cut anywhere, carriage returns, blanks and empty
// lines, the tagged lines with their escaped paths, the eight recent lines, and the queue
// server's end line.

#include "ui/queue/render_job_output.h"
#include "ui/queue/render_job_files.h"

#include "app/process/log_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace render_queue;
namespace fs = std::filesystem;

// Feeds the reads one after another, with pending carrying an unfinished line from one read to the
// next. What is left in pending at the end is dropped, so a last line without a line feed is
// missing from the result. The views are copied into strings, so the result does not depend on the
// buffers they point into.
std::vector<std::string> lines(std::initializer_list<std::string_view> reads) {
    std::string pending;
    std::vector<std::string> out;
    for (std::string_view read : reads) splitOutputLines(pending, read, [&](std::string_view l) { out.emplace_back(l); });
    return out;
}

TEST(RenderJobOutput, ReadsAreCutIntoLines) {
    // "PROG" waits until the second read completes it as "PROGRESS 0.5"; "SAV" then waits for the
    // third.
    EXPECT_EQ(lines({"PROG", "RESS 0.5\nSAV", "ED /a elapsed_seconds=1\n"}),
              (std::vector<std::string>{"PROGRESS 0.5", "SAVED /a elapsed_seconds=1"}));
    // Trailing carriage returns and blanks are cut, and lines with nothing left are not reported.
    // The line feed that ends "two" comes in the next read, and "three" never gets one.
    EXPECT_EQ(lines({"one\r\r\n\n  \r\n", "two  \r", "\nthree"}), (std::vector<std::string>{"one", "two"}));
}

// Checks three things for a line: whether the parser keeps it as a message, what lastLine then
// holds, and the fields it sets.
TEST(RenderJobOutput, TaggedLines) {
    // Holds a blank, a quote, a backslash and a line feed. Only the escaped form fits on one
    // output line, and the parser must turn it back into exactly this path.
    const std::string odd = "/r/a b\"c\\d\nline.png";
    struct Case {
        std::string line;
        bool kept;
        void (*check)(const RenderJobOutput&, const std::string& odd);
    };
    // Progress is clamped to 0..1, so 1.7 becomes 1 and -0.2 becomes 0, and these lines are used
    // up without being kept. A frame line with an unreadable counter is kept but leaves frameFile
    // alone. A SAVED line without a time takes the whole rest as the path, blank included. A
    // fallback line counts only with saved= ahead of reason=.
    const Case cases[] = {
        {"PROGRESS 1.7", false, [](const RenderJobOutput& j, const std::string&) { EXPECT_EQ(j.progress, 1); }},
        {"PROGRESS -0.2", false, [](const RenderJobOutput& j, const std::string&) { EXPECT_EQ(j.progress, 0); }},
        {"PROGRESS x", false, [](const RenderJobOutput& j, const std::string&) { EXPECT_EQ(j.progress, 0); }},
        {"SEQUENCE START frames=120", true, [](const RenderJobOutput& j, const std::string&) { EXPECT_EQ(j.frameCount, 120u); }},
        {"SEQUENCE FRAME 4/120 " + log_stream::escapeValue(odd) + " samples=256", true,
         [](const RenderJobOutput& j, const std::string& o) {
             EXPECT_EQ(j.currentFrame, 4u);
             EXPECT_EQ(j.frameFile, o);
         }},
        {"SEQUENCE FRAME 5/120 /f/x_0005.png skipped", true,
         [](const RenderJobOutput& j, const std::string&) { EXPECT_EQ(j.frameFile, "/f/x_0005.png"); }},
        {"SEQUENCE FRAME x/y /f/bad.png skipped", true,
         [](const RenderJobOutput& j, const std::string&) { EXPECT_EQ(j.frameFile, "/f/keep.png"); }},
        {"GPU WAIT seconds=12", true,
         [](const RenderJobOutput& j, const std::string&) { EXPECT_EQ(j.phase, "GPU busy (other programs), waiting 12 s"); }},
        {"GPU WAIT seconds=12 done ok", true, [](const RenderJobOutput& j, const std::string&) { EXPECT_EQ(j.phase, ""); }},
        {"GPU WAIT begin", true, [](const RenderJobOutput& j, const std::string&) { EXPECT_EQ(j.phase, ""); }},
        {"BATCH GPU RECOVERY retry=1", true,
         [](const RenderJobOutput& j, const std::string&) { EXPECT_EQ(j.phase, "graphics driver reset, rendering again"); }},
        {"SAVED " + log_stream::escapeValue(odd) + " elapsed_seconds=81.5", true,
         [](const RenderJobOutput& j, const std::string& o) {
             EXPECT_EQ(j.savedPath, o);
             EXPECT_EQ(j.elapsedSeconds, 81.5);
         }},
        {"SAVED /r/x y.png", true, [](const RenderJobOutput& j, const std::string&) { EXPECT_EQ(j.savedPath, "/r/x y.png"); }},
        {"OUTPUT FALLBACK requested=/a saved=" + log_stream::escapeValue(odd) + " reason=read-only", true,
         [](const RenderJobOutput& j, const std::string& o) {
             EXPECT_EQ(j.fallbackPath, o);
             EXPECT_EQ(j.fallbackReason, "read-only");
         }},
        {"OUTPUT FALLBACK requested=/a reason=x saved=/b", true,
         [](const RenderJobOutput& j, const std::string&) { EXPECT_EQ(j.fallbackPath, ""); }},
        {"ADAPTIVE threshold=0.01 samples_max=300 samples_mean=120.5", true,
         [](const RenderJobOutput& j, const std::string&) {
             // The largest sample count goes into samples; the mean has a field of its own and
             // keeps its fraction.
             EXPECT_EQ(j.samples, 300u);
             EXPECT_EQ(j.meanSamples, 120.5);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        RenderJobOutput job;
        // A preset value, so that the x/y case can tell "left alone" from "cleared".
        job.frameFile = "/f/keep.png";
        EXPECT_EQ(parseRenderJobLine(job, c.line, false), c.kept);
        EXPECT_EQ(job.lastLine, c.kept ? c.line : "");
        c.check(job, odd);
    }
}

TEST(RenderJobOutput, TenLinesKeepTheLastEight) {
    RenderJobOutput job;
    for (int i = 1; i <= 10; ++i) parseRenderJobLine(job, "line " + std::to_string(i), false);
    parseRenderJobLine(job, "PROGRESS 0.5", false);
    ASSERT_EQ(job.recentLines.size(), 8u);
    EXPECT_EQ(job.recentLines.front(), "line 3");
    EXPECT_EQ(job.recentLines.back(), "line 10");
    EXPECT_EQ(job.lastLine, "line 10");
}

TEST(RenderJobOutput, TheServersEndLine) {
    const std::pair<const char*, int> cases[] = {
        {"QUEUE JOB END code=0 seconds=1.0", 0},
        {"QUEUE JOB END code=2 seconds=1.0", 2},
        // No digits: no report of success.
        {"QUEUE JOB END code= seconds=1.0", 1},
        {"QUEUE JOB END code=x", 1},
        {"QUEUE JOB END code=", 1},
    };
    // With true as the last argument the end line is taken as the server's: it is not kept as a
    // message, and its code is stored. Codes 0 and 2 pass through, and a code without digits
    // becomes 1.
    for (const auto& [line, code] : cases) {
        RenderJobOutput job;
        EXPECT_FALSE(parseRenderJobLine(job, line, true)) << line;
        EXPECT_EQ(job.serverEndCode, code) << line;
    }
    // A direct child's line that looks like it is only a line.
    RenderJobOutput job;
    EXPECT_TRUE(parseRenderJobLine(job, "QUEUE JOB END code=0", false));
    EXPECT_FALSE(job.serverEndCode);
}

TEST(RenderJobFiles, JobsOfOneMillisecondGetNamesOfTheirOwn) {
    // The process id keeps test processes that run side by side apart, and clearing the folder
    // first matters because a leftover file would shift the -2 suffixes expected below.
    const fs::path folder = fs::temp_directory_path() / ("job-files-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path first = createJobProjectFile(folder, 42, 1234);
    // The same two numbers again: the name is already taken, so this file gets -2 and the first
    // job's file is not reused.
    const fs::path second = createJobProjectFile(folder, 42, 1234);
    EXPECT_EQ(first.filename(), "job-42-1234.pstudio");
    EXPECT_EQ(second.filename(), "job-42-1234-2.pstudio");
    // The sibling's name is built from the project file's, so it carries the -2 along and can't
    // collide with the first job's.
    EXPECT_EQ(jobSiblingFile(second, ".live.json").filename(), "job-42-1234-2.live.json");
    struct stat st {};
    ASSERT_EQ(::stat(second.c_str(), &st), 0);
    // The mask removes the file type bits; what remains must be read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::tm local{};
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 mean December 2026.
    local.tm_year = 126, local.tm_mon = 11, local.tm_mday = 6, local.tm_hour = 7, local.tm_min = 8, local.tm_sec = 9;
    // Only the last five digits of the number go into the name: 1234567 gives 34567. A second log
    // of the same second and number gets -2, like the project files.
    EXPECT_EQ(createJobLogFile(folder, local, 1234567).filename(), "render-20261206-070809-34567.log");
    EXPECT_EQ(createJobLogFile(folder, local, 1234567).filename(), "render-20261206-070809-34567-2.log");
    fs::remove_all(folder);
}

}  // namespace
