// The status bar's figures and colours, its segments on a narrow window, and the texts of
// the status line.

#include "shell_fixture.h"

#include "platform/wl/controls.h"
#include "services/host_integrations/host_profile_watch.h"
#include "studio/shell/status_bar.h"
#include "studio/shell/status_line.h"
#include "studio/shell/studio_shell.h"
#include "studio/tools/sample_limit_idle.h"
#include "ui/documents/document_services.h"
#include "ui/ui_scale.h"

#include <fstream>

namespace {

using namespace shell_test;

TEST(StatusBarTexts, FiguresColoursAndWords) {
    EXPECT_EQ(studio::vramColour(9000, 8000), 0x69B8FFu) << "over budget: orange";
    EXPECT_EQ(studio::vramColour(9700, 8000), 0x1C16E1u) << "more than 20 % over: red";
    EXPECT_EQ(studio::vramColour(8000, 8000), 0x57BF90u);
    EXPECT_EQ(studio::vramColour(9000, 0), 0x57BF90u) << "no budget";
    EXPECT_EQ(studio::logCounterTooltipText(1, 0),
              "Log messages: 1 warning, 0 errors (scene report and messages of this session). Click to open the Log.");
    EXPECT_EQ(studio::liveLinkStatusText(1, 5055, 0), "LIVE LINK  waiting on :5055");
    EXPECT_EQ(studio::liveLinkStatusText(3, 0, 12), "LIVE LINK  connected  (12 updates)");
    EXPECT_EQ(studio::liveLinkStatusText(9, 0, 0), "");
    EXPECT_EQ(studio::apiStateWordFor(""), "LoadingScene");
    EXPECT_EQ(studio::apiStateWordFor("QUEUE RENDER"), "RenderingOffline");
    EXPECT_EQ(studio::apiStateWordFor("IDLE"), "RenderingInteractivePaused");
}

TEST(StatusLineTexts, EachStateOfTheLine) {
    studio::StatusLineInput in;
    EXPECT_EQ(studio::composeStatusLine(in), "Rendering  \xC2\xB7  0 samples  \xC2\xB7  1920 \xC3\x97 1080");
    in.samples = 42;
    in.idleAtSampleLimit = true;
    EXPECT_EQ(studio::composeStatusLine(in), "Idle  \xC2\xB7  42 samples (sampling limit reached; move or edit to continue)");
    in.message = "Saved";
    EXPECT_EQ(studio::composeStatusLine(in), "Saved");
    in.working = "Loading";
    in.nowMs = 400 * 4;
    EXPECT_EQ(studio::composeStatusLine(in), "Loading..   \xC2\xB7  42 samples");
    in.activity = "Baking";
    EXPECT_EQ(studio::composeStatusLine(in), "Baking  \xC2\xB7  42 samples");
    in.paused = true;
    EXPECT_EQ(studio::composeStatusLine(in), "Loading..   \xC2\xB7  42 samples") << "pausing keeps the working text";
    in.working.clear();
    EXPECT_EQ(studio::composeStatusLine(in), "Paused  |  Resume to continue rendering");
    EXPECT_EQ(studio::statusFrameRates(10, 10.4f, false), std::make_pair(10.0f, -1.0f));
    EXPECT_EQ(studio::statusFrameRates(10, 10.6f, false), std::make_pair(10.6f, 10.0f));
    EXPECT_EQ(studio::statusFrameRates(10, 20, true), std::make_pair(-1.0f, -1.0f));
}

TEST_F(ShellTest, AStatusMessageGivesWayToTheStatusLineAfterEightSeconds) {
    StudioProject p;
    p.scenePath = writeScene("msg");
    build(p);
    studio::StudioShellState& s = studio::shellState();
    studio::setStatusMessage("Saved the project.");
    studio::refreshStatusLine(30, 12, 30);
    EXPECT_EQ(wl::getWindowText(s.statusWindow), "Saved the project.");
    g_offset += 8001;
    studio::refreshStatusLine(30, 13, 30);
    EXPECT_EQ(wl::getWindowText(s.statusWindow), "Rendering  \xC2\xB7  13 samples  \xC2\xB7  1920 \xC3\x97 1080");
}

// A view resting at its sample limit draws no frames; the figures its loop hands on once a
// second say so on the line and in the state word, a status message still shows while it
// lasts, and a view woken by an edit is rendering again.
TEST_F(ShellTest, AViewAtItsSampleLimitSaysIdleOnTheStatusLine) {
    StudioProject p;
    p.scenePath = writeScene("idle");
    build(p);
    studio::StudioShellState& s = studio::shellState();
    studio::resetSampleLimitIdle();
    studio::viewportSampleLimit() = 16;
    studio::refreshRenderStateText();
    studio::enterSampleLimitIdle(16);
    ASSERT_TRUE(studio::idleAtSampleLimit());
    studio::StatusFigures resting;
    resting.samples = 16;
    studio::setStatusFigures(resting);
    EXPECT_EQ(wl::getWindowText(s.statusWindow), "Idle  \xC2\xB7  16 samples (sampling limit reached; move or edit to continue)");
    EXPECT_EQ(s.statusBar->stateText, "IDLE");
    EXPECT_EQ(studio::httpApiViewerState(), "RenderingInteractivePaused");
    studio::setStatusMessage("Live Link port 5055 copied.");
    studio::setStatusFigures(resting);
    EXPECT_EQ(wl::getWindowText(s.statusWindow), "Live Link port 5055 copied.");
    EXPECT_EQ(s.statusBar->stateText, "IDLE");
    studio::leaveSampleLimitIdle();
    g_offset += 8001;
    studio::refreshStatusLine(30, 17, 30);
    EXPECT_EQ(wl::getWindowText(s.statusWindow), "Rendering  \xC2\xB7  17 samples  \xC2\xB7  1920 \xC3\x97 1080");
    EXPECT_EQ(s.statusBar->stateText, "RENDERING");
}

// The log counters count the warnings and errors of the session's messages, also those
// given before the bar of a rebuilt shell existed.
TEST_F(ShellTest, TheLogCountersCountWarningsAndErrors) {
    StudioProject p;
    p.scenePath = writeScene("counts");
    build(p);
    studio::setStatusMessage("The render failed.");
    studio::setStatusMessage("Texture skipped: too large.");
    studio::setStatusMessage("Saved the project.");
    const int warnings = studio::shellState().statusBar->warnings, errors = studio::shellState().statusBar->errors;
    EXPECT_GE(warnings, 1);
    EXPECT_GE(errors, 1);
    build(p);
    EXPECT_EQ(studio::shellState().statusBar->warnings, warnings);
    EXPECT_EQ(studio::shellState().statusBar->errors, errors);
}

TEST_F(ShellTest, AProgressLineOfTheDocumentsOutlastsTheOnceASecondStatusLineUntilItStopsComing) {
    StudioProject p;
    p.scenePath = writeScene("progress");
    build(p);
    studio::StudioShellState& s = studio::shellState();
    const std::string updating = "Updating scene  \xC2\xB7  materials  \xC2\xB7  3 s";
    HeldClock held;
    documents::documentHooks().statusLineText(updating);
    g_offset += 400;
    studio::refreshStatusLine(30, 12, 30);
    EXPECT_EQ(wl::getWindowText(s.statusWindow), updating);
    // The caller stopped sending it (its helper ended without a word): the line comes back.
    g_offset += 1001;
    studio::refreshStatusLine(30, 13, 30);
    EXPECT_EQ(wl::getWindowText(s.statusWindow), "Rendering  \xC2\xB7  13 samples  \xC2\xB7  1920 \xC3\x97 1080");
}

TEST_F(ShellTest, StatusBarPixelsShowTheVramColoursAndDropSegmentsOnANarrowBar) {
    StudioProject p;
    p.scenePath = writeScene("vram");
    build(p);
    studio::StatusBar& bar = *studio::shellState().statusBar;
    studio::StatusSnapshot snap;
    snap.gpuName = "Software rasteriser with a rather long adapter name";
    snap.vramUsedMb = 9700;
    snap.vramBudgetMb = 8000;
    snap.fps = 30;
    bar.setSnapshot(snap);
    auto render = [&](int width) {
        auto image = std::make_unique<wl::Bitmap>(width, 26);
        wl::Dc dc(*image, {0, 0}, {0, 0, width, 26});
        studio::paintStatusBar(bar, dc, width, 26);
        return image;
    };
    auto count = [](wl::Bitmap& image, std::uint32_t rgb, int fromX = 0) {
        int n = 0;
        for (int y = 0; y < image.height; ++y)
            for (int x = fromX; x < image.width; ++x) n += image.pixel(x, y) == rgb;
        return n;
    };
    // COLORREF 0x1C16E1 is RGB E1 16 1C; 0x69B8FF is RGB FF B8 69.
    auto wide = render(1600);
    EXPECT_GT(count(*wide, 0xE1161C, 400), 0) << "the red VRAM text";
    snap.vramUsedMb = 9000;
    bar.setSnapshot(snap);
    wide = render(1600);
    EXPECT_GT(count(*wide, 0xFFB869, 400), 0) << "the orange VRAM text";
    // At 700 pixels the long GPU name has no room left of 360 DIPs; the VRAM segment still shows.
    EXPECT_GT(count(*render(700), 0xFFB869, 400), 0);
    studio::StatusSnapshot nameOnly;
    nameOnly.gpuName = snap.gpuName;
    bar.setSnapshot(nameOnly);
    EXPECT_GT(count(*render(1600), 0xABABAB, 400), 0) << "the name on a wide bar";
    EXPECT_EQ(count(*render(700), 0xABABAB, 400), 0) << "no name on a narrow one";
}

// The memory segment has a tooltip of its own; over the log counters the tip speaks of the
// log. Both tools follow the segments when the bar is laid out anew.
TEST_F(ShellTest, TheMemorySegmentAndTheLogCountersShowTheirOwnTips) {
    StudioProject p;
    p.scenePath = writeScene("memtip");
    build(p);
    studio::StatusBar& bar = *studio::shellState().statusBar;
    studio::StatusSnapshot snap;
    snap.vramUsedMb = 3000;
    snap.vramBudgetMb = 8000;
    bar.setSnapshot(snap);
    studio::setMemoryTooltip("Textures: full resolution (this scene does not stream)\nVideo memory: 2.9 of 7.8 GB");
    wl::updateAllWindows();
    ASSERT_NE(bar.tooltip, 0u);
    ASSERT_GT(bar.memoryHit.right, bar.memoryHit.left);
    auto hover = [&](int x) {
        wl::injectMouse(wl::WM_MOUSEMOVE, wl::clientToScreen(bar.window, {x, 13}));
        pump();
        g_offset += 600;
        pump();
        return wl::shownTooltipText(bar.tooltip);
    };
    auto memoryX = [&] { return static_cast<int>((bar.memoryHit.left + bar.memoryHit.right) / 2 * bar.scale); };
    EXPECT_EQ(hover(memoryX()), bar.memoryTooltip);
    studio::setMemoryTooltip("Textures: full resolution (this scene does not stream)\nVideo memory: 3.1 of 7.8 GB");
    EXPECT_EQ(wl::shownTooltipText(bar.tooltip), bar.memoryTooltip) << "a new text while the tip shows";
    EXPECT_EQ(hover(20), studio::logCounterTooltipText(bar.warnings, bar.errors));
    // A narrower window moves the memory segment; its tip goes with it.
    const int oldX = memoryX();
    wl::Rect r{};
    wl::getWindowRect(studio::shellMainWindow(), r);
    wl::setWindowPos(studio::shellMainWindow(), 0, 0, r.width() - 300, r.height(), wl::SWP_NOMOVE | wl::SWP_NOZORDER);
    pump();
    wl::updateAllWindows();
    ASSERT_LT(memoryX(), oldX - 200);
    EXPECT_EQ(hover(memoryX()), bar.memoryTooltip);
    EXPECT_EQ(hover(oldX), "") << "nothing where the segment was";
}

// Over the log counters, which open the log, the pointer is a hand; elsewhere the arrow.
TEST_F(ShellTest, ThePointerIsAHandOverTheLogCounters) {
    build();
    studio::StatusBar& bar = *studio::shellState().statusBar;
    wl::Rect r{};
    ASSERT_TRUE(wl::getWindowRect(bar.window, r));
    wl::injectMouse(wl::WM_MOUSEMOVE, {r.left + static_cast<int>(10 * bar.scale), (r.top + r.bottom) / 2});
    pump();
    EXPECT_EQ(wl::currentCursor(), wl::PointerShape::hand);
    wl::injectMouse(wl::WM_MOUSEMOVE, {(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    pump();
    EXPECT_EQ(wl::currentCursor(), wl::PointerShape::arrow);
}

}  // namespace

// The host profile watcher leaves its message for the next refresh of the status line, which
// shows it for eight seconds.
TEST_F(ShellTest, TheHostProfileMessageShowsAtTheNextRefreshForEightSeconds) {
    namespace fs = std::filesystem;
    StudioProject p;
    p.scenePath = writeScene("host-message");
    build(p);
    const fs::path root = test_support::freshFolder("host-message-install");
    std::ofstream(root / "host-integrations.json") << "{}";
    fs::create_directories(root / "blender" / "4.2");
    host_integrations::HostProfileWatchSeams seams;
    seams.runningNames = [] { return std::optional<std::vector<std::string>>(std::vector<std::string>{}); };
    seams.runInstaller = [](const host_integrations::HostProfileWatchConfig&, std::string_view) { return 0; };
    host_integrations::HostProfileWatcher(host_integrations::HostProfileWatchConfig{root, root / "blender", {}, true}, seams)
        .runPass();
    studio::StudioShellState& s = studio::shellState();
    HeldClock held;
    studio::refreshStatusLine(30, 12, 30);
    EXPECT_EQ(wl::getWindowText(s.statusWindow), "Halcyte added its add-on to Blender 4.2 (new Blender profile).");
    g_offset += 7999;
    studio::refreshStatusLine(30, 13, 30);
    EXPECT_EQ(wl::getWindowText(s.statusWindow), "Halcyte added its add-on to Blender 4.2 (new Blender profile).");
    g_offset += 2;
    studio::refreshStatusLine(30, 14, 30);
    EXPECT_EQ(wl::getWindowText(s.statusWindow), "Rendering  \xC2\xB7  14 samples  \xC2\xB7  1920 \xC3\x97 1080");
}
