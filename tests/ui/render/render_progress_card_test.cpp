// The render progress card as a window on the headless backend, on an injected clock: where
// it sits, its shape and opacity, the 125 ms refresh, its timers (follow, auto-hide, the
// minimised studio), its buttons reaching the main window, and the attention request.

#include "platform/wl/backend.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "platform/wl/window_manager.h"
#include "support/log_capture.h"
#include "ui/queue/render_job_host.h"
#include "ui/queue/render_progress_layout.h"
#include "ui/queue/render_progress_window.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace render_progress_ui;

// Drives the card through updateRenderProgressWindow and showResult and reads the outcome back
// from window state, captured log lines, posted commands and folder requests. SetUp puts a main
// window on the headless backend and hands it to the card through the job host, whose callbacks
// write into the fixture. Time is the member now_, so timers run only when a test moves it and
// pumps messages with advance. The card is found by asking which window lies at the main window's
// centre, so those helpers return the main window itself while no card is there.
class RenderProgressCard : public ::testing::Test {
protected:
    void SetUp() override {
        wl::useHeadlessBackend();
        wl::resetInputState();
        wl::setClock([this] { return now_; });
        // Records the id of each command that reaches the main window, then lets default handling
        // go on, so a test can compare the ids and their order.
        main_ = wl::createWindow([this](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) -> std::intptr_t {
            if (m == wl::WM_COMMAND) commands_.push_back(static_cast<std::uint32_t>(wp));
            return wl::defWindowProc(h, m, wp, lp);
        });
        wl::setWindowPos(main_, 100, 50, 1200, 800, wl::SWP_NOZORDER);
        wl::showWindow(main_, wl::SW_SHOW);
        auto& host = render_queue::renderJobHost();
        // Clears whatever an earlier test left in the shared host before this test's callbacks go
        // in.
        host = {};
        host.mainWindow = [this] { return main_; };
        // Notes the target and reports success, so Open buttons can be tested without launching a
        // desktop program.
        host.openWithDesktop = [this](const std::string& target) {
            opened_.push_back(target);
            return true;
        };
    }
    void TearDown() override {
        // The card goes first, while the host, the main window and the clock it was shown with
        // still exist.
        destroyRenderProgressWindow();
        render_queue::renderJobHost() = {};
        wl::destroyWindow(main_);
        // The clock callback captures this fixture, so it must be removed before the fixture is
        // destroyed.
        wl::setClock(nullptr);
    }
    // Moves the clock on and answers every message and timer that is due.
    void advance(std::uint64_t ms) {
        // The clock moves before the pump, so the messages and timers are handled at the new time.
        // With 0 it only delivers what is already waiting, such as the command a click has posted.
        now_ += ms;
        wl::Message m;
        while (wl::peekMessage(m, true)) wl::dispatchMessage(m);
    }
    // The point is worked out afresh on each call, so the lookup still holds after a test has
    // moved the main window.
    wl::WindowHandle cardWindow() { return wl::windowFromPoint(cardCentre()); }
    wl::Point cardCentre() {
        wl::Rect r = mainRect();
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    wl::Rect mainRect() {
        wl::Rect r{};
        wl::getWindowRect(main_, r);
        return r;
    }
    wl::Rect cardRect() {
        wl::Rect r{};
        wl::getWindowRect(cardWindow(), r);
        return r;
    }
    // The screen point at the middle of a card button's rectangle.
    wl::Point buttonCentre(int fromRight, int width, int height) {
        // fromRight is the distance from the right end of the button row: 0 for the last button,
        // or the last button's width plus the gap of 8 for the one before it. With the card at
        // left 460 and top 366, Cancel (0, 88, 168) gives right 922 and the centre {878, 502}; 18
        // is the card's margin and 14 half a button's height.
        wl::Rect c = cardRect();
        const int right = c.left + 480 - 18 - fromRight;
        return {right - width / 2, c.top + height - 18 - 14};
    }
    void click(wl::Point p) {
        // The move comes first so that the pointer is already over the button when it is pressed.
        wl::injectMouse(wl::WM_MOUSEMOVE, p);
        wl::injectMouse(wl::WM_LBUTTONDOWN, p);
        wl::injectMouse(wl::WM_LBUTTONUP, p);
        advance(0);
    }
    std::size_t count(const std::string& line) {
        // Matches whole lines, so the expected text must be the complete log line and not a part
        // of it.
        const auto lines = log_.lines();
        return std::count(lines.begin(), lines.end(), line);
    }
    Progress progress(double fraction, bool canStop) {
        Progress p;
        p.fraction = fraction;
        p.elapsedSeconds = 10;
        p.samplesDone = 8;
        p.samplesTotal = 64;
        p.canStopAndSave = canStop;
        return p;
    }

    // The clock callback reads this member on every call. Tests that add to it directly change the
    // time without running any timers; advance does both.
    std::uint64_t now_ = 1000000;
    wl::WindowHandle main_ = 0;
    std::vector<std::uint32_t> commands_;
    std::vector<std::string> opened_;
    // Being a member, it captures from before SetUp until after TearDown.
    test_support::LogCapture log_;
};

TEST_F(RenderProgressCard, NothingWithoutAMainWindow) {
    // With no main window to sit on, both entry points must return without a window and without a
    // log line.
    render_queue::renderJobHost().mainWindow = nullptr;
    updateRenderProgressWindow(progress(0.5, true));
    showResult(Result{});
    EXPECT_FALSE(isRenderProgressWindowVisible());
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(RenderProgressCard, ProgressCardSitsCentredRoundedAndSeeThroughAndNeverTakesFocus) {
    // Makes the main window active beforehand, so the check after the click can tell whether the
    // card took activation.
    wl::setActiveWindow(main_);
    updateRenderProgressWindow(progress(0.5, true));
    advance(0);
    ASSERT_TRUE(isRenderProgressWindowVisible());
    const wl::WindowHandle card = cardWindow();
    ASSERT_NE(card, main_);
    EXPECT_EQ(wl::getClassName(card), "HalcyteRenderProgress");
    EXPECT_EQ(wl::getOwner(card), main_);
    // The main window spans 100 to 1300 and 50 to 850. A card of 480 x 168 leaves (1200 - 480) / 2
    // = 360 at the side and (800 - 168) / 2 = 316 above.
    EXPECT_EQ(cardRect(), (wl::Rect{100 + 360, 50 + 316, 100 + 840, 50 + 484}));
    // 242 of 255 is about 95 % opaque.
    EXPECT_EQ(wl::layeredWindowAlpha(card), 242);
    const std::vector<wl::Rect> region = wl::windowRegion(card);
    ASSERT_FALSE(region.empty());
    EXPECT_EQ(region.front(), (wl::Rect{3, 0, 477, 1})) << "the top row is cut at both corners";
    EXPECT_EQ(region.back(), (wl::Rect{3, 167, 477, 168}));
    // Half done after 10 s leaves an estimated 10 s. The window text joins headline, timing and
    // detail with bars, which lets tests read the painted content.
    EXPECT_EQ(wl::getWindowText(card), "Rendering | 50%   \u00B7   Elapsed 0:10   \u00B7   Remaining ~0:10 | 8 / 64 samples");
    EXPECT_EQ(count("RENDER PROGRESS SHOW Rendering"), 1u);
    click(buttonCentre(0, 88, 168));
    EXPECT_EQ(wl::getActiveWindow(), main_) << "a click on the card leaves the main window active";
    // The corner outside the shape belongs to the window below.
    EXPECT_EQ(wl::windowFromPoint({cardRect().left, cardRect().top}), main_);
}

TEST_F(RenderProgressCard, ButtonsPostTheRenderCommandsToTheMainWindow) {
    updateRenderProgressWindow(progress(0.5, true));
    advance(0);
    // Stop and save stands left of Cancel, so its right edge is Cancel's 88 plus the gap of 8 away
    // from the end of the row.
    click(buttonCentre(88 + 8, 124, 168));  // Stop and save
    click(buttonCentre(0, 88, 168));        // Cancel
    // The ids arrive in the order of the clicks: 115 for Stop and save, then 114 for Cancel.
    EXPECT_EQ(commands_, (std::vector<std::uint32_t>{115, 114}));
    EXPECT_EQ(count("RENDER PROGRESS STOP AND SAVE"), 1u);
    EXPECT_EQ(count("RENDER PROGRESS CANCEL"), 1u);
    // Without stop and save on offer its place is empty.
    commands_.clear();
    advance(200);
    updateRenderProgressWindow(progress(0.6, false));
    click(buttonCentre(88 + 8, 124, 168));
    EXPECT_TRUE(commands_.empty());
}

TEST_F(RenderProgressCard, RefreshesAtMostEvery125MsUnlessPercentDetailOrStopAndSaveChange) {
    updateRenderProgressWindow(progress(0.50, true));
    advance(0);
    const wl::WindowHandle card = cardWindow();
    const std::string first = wl::getWindowText(card);
    now_ += 50;
    // 50.5 % is cut to 50, so only the elapsed and remaining times differ from what is on the
    // card, and neither may force a refresh.
    Progress later = progress(0.505, true);  // same percent and detail, new remaining time
    later.elapsedSeconds = 12;
    updateRenderProgressWindow(later);
    EXPECT_EQ(wl::getWindowText(card), first) << "too soon: stored, not shown";
    now_ += 50;
    // Only 100 ms have passed since the card was first shown, so the change from 50 to 51 is what
    // lets this update through.
    updateRenderProgressWindow(progress(0.51, true));
    EXPECT_NE(wl::getWindowText(card), first) << "a new percentage shows at once";
    const std::string second = wl::getWindowText(card);
    now_ += 10;
    updateRenderProgressWindow(progress(0.51, false));
    // The repeat changes nothing, which is why the "gone" line is still expected just once.
    updateRenderProgressWindow(progress(0.51, false));
    now_ += 10;
    updateRenderProgressWindow(progress(0.51, true));
    EXPECT_EQ(count("RENDER PROGRESS STOP AND SAVE gone"), 1u);
    EXPECT_EQ(count("RENDER PROGRESS STOP AND SAVE available"), 1u);
    now_ += 125;
    updateRenderProgressWindow(later);
    EXPECT_NE(wl::getWindowText(card), second) << "after 125 ms the stored figures show";
    EXPECT_EQ(count("RENDER PROGRESS SHOW Rendering"), 1u) << "shown once";
}

TEST_F(RenderProgressCard, ResultsHideOnTheirOwnAfterTheirPeriodUnlessThePointerRests) {
    struct Case {
        Result result;
        std::uint64_t hideMs;  // 0: stays
    };
    Result canceled;
    canceled.kind = ResultKind::Canceled;
    // Copied from the plain cancelled result, so the kept folder alone accounts for the longer
    // period.
    Result kept = canceled;
    kept.keptFolder = "/out/frames";
    Result failed;
    failed.kind = ResultKind::Failed;
    // The kind is left at the value a new Result starts with.
    Result saved;
    saved.file = "/out/a.png";
    Result notice;
    notice.kind = ResultKind::Notice;
    Result unsaved;
    unsaved.kind = ResultKind::Unsaved;
    const Case cases[] = {{canceled, 4000}, {kept, 30000}, {saved, 30000}, {notice, 45000}, {failed, 0}, {unsaved, 0}};
    for (const Case& c : cases) {
        // {0, 0} lies outside both the main window and the card, so the pointer does not hold the
        // card at the start of a case.
        wl::injectMouse(wl::WM_MOUSEMOVE, {0, 0});
        showResult(c.result);
        advance(0);
        // Stops 1 ms short of the period, for instance at 3999 of 4000. Cards without a period
        // must still stand after ten minutes.
        advance(c.hideMs ? c.hideMs - 1 : 600000);
        EXPECT_TRUE(isRenderProgressWindowVisible()) << int(c.result.kind);
        if (!c.hideMs) {
            // A card that stays has to be closed by hand, so the next case does not begin with it
            // on screen.
            hideRenderProgressWindow();
            continue;
        }
        // The pointer over the card holds it; once it leaves the next tick hides it.
        wl::injectMouse(wl::WM_MOUSEMOVE, cardCentre());
        // Completes the period exactly; from here only the resting pointer keeps the card up.
        advance(1);
        EXPECT_TRUE(isRenderProgressWindowVisible()) << int(c.result.kind);
        wl::injectMouse(wl::WM_MOUSEMOVE, {0, 0});
        advance(c.hideMs);
        EXPECT_FALSE(isRenderProgressWindowVisible()) << int(c.result.kind);
    }
    // One hide line for each of the six cases: four from the timer and two from the explicit call.
    EXPECT_EQ(count("RENDER PROGRESS HIDE"), 6u);
}

TEST_F(RenderProgressCard, AMinimisedStudioHidesTheCardWhichComesBackWithItsAutoHideCounting) {
    Result saved;
    saved.file = "/out/a.png";
    showResult(saved);
    advance(0);
    wl::showWindow(main_, wl::SW_MINIMIZE);
    advance(250);
    EXPECT_FALSE(isRenderProgressWindowVisible()) << "hidden within 250 ms";
    wl::showWindow(main_, wl::SW_RESTORE);
    // Moved and resized while the card is hidden, so the old place cannot pass for the new one.
    wl::setWindowPos(main_, 300, 60, 1000, 700, wl::SWP_NOZORDER);
    advance(250);
    ASSERT_TRUE(isRenderProgressWindowVisible());
    // 300 + 260 = 560.
    EXPECT_EQ(cardRect().left, 300 + (1000 - 480) / 2) << "centred on the main window where it is now";
    // 250 + 250 ms have already gone by, so this reaches 30000 ms since the card was shown. Had
    // the count started again on its return, 500 ms would be left and the card would still be
    // visible.
    advance(30000 - 500);
    EXPECT_FALSE(isRenderProgressWindowVisible()) << "the auto-hide went on counting";
}

TEST_F(RenderProgressCard, TheCardFollowsTheViewportWhileItShows) {
    wl::WindowHandle viewport = wl::createWindow([](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
        return wl::defWindowProc(h, m, wp, lp);
    });
    wl::setWindowPos(viewport, 500, 100, 600, 400, wl::SWP_NOZORDER);
    wl::showWindow(viewport, wl::SW_SHOWNOACTIVATE);
    // The host now offers a viewport as well as the main window, and the card is expected to
    // centre on the viewport.
    render_queue::renderJobHost().viewportWindow = [viewport] { return viewport; };
    updateRenderProgressWindow(progress(0.1, false));
    advance(0);
    wl::Rect r{};
    // Looked up at the viewport's centre, {800, 300}, because the fixture's helpers search at the
    // main window's centre, {700, 450}, which this card does not cover.
    wl::getWindowRect(wl::windowFromPoint({800, 300}), r);
    EXPECT_EQ(r, (wl::Rect{560, 216, 1040, 384}));
    // The viewport becomes exactly as large as the card, so the two rectangles must coincide. No
    // progress update follows; the timer alone has to move the card.
    wl::setWindowPos(viewport, 0, 0, 480, 168, wl::SWP_NOZORDER);
    advance(250);
    wl::getWindowRect(wl::windowFromPoint({240, 84}), r);
    EXPECT_EQ(r, (wl::Rect{0, 0, 480, 168}));
    wl::destroyWindow(viewport);
}

TEST_F(RenderProgressCard, ResultsAskForAttentionWhileTheStudioIsBehindNoticesNever) {
    wl::WindowHandle other = wl::createWindow([](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
        return wl::defWindowProc(h, m, wp, lp);
    });
    wl::showWindow(other, wl::SW_SHOW);
    // Puts another window in front, the condition under which a result may ask for attention.
    wl::setActiveWindow(other);
    Result notice;
    notice.kind = ResultKind::Notice;
    notice.title = "Exposure: Halcyte reference";
    notice.message = "text";
    showResult(notice);
    EXPECT_FALSE(wl::isDemandingAttention(main_));
    Result saved;
    saved.file = "/out/a.png";
    showResult(saved);
    EXPECT_TRUE(wl::isDemandingAttention(main_));
    EXPECT_EQ(count("RENDER PROGRESS FLASH taskbar"), 1u);
    wl::setActiveWindow(main_);
    EXPECT_FALSE(wl::isDemandingAttention(main_)) << "coming forward answers the request";
    // The same result as before, so the only difference is that the main window is now active.
    showResult(saved);
    EXPECT_FALSE(wl::isDemandingAttention(main_)) << "the studio in front is not flashed";
    wl::destroyWindow(other);
}

TEST_F(RenderProgressCard, NoticeActionRunsOnceAndOpenLogOpensItsFolder) {
    int runs = 0;
    Result notice;
    notice.kind = ResultKind::Notice;
    notice.title = "Exposure: Halcyte reference";
    notice.message = "Two\n\nparagraphs";
    notice.action = [&runs] { ++runs; };
    notice.actionLabel = "Match host camera";
    notice.closeLabel = "Keep Halcyte exposure";
    showResult(notice);
    advance(0);
    // The height of a result card depends on its text, so it is read from the window rather than
    // assumed.
    const int height = cardRect().height();
    // Each line break turns into a bar, which keeps window text and log entry on one line: two
    // breaks give "||".
    EXPECT_EQ(wl::getWindowText(cardWindow()), "Exposure: Halcyte reference | Two||paragraphs");
    EXPECT_NE(count("RENDER PROGRESS RESULT kind=notice file= text=Exposure: Halcyte reference: Two||paragraphs"), 0u);
    // Both buttons are 172 wide here because each has a label of its own, so the action's right
    // edge is 172 + 8 from the end of the row.
    const wl::Point action = buttonCentre(172 + 8, 172, height);
    click(action);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(isRenderProgressWindowVisible());
    EXPECT_EQ(count("RENDER PROGRESS RESUME"), 1u);

    Result failed;
    failed.kind = ResultKind::Failed;
    // Target and log lie in different folders, so the opened path shows which of the two was used.
    failed.target = "/out/a.png";
    failed.logFile = "/var/logs/job 1.log";
    showResult(failed);
    advance(0);
    click(buttonCentre(88 + 8, 112, cardRect().height()));
    // The host is asked for the folder that holds the log, while the log line names the file
    // itself.
    EXPECT_EQ(opened_, (std::vector<std::string>{"/var/logs"}));
    EXPECT_EQ(count("RENDER PROGRESS OPEN FOLDER path=/var/logs/job 1.log"), 1u);
    click(buttonCentre(0, 88, cardRect().height()));
    EXPECT_FALSE(isRenderProgressWindowVisible()) << "Close";
    // The earlier notice's action must not run again from the buttons of the card that replaced
    // it.
    EXPECT_EQ(runs, 1);
}

}  // namespace
