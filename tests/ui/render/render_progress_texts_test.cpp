// The render progress card's words: clock texts, the three progress lines, result titles and
// bodies, and which buttons each card gets at which width.

#include "ui/queue/render_progress_layout.h"
#include "ui/queue/render_progress_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace render_progress_ui;

// Checks the functions that turn Progress and Result values into words, colours, buttons and
// rectangles, without opening a window. Most tests are tables: each row holds an input and the
// exact output, and a loop compares them. The helper result builds a Result from its commonest
// fields, and rows flattens a button list into tuples that can be compared whole. Several rows
// hold values beyond their range, such as a frame past the last one or an unknown kind, to pin
// what the card shows then.
TEST(RenderProgressTexts, ClockRoundsHalvesToEvenAndShowsHoursFromAnHourOn) {
    // Negative, NaN and infinite times all read "0:00". Rounding comes before the split into
    // fields, so 59.6 becomes 60 and reads "1:00". Halves go to the even second: 2.5 gives 2 and
    // 3.5 gives 4. Hours are not wrapped at a day: 360000 s is "100:00:00".
    const std::pair<double, const char*> cases[] = {
        {0, "0:00"}, {-5, "0:00"}, {std::nan(""), "0:00"}, {std::numeric_limits<double>::infinity(), "0:00"},
        {59.6, "1:00"}, {2.5, "0:02"}, {3.5, "0:04"}, {3599.4, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"},
        {36000 * 10, "100:00:00"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(formatClock(seconds), text) << seconds;
}

TEST(RenderProgressTexts, ProgressLines) {
    struct Case {
        Progress in;
        std::int32_t percent;
        const char *headline, *timing, *detail;
    };
    // Sets just the two values behind the timing line; the other fields keep their defaults, which
    // leave the detail line empty.
    auto p = [](double f, double elapsed) {
        Progress x;
        x.fraction = f;
        x.elapsedSeconds = elapsed;
        return x;
    };
    // Works on its own copy and returns it, so a row can adjust a few fields inside the table.
    auto with = [](Progress x, auto change) {
        change(x);
        return x;
    };
    // Remaining time is elapsed * (1 - fraction) / fraction: 30 s at 0.25 gives 90 s, "~1:30". The
    // percentage is cut, not rounded, so 0.019 shows 1 %. One second of work, or 1.9 % done, is
    // too little for an estimate. Frames count from 0 and are shown from 1, and frames, samples
    // and job numbers beyond their total are held at the total. A job count of 1 adds no job text
    // to the headline.
    const Case cases[] = {
        {p(std::nan(""), 10), 0, "Rendering", "0%   \u00B7   Elapsed 0:10   \u00B7   Remaining estimating", ""},
        {p(1.5, 10), 100, "Rendering", "100%   \u00B7   Elapsed 0:10   \u00B7   Remaining ~0:00", ""},
        {p(0.5, 10), 50, "Rendering", "50%   \u00B7   Elapsed 0:10   \u00B7   Remaining ~0:10", ""},
        {with(p(1, 10), [](Progress& x) { x.status = "Saving"; }), 100, "Rendering",
         "100%   \u00B7   Elapsed 0:10   \u00B7   Remaining -", "Saving"},
        {p(1, 1), 100, "Rendering", "100%   \u00B7   Elapsed 0:01   \u00B7   Remaining estimating", ""},
        {p(0.019, 100), 1, "Rendering", "1%   \u00B7   Elapsed 1:40   \u00B7   Remaining estimating", ""},
        {with(p(0.25, 30), [](Progress& x) { x.frame = 0, x.frameCount = 120, x.title = "Rendering animation"; }), 25,
         "Rendering animation", "25%   \u00B7   Elapsed 0:30   \u00B7   Remaining ~1:30", "Frame 1 / 120"},
        {with(p(0.25, 30), [](Progress& x) { x.frame = 130, x.frameCount = 120, x.status = "Encoding video"; }), 25, "Rendering",
         "25%   \u00B7   Elapsed 0:30   \u00B7   Remaining ~1:30", "Frame 120 / 120   \u00B7   Encoding video"},
        {with(p(0.5, 4), [](Progress& x) { x.samplesDone = 90, x.samplesTotal = 64; }), 50, "Rendering",
         "50%   \u00B7   Elapsed 0:04   \u00B7   Remaining ~0:04", "64 / 64 samples"},
        {with(p(0.5, 4), [](Progress& x) { x.jobIndex = 2, x.jobCount = 1; }), 50, "Rendering",
         "50%   \u00B7   Elapsed 0:04   \u00B7   Remaining ~0:04", ""},
        {with(p(0.5, 4), [](Progress& x) { x.jobIndex = 4, x.jobCount = 3, x.title = "Hall"; }), 50, "Hall  \u00B7  job 3 / 3",
         "50%   \u00B7   Elapsed 0:04   \u00B7   Remaining ~0:04", ""},
    };
    for (const Case& c : cases) {
        const ProgressTexts t = progressTexts(c.in);
        // The timing text names the failing row, since many rows share the headline "Rendering".
        EXPECT_EQ(t.percent, c.percent) << c.timing;
        EXPECT_EQ(t.headline, c.headline);
        EXPECT_EQ(t.timing, c.timing);
        EXPECT_EQ(t.detail, c.detail) << c.timing;
    }
}

// Covers the fields most bodies depend on. Tests set the log file, kept folder, title, action and
// labels afterwards.
Result result(ResultKind kind, std::string file, std::string target, std::string message) {
    Result r;
    r.kind = kind;
    r.file = std::move(file);
    r.target = std::move(target);
    r.message = std::move(message);
    return r;
}

TEST(RenderProgressTexts, ResultBodiesByKind) {
    // An empty message together with a log file: the body must say "unknown" for the error and
    // name the log on the next line.
    Result failedWithLog = result(ResultKind::Failed, "", "/out/a.png", "");
    failedWithLog.logFile = "/logs/job.log";
    // In the SavedElsewhere and Failed rows a leading target path is cut from the message because
    // the body already names that path. Canceled shows its message untouched, so "/out/a.png:
    // kept" stays whole there. Saved ignores the message, a Windows long-path prefix is dropped
    // for display, and a kind outside the enumeration gives an empty body.
    const std::pair<Result, const char*> cases[] = {
        {result(ResultKind::Saved, "/out/a.png", "/out/a.png", "ignored"), "Saved to:\n/out/a.png"},
        // The message repeats the target (any case) or its folder: that prefix goes.
        {result(ResultKind::SavedElsewhere, "/tmp/a.png", "/Out/A.png", "/out/a.PNG: permission denied"),
         "Saved to:\n/tmp/a.png\n\nNot written to /Out/A.png\npermission denied"},
        {result(ResultKind::SavedElsewhere, "/tmp/a.png", "/out/a.png", "/OUT: disk full"),
         "Saved to:\n/tmp/a.png\n\nNot written to /out/a.png\ndisk full"},
        // Nothing after the prefix: the message stays whole.
        {result(ResultKind::SavedElsewhere, "/tmp/a.png", "/out/a.png", "/out/a.png: "),
         "Saved to:\n/tmp/a.png\n\nNot written to /out/a.png\n/out/a.png: "},
        {result(ResultKind::SavedElsewhere, "/tmp/a.png", "/out/a.png", "/out/a.png: x"),
         "Saved to:\n/tmp/a.png\n\nNot written to /out/a.png\nx"},
        {result(ResultKind::SavedElsewhere, "/tmp/a.png", "/out/a.png", ""), "Saved to:\n/tmp/a.png\n\nNot written to /out/a.png"},
        {result(ResultKind::Failed, "", "/out/a.png", "/out/a.png: no space"), "Tried to save to:\n/out/a.png\n\nError: no space"},
        {failedWithLog, "Tried to save to:\n/out/a.png\n\nError: unknown\nLog: /logs/job.log"},
        {result(ResultKind::Canceled, "", "/out/a.png", ""), "Nothing was saved."},
        {result(ResultKind::Canceled, "", "/out/a.png", "/out/a.png: kept"), "/out/a.png: kept"},
        {result(ResultKind::Queue, "/out/b.png", "", "3 jobs."), "Last image saved to:\n/out/b.png\n\n3 jobs."},
        {result(ResultKind::Queue, "", "", "3 jobs."), "3 jobs."},
        {result(ResultKind::Notice, "", "", "Two\n\nparagraphs"), "Two\n\nparagraphs"},
        {result(ResultKind::Saved, "\\\\?\\C:\\out\\a.png", "", ""), "Saved to:\nC:\\out\\a.png"},
        {result(static_cast<ResultKind>(9), "/a", "/b", "c"), ""},
    };
    for (const auto& [r, body] : cases) EXPECT_EQ(resultBody(r), body) << r.message;
    // rfind with position 0 can match only at the start, so this fixes how the text begins and
    // leaves the rest of the wording free.
    EXPECT_EQ(resultBody(result(ResultKind::Unsaved, "", "", "")).rfind("\"Save File\" is off in Render Setup, so the image", 0), 0u);
}

TEST(RenderProgressTexts, TitlesColoursAndAutoHideByKind) {
    struct Case {
        ResultKind kind;
        bool kept;
        const char *word, *title;
        wl::Colour colour;
        std::uint32_t hideMs;
    };
    // A hide time of 0 means that the card stays until it is closed. Only the kept flag separates
    // the two Canceled rows, raising 4 s to 30 s. The last row is a kind outside the enumeration:
    // it has an empty log word but still a usable title, colour and hide time.
    const Case cases[] = {
        {ResultKind::Saved, false, "saved", "Render saved", wl::rgb(144, 191, 87), 30000},
        {ResultKind::SavedElsewhere, false, "saved-elsewhere", "Render saved in another folder", wl::rgb(255, 184, 105), 30000},
        {ResultKind::Failed, false, "failed", "Render not saved", wl::rgb(225, 22, 28), 0},
        {ResultKind::Canceled, false, "canceled", "Render canceled", wl::rgb(255, 184, 105), 4000},
        {ResultKind::Canceled, true, "canceled", "Render canceled", wl::rgb(255, 184, 105), 30000},
        {ResultKind::Queue, false, "queue", "Render queue finished", wl::rgb(144, 191, 87), 30000},
        {ResultKind::Notice, false, "notice", "Halcyte", wl::rgb(255, 184, 105), 45000},
        {ResultKind::Unsaved, false, "unsaved", "Render finished, not saved yet", wl::rgb(255, 184, 105), 0},
        {static_cast<ResultKind>(7), false, "", "Render", wl::rgb(255, 184, 105), 30000},
    };
    for (const Case& c : cases) {
        // The kept flag is passed separately because the style is chosen without the whole Result.
        const KindStyle s = kindStyle(c.kind, c.kept);
        EXPECT_STREQ(s.logWord, c.word);
        EXPECT_STREQ(s.title, c.title);
        EXPECT_EQ(s.colour, c.colour) << c.title;
        EXPECT_EQ(s.autoHideMs, c.hideMs) << c.title;
    }
    // A title set on the result wins over the one that belongs to its kind; the Failed result
    // below has none and falls back.
    Result own = result(ResultKind::Notice, "", "", "");
    own.title = "Exposure: Halcyte reference";
    EXPECT_EQ(resultTitle(own), "Exposure: Halcyte reference");
    EXPECT_EQ(resultTitle(result(ResultKind::Failed, "", "", "")), "Render not saved");
}

// (id, label, primary, design width) left to right.
using Row = std::tuple<std::uint32_t, std::string, bool, int>;
// The result goes along to the width function because a button's width can depend on it: Close is
// 88 wide, but 172 when the result brings its own close label. Progress cards have no result and
// pass null.
std::vector<Row> rows(const std::vector<RenderProgressButton>& buttons, const Result* r) {
    std::vector<Row> out;
    for (const auto& b : buttons) out.emplace_back(b.id, b.label, b.primary, buttonDesignWidth(b, r));
    return out;
}

TEST(RenderProgressTexts, ButtonsOfEachCard) {
    EXPECT_EQ(rows(progressButtons(true), nullptr),
              (std::vector<Row>{{kStopAndSaveButton, "Stop and save", true, 124}, {kCancelButton, "Cancel", false, 88}}));
    // When stopping early is not on offer, Cancel remains alone and is still not the primary
    // button.
    EXPECT_EQ(rows(progressButtons(false), nullptr), (std::vector<Row>{{kCancelButton, "Cancel", false, 88}}));
    // An empty function is enough, since the button list depends on whether an action is set and
    // not on what it does.
    auto action = [] {};
    Result saved = result(ResultKind::Saved, "/out/a.png", "", "");
    // With no file there is no folder to open, so Close is the sole button and becomes the primary
    // one.
    Result savedNoFile = result(ResultKind::Saved, "", "", "");
    Result failed = result(ResultKind::Failed, "", "/out/a.png", "");
    // The log file is what brings up "Open log". It is not primary, unlike "Open folder" on a
    // saved card, so Close takes that role.
    failed.logFile = "/logs/a.log";
    Result canceled = result(ResultKind::Canceled, "", "", "");
    canceled.keptFolder = "/out/frames";
    // No label is given, so the button falls back to "Resume" at a width of 88; an action with its
    // own label gets 172.
    canceled.action = action;
    Result notice = result(ResultKind::Notice, "", "", "text");
    notice.action = action;
    notice.actionLabel = "Match host camera";
    // Gives Close its own words, which also widens it from 88 to 172.
    notice.closeLabel = "Keep Halcyte exposure";
    Result savedWithAction = saved;  // Saved never offers an action
    savedWithAction.action = action;
    Result unsaved = result(ResultKind::Unsaved, "", "", "");
    // No close label here, so Close keeps its usual text and width beside the wide action button.
    unsaved.action = action;
    unsaved.actionLabel = "Save as...";
    const std::pair<Result, std::vector<Row>> cases[] = {
        {saved, {{kOpenButton, "Open folder", true, 112}, {kCloseButton, "Close", false, 88}}},
        {savedWithAction, {{kOpenButton, "Open folder", true, 112}, {kCloseButton, "Close", false, 88}}},
        {savedNoFile, {{kCloseButton, "Close", true, 88}}},
        {failed, {{kOpenButton, "Open log", false, 112}, {kCloseButton, "Close", true, 88}}},
        {canceled,
         {{kActionButton, "Resume", true, 88}, {kOpenButton, "Open folder", false, 112}, {kCloseButton, "Close", false, 88}}},
        {notice, {{kActionButton, "Match host camera", true, 172}, {kCloseButton, "Keep Halcyte exposure", false, 172}}},
        {unsaved, {{kActionButton, "Save as...", true, 172}, {kCloseButton, "Close", false, 88}}},
    };
    // Comparing whole rows checks order, id, label, primary flag and width together, so a missing
    // or extra button fails as well.
    for (const auto& [r, expected] : cases) EXPECT_EQ(rows(resultButtons(r), &r), expected) << int(r.kind);
}

TEST(RenderProgressTexts, SizesAndPlacesScaleEachLengthOnItsOwn) {
    // From the top: 18 + 24 + 10 + 8 + 10 + 18 + 4 + 18 + 12 + 28 + 18 = 168. At a scale of 1.25
    // the separately rounded parts add up to 213, whereas scaling 168 in one go would give 210.
    EXPECT_EQ(progressCardHeight(1), 168);
    // The first argument is the height of the body text, 40 here, which makes the card 152 high.
    EXPECT_EQ(resultCardHeight(40, 1), 18 + 24 + 8 + 40 + 16 + 28 + 18);
    // 1.25: every part rounded on its own (18 → 23, 24 → 30, 10 → 13 (12.5 away from zero) …).
    EXPECT_EQ(progressCardHeight(1.25f), 23 + 30 + 13 + 10 + 13 + 23 + 5 + 23 + 15 + 35 + 23);
    std::vector<RenderProgressButton> buttons = progressButtons(true);
    // Buttons are laid out from the right margin inwards, 462 being 480 - 18. The last in the list
    // touches it and the one before ends 8 further left, at 366. Both span 122 to 150, which
    // leaves 18 below.
    placeButtons(buttons, nullptr, 480, 168, 1);
    EXPECT_EQ(buttons[1].rect, (wl::Rect{462 - 88, 122, 462, 150}));
    EXPECT_EQ(buttons[0].rect, (wl::Rect{462 - 88 - 8 - 124, 122, 462 - 88 - 8, 150}));
    // These rows use the same lengths as the card's height: the detail line ends at 110, and 12
    // more lead to the buttons' top at 122. A change to one has to be matched in the other.
    const ProgressRows r = progressRows(1);
    EXPECT_EQ(r.headline, (wl::Rect{18, 18, 462, 42}));
    EXPECT_EQ(r.bar, (wl::Rect{18, 52, 462, 60}));
    EXPECT_EQ(r.timing, (wl::Rect{18, 70, 462, 88}));
    EXPECT_EQ(r.detail, (wl::Rect{18, 92, 462, 110}));
    // Centred on the anchor, halves toward zero.
    EXPECT_EQ(cardPosition({100, 50, 1101, 850}, 480, 168), (wl::Point{360, 366}));
    // The sum of the edges is halved, not the free width alone: (-1001 + 0 - 480) / 2 is -740.5
    // and becomes -740, while adding half the free width, cut to 260, to the left edge would give
    // -741. An anchor lower than the card gives a place above its top: (0 + 100 - 168) / 2 = -34.
    EXPECT_EQ(cardPosition({-1001, 0, 0, 100}, 480, 168), (wl::Point{-740, -34}));
}

}  // namespace
