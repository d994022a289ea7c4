// The log window's lines: how status texts are classed, the 2000-line limit, the filter and
// the search, what Copy takes, and the status bar's counts.

#include "ui/render/log_entries.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using namespace log_window;

// Feeds the shared log list through its two entry points, appendLogWindowLine and
// logStatusMessage, then reads it back as entries, as copied text and as the counts given to the
// first hook, which takes warnings before errors. The list and the hooks outlive a single test, so
// the fixture empties and resets them on both sides. The hook captures the fixture itself, so
// TearDown has to replace it before the object goes away.
class LogEntries : public ::testing::Test {
protected:
    void SetUp() override {
        clearLogEntries();
        setLogWindowHooks({[this](int w, int e) { counts = {w, e}; }, {}});
    }
    void TearDown() override {
        clearLogEntries();
        setLogWindowHooks({});
    }
    // No report can give -1, so a hook that was never called fails the comparisons.
    std::pair<int, int> counts{-1, -1};
};

TEST(LogClasses, StatusTextsAreClassedByTheirWords) {
    const std::pair<const char*, int> cases[] = {
        {"Live Link: 3 host camera(s) updated", kInfo},
        {"Live Link: loading the scene\xE2\x80\xA6", kError},
        {"Live Link: host detached", kInfo},
        {"Live Link: playing the animation at 24 fps", kInfo},
        {"Live Link: playing the animation at 24 fps failed", kError},
        {"Shader optimization finished: viewport denoiser on.", kInfo},
        {"WARNING: low memory", kWarning},
        {"Cannot open the file.", kError},
        {"Texture skipped", kWarning},
        {"The sun is below the horizon", kWarning},
        {"Render saved.", kInfo},
        {"", kInfo},
    };
    for (const auto& [text, severity] : cases) EXPECT_EQ(classifyStatusMessage(text), severity) << text;
}

TEST_F(LogEntries, TheOldestLineGoesAtTheLimitAndCountsFollow) {
    for (int i = 0; i < 2001; ++i) appendLogWindowLine(i == 0 ? kError : kWarning, "line " + std::to_string(i));
    ASSERT_EQ(logEntries().size(), kMaxLogEntries);
    EXPECT_EQ(logEntries().front().text, "line 1");
    EXPECT_EQ(counts, std::make_pair(2000, 0));
    logStatusMessage("");
    EXPECT_EQ(logEntries().size(), kMaxLogEntries);
    clearLogEntries();
    updateLogCounts();
    EXPECT_EQ(counts, std::make_pair(0, 0));
}

TEST_F(LogEntries, FilterAndSearchDecideWhatIsShownAndCopied) {
    logStatusMessage("Cannot open Hall.k4sc");
    logStatusMessage("Texture skipped: wood.png");
    logStatusMessage("Render saved to hall.png");
    // No line is added after this, so the reference stays good while the table below borrows its
    // time text.
    const LogEntry& first = logEntries().front();
    EXPECT_EQ(formatLogLine(first), first.time + "  ERROR  Cannot open Hall.k4sc");
    EXPECT_EQ(first.time.size(), 8u);
    const struct {
        int filter;
        const char* search;
        std::string shown;
    } cases[] = {
        {kAll, "", "ERROR  Cannot open Hall.k4sc|WARN   Texture skipped: wood.png|INFO   Render saved to hall.png|"},
        {kErrors, "", "ERROR  Cannot open Hall.k4sc|"},
        {kWarnings, "", "WARN   Texture skipped: wood.png|"},
        {kInfoOnly, "", "INFO   Render saved to hall.png|"},
        {kAll, "HALL", "ERROR  Cannot open Hall.k4sc|INFO   Render saved to hall.png|"},
        {kAll, "warn", ""},  // the tag is not searched
        {kAll, first.time.c_str(), ""},  // nor the time
        {kErrors, "saved", ""},
    };
    for (const auto& c : cases) {
        std::string text = shownLogText(c.filter, logNeedle(c.search)), shown;
        // Each line: time, two blanks, the tagged text, CR LF.
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find("\r\n", at);
            // Without this stop a missing line end would set `at` to npos + 2, which wraps to 1,
            // and the loop would run on.
            ASSERT_NE(end, std::string::npos);
            // The 8 characters of the time and the two blanks make the 10 skipped here, so the
            // expected texts don't depend on the clock.
            shown += text.substr(at + 10, end - at - 10) + "|";
            at = end + 2;
        }
        EXPECT_EQ(shown, c.shown) << c.filter << " " << c.search;
    }
}

}  // namespace
