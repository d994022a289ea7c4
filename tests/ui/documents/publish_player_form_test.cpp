// The Publish for Player form without its window: numbers clamped as typed, mood and
// camera texts, what "Publish" refuses, the default package path, the child's argument
// array and the progress read back from the child's log.

#include "ui/documents/publish_player_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Gives a test its own empty folder under the system temp folder. The process id in the name keeps
// test programs running side by side apart, and remove_all clears what an ended process with the
// same id left behind. A second call with the same name in one process empties the first folder,
// so each test passes its own name.
fs::path freshFolder(const std::string& name) {
    fs::path folder = fs::temp_directory_path() / ("publish-form-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

bool has(const std::vector<std::string>& args, const std::string& word) {
    return std::find(args.begin(), args.end(), word) != args.end();
}

std::string after(const std::vector<std::string>& args, const std::string& word) {
    auto it = std::find(args.begin(), args.end(), word);
    return it != args.end() && it + 1 != args.end() ? *(it + 1) : "<none>";
}

TEST(PublishPlayerForm, FieldNumbersAreClampedAsTyped) {
    // Text that holds no number, such as "" or "abc", takes the low bound. "99999999999999" does
    // not fit a 32-bit int and must still come out as the high bound, 600, not as a wrapped value.
    struct Case { const char* text; int low, high, expected; };
    const Case cases[] = {
        {"0", 1, 600, 1}, {"", 1, 600, 1}, {"abc", 1, 600, 1}, {"900", 1, 600, 600}, {"10", 1, 600, 10},
        {"1", 2, 40, 2}, {"99", 2, 40, 40}, {"5", 10, 100, 10}, {"250", 10, 100, 100}, {"85", 10, 100, 85},
        {"99999999999999", 1, 600, 600}, {"-5", 1, 600, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(documents::clampedFieldNumber(c.text, c.low, c.high), c.expected) << c.text;
}

TEST(PublishPlayerForm, CountTexts) {
    EXPECT_EQ(documents::moodCountText(0, true), "No mood ticked: the Player shows the saved look only.");
    EXPECT_EQ(documents::moodCountText(1, true), "1 mood the client can switch.");
    EXPECT_EQ(documents::moodCountText(3, true), "3 moods the client can switch.");
    // The remark about scene states is added after the count, which stays in the text even when
    // the second argument is false.
    EXPECT_EQ(documents::moodCountText(2, false), "2 moods the client can switch. This project has no scene states.");
    EXPECT_EQ(documents::cameraCountText(4, 4), "4 of 4 cameras");
    // A negative count is shown as 0.
    EXPECT_EQ(documents::cameraCountText(-1, 3), "0 of 3 cameras");
}

TEST(PublishPlayerForm, PublishRefusesAMissingTitleOutputOrLogoFile) {
    const fs::path folder = freshFolder("logo");
    // One byte of text is enough here: the form accepts this file below, so its check does not
    // depend on the content being a real image.
    std::ofstream(folder / "logo.png") << "x";
    PublishPlayerOptions base;
    base.title = "Room";
    base.outputPath = "/tmp/Room.halcyte";
    struct Case { std::string title, output; bool logoOn; std::string logo; std::optional<std::string> problem; };
    const std::string logoText = "Choose a PNG logo file, or turn the logo off.";
    // An empty optional means that publishing may go ahead. The folder path exists but is not a
    // file, so it is refused with the logo on; the last row passes the same path with the logo
    // off, where the logo path must not matter.
    const Case cases[] = {
        {"", "/x.halcyte", false, "", "Enter a project title."},
        {"Room", "", false, "", "Choose where to save the .halcyte file."},
        {"Room", "/x.halcyte", true, "", logoText},
        {"Room", "/x.halcyte", true, folder.string(), logoText},
        {"Room", "/x.halcyte", true, (folder / "missing.png").string(), logoText},
        {"Room", "/x.halcyte", true, (folder / "logo.png").string(), std::nullopt},
        {"Room", "/x.halcyte", false, folder.string(), std::nullopt},
    };
    for (const Case& c : cases) {
        PublishPlayerOptions o = base;
        o.title = c.title;
        o.outputPath = c.output;
        o.logoOn = c.logoOn;
        o.logoPath = c.logo;
        EXPECT_EQ(documents::publishFormProblem(o), c.problem) << c.title << "|" << c.output << "|" << c.logo;
    }
}

TEST(PublishPlayerForm, DefaultOutputPath) {
    // The first folder wins when it is given, the second is the fallback, and with both empty the
    // result is a bare relative file name.
    EXPECT_EQ(documents::defaultPublishOutput("", "/home/u/Documents", "Sample room"), fs::path("/home/u/Documents/Sample room.halcyte"));
    EXPECT_EQ(documents::defaultPublishOutput("/srv/out", "/home/u/Documents", "A"), fs::path("/srv/out/A.halcyte"));
    EXPECT_EQ(documents::defaultPublishOutput("", "", "A"), fs::path("A.halcyte"));
}

TEST(PublishPlayerForm, ArgumentsFollowTheForm) {
    const documents::PublishChildPaths paths{"/opt/h/halcyte", "/w/project.pstudio", "/out/A.halcyte", "/w/cancel.request"};
    PublishPlayerOptions o;
    o.title = "A";
    o.stateNames = {"Day;1", "C:\\night", "Off"};
    // Ticks belong to names by index: the third state, "Off", is unticked and must not reach the
    // list.
    o.stateTicked = {true, true, false};
    o.presetNames = {"Noon", "Sunset"};
    o.presetTicked = {false, true};
    std::vector<std::string> a = documents::publishArguments(o, paths);
    // The first four arguments go by position, so their order is part of the contract with the
    // child; the options after them are looked up by name.
    EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + 4),
              (std::vector<std::string>{"/opt/h/halcyte", "--export-player-package", "/w/project.pstudio", "/out/A.halcyte"}));
    // The names travel as one argument joined with ';', so a ';' or a backslash inside a name gets
    // a backslash in front: Day;1 becomes Day\;1 and C:\night becomes C:\\night. Without that, the
    // first name would read as two.
    EXPECT_EQ(after(a, "--states"), "Day\\;1;C:\\\\night");
    EXPECT_EQ(after(a, "--lighting-presets"), "Sunset");
    // Quality, resolution and cover seconds were not set above, so these lines also pin the
    // defaults of PublishPlayerOptions.
    EXPECT_EQ(after(a, "--quality"), "balanced");
    EXPECT_EQ(after(a, "--resolution"), "1920x1080");
    EXPECT_EQ(after(a, "--cover-seconds"), "10");
    EXPECT_EQ(after(a, "--cancel-file"), "/w/cancel.request");
    EXPECT_FALSE(has(a, "--no-render") || has(a, "--logo") || has(a, "--no-states"));

    // No mood ticked, thumbnails off (the cover box keeps its own word), features off, a logo.
    o.stateTicked = {false, false, false};
    o.presetTicked = {false, false};
    o.renderThumbnails = false;
    o.renderCover = false;
    o.clientsVideo = false;
    o.viewersMoveSun = false;
    o.logoOn = true;
    o.logoPath = "/l/logo.png";
    // The corner, quality and resolution set here are outside their lists; the arguments must
    // still carry a valid word for each. The size 12.7 is cut to 12, not rounded to 13.
    o.logoCorner = 9;
    o.logoSizePercent = 12.7f;
    o.quality = 7;
    o.resolution = -3;
    a = documents::publishArguments(o, paths);
    EXPECT_TRUE(has(a, "--no-states") && has(a, "--no-render") && has(a, "--no-cover-render"));
    // With nothing ticked, states need the explicit --no-states, while presets simply leave their
    // option out. The cover seconds go away together with the cover.
    EXPECT_FALSE(has(a, "--lighting-presets") || has(a, "--states") || has(a, "--cover-seconds"));
    EXPECT_TRUE(has(a, "--no-video") && has(a, "--no-move-sun") && !has(a, "--no-focal-length"));
    EXPECT_EQ(after(a, "--quality"), "quality");
    EXPECT_EQ(after(a, "--resolution"), "1280x720");
    EXPECT_EQ(after(a, "--logo"), "/l/logo.png");
    EXPECT_EQ(after(a, "--logo-corner"), "top-left");
    EXPECT_EQ(after(a, "--logo-size"), "12");
    EXPECT_EQ(after(a, "--logo-opacity"), "0.850000");
    EXPECT_EQ(after(a, "--logo-loading"), "1");
    // Only the cover is switched back on. --no-render stays for the thumbnails, and the cover
    // seconds return beside it, so neither switch overrides the other.
    o.renderCover = true;
    o.coverSeconds = 600;
    a = documents::publishArguments(o, paths);
    EXPECT_TRUE(has(a, "--no-render"));
    EXPECT_EQ(after(a, "--cover-seconds"), "600");
}

TEST(PublishPlayerForm, ProgressReadOnMatchesTheWholeLog) {
    const fs::path log = freshFolder("progress") / "publish.log";
    // The reader carries its place in the log from one call to the next, so the same object has to
    // serve all calls that follow one log.
    documents::PublishProgressReader reader;
    EXPECT_FALSE(documents::readPublishProgress(log, reader));
    std::ofstream out(log, std::ios::binary);
    // The flush matters: the log is read through a separate open of the file, which cannot see
    // text still held in this stream's buffer.
    out << "EXPORT START\n" << std::flush;
    EXPECT_FALSE(documents::readPublishProgress(log, reader));
    // Two lines in one write: the first is complete and ends in \r\n, which must not show up in
    // the status; the second has no line end yet, so 12 is still the latest progress and reads as
    // 0.12.
    out << "EXPORT OVERALL 12 Cover: rendering (up to 10 s)\r\nEXPORT OVERALL 40 Thumb" << std::flush;
    std::optional<documents::PublishProgress> p = documents::readPublishProgress(log, reader);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->progress, 0.12);
    EXPECT_EQ(p->status, "Cover: rendering (up to 10 s)");
    // This finishes the cut line and adds two more. The last progress line wins over the finished
    // one, and its 250 is held to 1.0.
    out << "nails 2 of 4\nother line\nEXPORT OVERALL 250 Writing\n" << std::flush;
    p = documents::readPublishProgress(log, reader);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->progress, 1.0);
    EXPECT_EQ(p->status, "Writing");
    // A new reader starts at the beginning of the file and must arrive at the same status as the
    // one that read in steps.
    documents::PublishProgressReader whole;
    std::optional<documents::PublishProgress> again = documents::readPublishProgress(log, whole);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, p->status);
    // Reading on found the line the interrupted write finished.
    out << "EXPORT OVERALL 55 Thumbnails 2 of 4\n" << std::flush;
    EXPECT_EQ(documents::readPublishProgress(log, reader)->status, "Thumbnails 2 of 4");
}

// The last complete progress line of a whole log, the plain way.
std::string lastProgressLine(const std::string& text) {
    std::string last;
    std::size_t start = 0;
    // A line counts only once its '\n' is found, so an unfinished tail never becomes the result.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        while (!line.empty() && line.back() == '\r') line.pop_back();
        // 15 is the length of "EXPORT OVERALL ", so the number stays in front of the text, as in
        // "9 Writing file".
        if (line.starts_with("EXPORT OVERALL ")) last = line.substr(15);
    }
    return last;
}

TEST(PublishPlayerForm, ProgressReadOnAcrossLongLogsFindsTheLastCompleteLine) {
    // Logs longer than one read, their progress lines wherever a read begins or ends: near the
    // end (a line cut by the read size), only at the very start, before one line longer than a
    // read, none at all.
    const std::string noise = "SCENE STREAM chunk bytes=65536 " + std::string(180, 'x') + "\n";
    std::string filler;
    while (filler.size() < 700000) filler += noise;
    const std::string cut = filler.substr(0, filler.size() - (1 << 18) - 20);
    const std::string logs[] = {
        cut + "EXPORT OVERALL 61 Thumbnails 3/8\r\n" + filler.substr(0, (1 << 18) - 13) + "\n",
        "EXPORT OVERALL 5 Cover: loading the scene\n" + filler + "EXPORT OVERALL 7 unfinished",
        "EXPORT OVERALL 9 Writing file\n" + std::string(300000, 'y') + "\n" + filler.substr(0, 5000),
        filler,
    };
    const fs::path folder = freshFolder("long-progress");
    int n = 0;
    for (const std::string& text : logs) {
        const std::string expected = lastProgressLine(text);
        // Each log is written in two parts, cut at these places. 0 makes the first read meet an
        // empty file; the full size leaves nothing new for the second read, which must still
        // report the line found before. 1 << 18 is 262144, and the shortest log has 305032 bytes,
        // so the unsigned subtractions cannot wrap.
        for (std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{4097}, text.size() / 2, text.size() - 20,
                                  text.size() - (1 << 18), text.size() - (1 << 18) - 30, text.size()}) {
            const fs::path log = folder / ("log-" + std::to_string(n++));
            // The temporary stream closes at the end of the statement, so the bytes are in the
            // file before the read below.
            std::ofstream(log, std::ios::binary) << text.substr(0, split);
            documents::PublishProgressReader reader;
            // The result is dropped on purpose: this call only moves the reader on, so that the
            // second one has to continue from the split.
            documents::readPublishProgress(log, reader);
            std::ofstream(log, std::ios::binary | std::ios::app) << text.substr(split);
            const std::optional<documents::PublishProgress> read = documents::readPublishProgress(log, reader);
            // Rebuilds the "number text" form of lastProgressLine from the fraction. Adding 0.5
            // rounds, since a product just under a whole number would otherwise be cut to the
            // number below. No progress becomes "", as it does there.
            const std::string seen = read ? std::to_string(static_cast<int>(read->progress * 100 + 0.5)) + " " + read->status : "";
            EXPECT_EQ(seen, expected) << "log " << &text - logs << " split " << split;
        }
    }
}

}  // namespace
