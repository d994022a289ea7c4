// The update log and the updater's small-file readers.

#include "services/update/update_json.h"
#include "services/update/update_log.h"
#include "support/log_capture.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace halcyte_update;

// Checks what writeUpdateLog puts in the file and on the captured log stream, and how the JSON and
// small-file readers treat odd input. The log path is state shared by the whole process: LogFolder
// sets it for one test and clears it afterwards, and fileLines reads the file back as raw lines.
// The reader tests need no log and call their functions directly.
std::vector<std::string> fileLines(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The file member is built from folder, so their order matters. Clearing the path in the
// destructor keeps later tests from writing into this folder, even when a test stops early on a
// failed assertion.
struct LogFolder {
    fs::path folder = test_support::freshFolder("update_log");
    fs::path file = folder / "update.log";
    LogFolder() { setUpdateLogPath(file); }
    ~LogFolder() { setUpdateLogPath({}); }
};

TEST(UpdateLog, AFileAboveOneMebibyteStartsAfreshAndOneAtTheLimitGrows) {
    const struct {
        std::uintmax_t size;
        bool kept;
    } rows[] = {{1048577, false}, {1048576, true}};
    for (const auto& row : rows) {
        LogFolder log;
        { std::ofstream(log.file, std::ios::binary) << std::string(row.size, 'x'); }
        // The block above has closed its stream by now, so the full size is on disk when the log
        // checks it.
        writeUpdateLog("check started");
        const std::uintmax_t size = fs::file_size(log.file);
        // Only the length of this sample matters: 19 characters of time stamp, a space, 13 of text
        // and the line feed make 34. The file therefore ends at 34 bytes when restarted, or at
        // 1048576 + 34 = 1048610 when kept.
        const std::uintmax_t line = std::string("2026-01-01 00:00:00 check started\n").size();
        EXPECT_EQ(size, row.kept ? row.size + line : line) << row.size;
    }
}

TEST(UpdateLog, LinesFromManyThreadsStayWholeAndALineFeedCannotStartAnother) {
    LogFolder log;
    test_support::LogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) writeUpdateLog("thread " + std::to_string(t) + " step " + std::to_string(i));
        });
    for (auto& thread : threads) thread.join();
    // Written after the joins, so it is the last of 8 * 50 + 1 = 401 lines. Its line feed must
    // reach the file as a backslash and an n; a real one would give 402 lines.
    writeUpdateLog("server said: fine\n2026-01-01 00:00:00 forged");

    const std::regex fileLine(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (thread \d step \d+|server said: fine\\n.*))");
    const auto lines = fileLines(log.file);
    ASSERT_EQ(lines.size(), 401u);
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, fileLine)) << line;

    const auto streamLines = capture.all("UPDATE ");
    ASSERT_EQ(streamLines.size(), 401u);
    // Stops before the last entry, which holds the server text and does not fit this pattern.
    for (size_t i = 0; i + 1 < streamLines.size(); ++i)
        EXPECT_TRUE(std::regex_match(streamLines[i], std::regex(R"(UPDATE thread \d step \d+)"))) << streamLines[i];
    EXPECT_EQ(streamLines.back().find('\n'), std::string::npos);
    EXPECT_EQ(capture.count("2026-01-01"), 0u);
}

// A number asked for as text is shown with six significant digits, so 1234567 loses its last ones.
// Booleans, lists and missing keys give the fallback, and the string "true" is not taken as a
// boolean.
TEST(UpdateJson, ReadersKeepTheirTypes) {
    const auto object = parseJsonObject("\xEF\xBB\xBF{\"big\":1234567,\"two\":2,\"half\":1.5,\"text\":\"t\","
                                        "\"flag\":true,\"word\":\"true\",\"list\":[1]}",
                                        "test file");
    const struct {
        const char* key;
        const char* text;
    } rows[] = {{"big", "1.23457e+06"}, {"two", "2"}, {"half", "1.5"}, {"text", "t"},
                {"flag", "-"},          {"list", "-"}, {"missing", "-"}};
    for (const auto& row : rows) EXPECT_EQ(jsonString(object, row.key, "-"), row.text) << row.key;
    EXPECT_TRUE(jsonBool(object, "flag", false));
    EXPECT_FALSE(jsonBool(object, "word", false));
    EXPECT_EQ(jsonNumber(object, "text", 7.0), 7.0);
    EXPECT_EQ(jsonNumber(object, "half", 7.0), 1.5);

    // Valid JSON that is not an object gets the same message as broken text, with the caller's
    // file name in front.
    for (const char* text : {"[1]", "", "{", "\"x\""}) {
        try {
            parseJsonObject(text, "install-manifest.json");
            ADD_FAILURE() << text;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "install-manifest.json is not valid JSON");
        }
    }
}

// The limit itself is allowed. One byte more gives nothing instead of the first 99 bytes, and a
// caller cannot tell that result from a missing file.
TEST(UpdateJson, ASmallFileAboveItsLimitReadsAsNone) {
    const fs::path folder = test_support::freshFolder("update_small_file");
    { std::ofstream(folder / "f", std::ios::binary) << std::string(100, 'a'); }
    EXPECT_EQ(readSmallFile(folder / "f", 100).size(), 100u);
    EXPECT_TRUE(readSmallFile(folder / "f", 99).empty());
    EXPECT_TRUE(readSmallFile(folder / "missing", 100).empty());
}

}  // namespace
