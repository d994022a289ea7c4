// The export's command line: options into the record, name lists, clamps and usage errors.

#include "package/export/export_options.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// Standard error without the data-location lines some start-ups write there.
std::string withoutDataLines(const std::string& err) {
    // Lines are cut out with their newline still attached, so the kept text can be compared byte
    // for byte with the expected output. A last line without a newline is kept too.
    std::string kept;
    for (std::size_t start = 0; start < err.size();) {
        std::size_t end = err.find('\n', start);
        end = end == std::string::npos ? err.size() : end + 1;
        // A line shorter than five characters never matches, since compare stops at the end of the
        // text rather than reading past it.
        if (err.compare(start, 5, "DATA ") != 0) kept += err.substr(start, end - start);
        start = end;
    }
    return kept;
}

// Puts a fixed program name, export flag, project and output before the options, so the parser
// sees the options from argv[4] on. Returns the parser's result: the cases below expect 0 for
// accepted and 2 for a usage error.
int readOptions(std::vector<std::string> options, PlayerExportOptions& out) {
    std::vector<std::string> words = {"halcyte", "--export-player-package", "p.pstudio", "out.halcyte"};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so words must not grow or move after this loop.
    // The insert above therefore comes first.
    for (std::string& w : words) argv.push_back(w.data());
    // argv ends in a null pointer as main's does; the count passed below leaves it out.
    argv.push_back(nullptr);
    return readPlayerExportOptions(static_cast<int>(words.size()), argv.data(), out);
}

TEST(ExportOptions, ReadsTheCommandLineCases) {
    using Check = std::function<void(const PlayerExportOptions&)>;
    // A null check marks a case where only the result matters, as in the usage errors.
    struct Case {
        std::vector<std::string> options;
        int result;
        Check check;
    };
    const std::vector<std::string> none;
    // Number options clamp instead of failing: cover samples 0 becomes 1, 99999 becomes 4096, and
    // -1 also lands on 4096, not on 1. Text that is no number, such as x, is a usage error. The
    // order of options counts: --no-states empties an earlier list, and a later --states fills it
    // again.
    const Case cases[] = {
        {{"--states", "Day\\;Night;Evening"}, 0,
         [](const auto& o) {
             EXPECT_FALSE(o.allStates);
             // The C++ literal holds a single backslash, which makes the first semicolon part of a
             // name: Day\;Night;Evening gives two names, not three.
             EXPECT_EQ(o.states, (std::vector<std::string>{"Day;Night", "Evening"}));
         }},
        {{"--states", "a\\\\b;c\\"}, 0, [](const auto& o) { EXPECT_EQ(o.states, (std::vector<std::string>{"a\\b", "c\\"})); }},
        {{"--states", ";"}, 0,
         [](const auto& o) {
             // A list of separators alone names no state, yet it still switches off the default of
             // all states.
             EXPECT_FALSE(o.allStates);
             EXPECT_TRUE(o.states.empty());
         }},
        {{"--states", "A;;B", "--no-states"}, 0, [](const auto& o) { EXPECT_TRUE(o.states.empty()); }},
        {{"--no-states", "--states", "A;;B"}, 0,
         [](const auto& o) { EXPECT_EQ(o.states, (std::vector<std::string>{"A", "B"})); }},
        {{"--lighting-presets", "Noon;Sunset", "--lighting-presets", "night"}, 0,
         [](const auto& o) { EXPECT_EQ(o.lightingPresets, std::vector<std::string>{"night"}); }},
        {{"--cover-samples", "0"}, 0, [](const auto& o) { EXPECT_EQ(o.coverSamples, 1u); }},
        {{"--cover-samples", "99999"}, 0, [](const auto& o) { EXPECT_EQ(o.coverSamples, 4096u); }},
        {{"--cover-samples", "-1"}, 0, [](const auto& o) { EXPECT_EQ(o.coverSamples, 4096u); }},
        {{"--cover-samples", "x"}, 2, nullptr},
        {{"--thumbnail-samples", "5000"}, 0, [](const auto& o) { EXPECT_EQ(o.thumbnailSamples, 1024u); }},
        {{"--cover-seconds", "0.5"}, 0, [](const auto& o) { EXPECT_EQ(o.coverSeconds, 1.0); }},
        {{"--cover-seconds", "1e9"}, 0, [](const auto& o) { EXPECT_EQ(o.coverSeconds, 600.0); }},
        {{"--resolution", "100X100"}, 2, nullptr},
        {{"--resolution", "100x100"}, 2, nullptr},
        {{"--resolution", "7680x4320"}, 0,
         [](const auto& o) {
             EXPECT_EQ(o.width, 7680u);
             EXPECT_EQ(o.height, 4320u);
         }},
        {{"--quality", "high"}, 2, nullptr},
        {{"--logo-corner", "middle"}, 2, nullptr},
        {{"--logo-size", "90", "--logo-opacity", "0"}, 0,
         [](const auto& o) {
             // Both values are out of range and move to the nearest bound: 90 percent to 40,
             // opacity 0 to 0.1.
             EXPECT_EQ(o.overlay.sizePercent, 40.0f);
             EXPECT_EQ(o.overlay.opacity, 0.1f);
         }},
        {{"--logo-loading", "yes", "--logo-watermark", "0"}, 0,
         [](const auto& o) {
             EXPECT_TRUE(o.overlay.onLoading);
             EXPECT_FALSE(o.overlay.watermark);
         }},
        {{"--save-scene"}, 0,
         [](const auto& o) {
             EXPECT_TRUE(o.saveScene);
             // No --no-render was given here, so --save-scene alone turns rendering off.
             EXPECT_FALSE(o.render);
         }},
        {{"--save-scene", "--no-render"}, 0,
         [](const auto& o) {
             EXPECT_TRUE(o.saveScene);
             EXPECT_FALSE(o.render);
         }},
        {{"--Folder"}, 2, nullptr},
        {{"--title"}, 2, nullptr},
        {{"--cover-samples"}, 2, nullptr},
        {{"extra"}, 2, nullptr},
        {none, 0,
         [](const auto& o) {
             // With no options at all the record must show the defaults.
             EXPECT_TRUE(o.allStates);
             EXPECT_TRUE(o.render);
             EXPECT_EQ(o.coverSamples, 64u);
             EXPECT_EQ(o.quality, "balanced");
         }},
    };
    for (const Case& c : cases) {
        // A fresh record for each case, so no value carries over from the case before.
        PlayerExportOptions options;
        std::string words;
        for (const std::string& w : c.options) words += w + " ";
        EXPECT_EQ(readOptions(c.options, options), c.result) << words;
        if (c.check) {
            // Adds the case's words to a failure reported inside the check, which otherwise would
            // not tell which case it came from.
            SCOPED_TRACE(words);
            c.check(options);
        }
    }
}

// A usage error prints the nine usage lines alone, exits with 2 and starts no export.
TEST(ExportOptions, UsageErrorsPrintTheUsageText) {
    const std::string folder = test_support::freshFolder("export-usage");
    const std::vector<std::vector<std::string>> cases = {
        {"--export-player-package", "p.pstudio"},
        {"--export-player-package", "p.pstudio", "out.halcyte", "--resolution", "1920X1080"},
        {"--export-player-package", "p.pstudio", "out.halcyte", "--cover-samples"},
    };
    for (const auto& args : cases) {
        test_support::ProcessOptions options;
        options.workingDirectory = folder;
        test_support::isolateUserFolders(options, folder + "/home");
        const auto r = test_support::runProcess(test_support::halcyteBinary(), args, options);
        EXPECT_EQ(r.exitCode, 2) << args.back();
        // The whole text is compared, so one extra message besides the DATA lines fails the case.
        EXPECT_EQ(withoutDataLines(r.err), kPlayerExportUsage) << args.back();
        EXPECT_EQ(r.out.find("EXPORT"), std::string::npos) << r.out;
    }
    std::string usage = kPlayerExportUsage;
    // The count equals the number of lines because the last usage line also ends in a newline.
    EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 9);
    // The newlines at both ends pin a complete line, with nothing before its indent or after its
    // last bracket.
    EXPECT_NE(usage.find("\n   [--logo-opacity <0.1..1>] [--logo-loading 0|1] [--logo-watermark 0|1]] [--folder]\n"),
              std::string::npos);
}

}  // namespace
