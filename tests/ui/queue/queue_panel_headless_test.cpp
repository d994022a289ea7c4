// The render queue panel on the headless window layer: a selected job loaded into the panel,
// the render elements menu answered through the pending popup choice, and the job list's own
// behaviour under injected pointer input (check boxes, hover texts, job buttons, empty hint).

#include "platform/wl/backend.h"
#include "platform/wl/fonts.h"
#include "platform/wl/input.h"
#include "platform/wl/window.h"
#include "ui/owner_buttons.h"
#include "ui/queue/queue_list.h"
#include "ui/queue/queue_panel.h"
#include "ui/queue/queue_panel_texts.h"
#include "ui/queue/render_workspace.h"
#include "ui/shell_services.h"
#include "ui/ui_scale.h"

#include <gtest/gtest.h>

namespace {

using namespace render_queue;

class QueuePanelHeadless : public ::testing::Test {
protected:
    void SetUp() override {
        wl::useHeadlessBackend({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
        wl::resetInputState();
        setGlobalUiScale(1.0f);
        main_ = wl::createWindow([](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
            return wl::defWindowProc(h, m, wp, lp);
        });
        wl::setWindowPos(main_, 0, 0, 1600, 900, wl::SWP_NOZORDER);
        setStudioShellWindow(main_);
        font_ = createUiFont();
        setShellUiFont(font_);
        queuePanelHost() = QueuePanelHost{};
        queuePanelHost().mainWindow = [this] { return main_; };
        renderRunState().queue.clear();
        buildRenderQueuePanel();
        layoutRenderQueue(1600, 900, true);
        setPanelOutputSettings({});
    }
    void TearDown() override {
        renderRunState().queue.clear();
        renderRunState().queueRunning = false;
        releaseRenderQueuePanel();
        queuePanelHost() = QueuePanelHost{};
        setStudioShellWindow(0);
        wl::destroyWindow(main_);
    }
    wl::WindowHandle list() const { return wl::getDlgItem(main_, 131); }
    static void pump() {
        wl::Message m;
        while (wl::peekMessage(m, true)) wl::translateMessage(m), wl::dispatchMessage(m);
    }
    // The pointer pressed and released at a point of the list, a second apart so that no two
    // presses make a double click.
    void click(wl::Point at) {
        now_ += 1000;
        wl::injectMouse(wl::WM_LBUTTONDOWN, wl::clientToScreen(list(), at));
        wl::injectMouse(wl::WM_LBUTTONUP, wl::clientToScreen(list(), at));
        pump();
    }
    // The pointer rests at a point of the list past the tooltip's delay.
    void hover(wl::Point at) {
        wl::injectMouse(wl::WM_MOUSEMOVE, wl::clientToScreen(list(), at));
        pump();
        now_ += 600;
        pump();
    }
    std::intptr_t selection() const { return wl::sendMessage(list(), wl::LB_GETCURSEL, 0, 0); }
    // Move up, move down, remove and apply, enabled or not.
    std::vector<bool> jobButtons() const {
        std::vector<bool> on;
        for (int id : {119, 123, 129, 130}) on.push_back(wl::isWindowEnabled(wl::getDlgItem(main_, id)));
        return on;
    }
    std::uint64_t now_ = 1000;
    wl::WindowHandle main_ = 0;
    wl::Font font_{};
};

TEST_F(QueuePanelHeadless, ASelectedJobIsLoadedIntoThePanel) {
    RenderQueueEntry a, b;
    a.name = "A";
    a.job.output = "/r/a.png";
    b.name = "B";
    b.job.output = "/r/b.exr";
    b.job.elements = {3, 8};
    b.job.outputOptions.exrCompression = ExrCompression::Zips;
    renderRunState().queue = {a, b};
    refreshRenderQueuePanel();
    ASSERT_NE(list(), wl::WindowHandle{0});

    wl::sendMessage(list(), wl::LB_SETCURSEL, 1, 0);
    handleRenderQueueCommand(131, static_cast<int>(wl::LBN_SELCHANGE));
    EXPECT_EQ(queueOutputFieldText(), "/r/b.exr");
    EXPECT_EQ(panelOutputSettings().elementMask, (1u << 3) | (1u << 8));
    EXPECT_EQ(panelOutputSettings().options, b.job.outputOptions);

    // While the queue runs, a selection change leaves the panel as it is.
    renderRunState().queueRunning = true;
    wl::sendMessage(list(), wl::LB_SETCURSEL, 0, 0);
    handleRenderQueueCommand(131, static_cast<int>(wl::LBN_SELCHANGE));
    EXPECT_EQ(queueOutputFieldText(), "/r/b.exr");
}

TEST_F(QueuePanelHeadless, ElementsMenuTakesThePendingChoice) {
    const struct {
        int menuId;
        std::uint32_t mask;
    } steps[] = {{8, 1u << 8}, {3, (1u << 8) | (1u << 3)}, {8, 1u << 3}, {100, 0x7Cu}, {101, 0u}};
    for (const auto& step : steps) {
        pendingPopupChoice() = step.menuId;
        handleRenderQueueCommand(1649, 0);
        EXPECT_EQ(panelOutputSettings().elementMask, step.mask) << step.menuId;
        EXPECT_EQ(pendingPopupChoice(), -1);
    }
}

TEST_F(QueuePanelHeadless, AnimationJobsReplaceTheirOutputAndWaitForARender) {
    std::vector<std::string> statuses;
    queuePanelHost().setStatus = [&statuses](const std::string& text) { statuses.push_back(text); };
    const auto entry = [](const char* name, const char* output, const char* status) {
        RenderQueueEntry e;
        e.name = name;
        e.job.output = output;
        e.status = status;
        e.sequencePath = std::string(output) + ".sequence.json";
        return e;
    };
    const auto refusal = [](RenderQueueEntry e) -> std::string {
        try {
            queueAnimationJobs(std::move(e), false);
        } catch (const std::exception& x) {
            return x.what();
        }
        return {};
    };
    renderRunState().queue = {entry("walk", "/r/walk.mp4", "Rendering"), entry("still", "/r/a.png", "Saved")};
    EXPECT_EQ(refusal(entry("again", "/R/WALK.mp4", "Ready")), "That output is being rendered right now.");
    renderRunState().queue[0].status = "Rendering 40%";
    EXPECT_EQ(refusal(entry("again", "/r/walk.mp4", "Ready")), "");
    ASSERT_EQ(renderRunState().queue.size(), 2u);
    EXPECT_EQ(renderRunState().queue[0].name, "still");
    EXPECT_EQ(renderRunState().queue[1].name, "again");
    EXPECT_EQ(statuses.back(), "Animation added to the render queue (2 jobs).");

    renderRunState().queue.assign(kMaxRenderQueueEntries, entry("x", "/r/x.png", "Ready"));
    EXPECT_EQ(refusal(entry("more", "/r/more.mp4", "Ready")), "The queue supports up to 256 jobs.");
    EXPECT_EQ(renderRunState().queue.size(), kMaxRenderQueueEntries);

    // Started while another render runs: it waits for that render.
    renderRunState().queue = {};
    renderRunState().highQualityActive = true;
    queueAnimationJobs(entry("walk", "/r/walk.mp4", "Ready"), true);
    EXPECT_EQ(statuses.back(), "Animation queued; it renders after the current job.");
    EXPECT_TRUE(renderRunState().pendingQueueStart);
    EXPECT_FALSE(renderRunState().queueRunning);
    renderRunState().highQualityActive = false;
    renderRunState().pendingQueueStart = false;
}

// Pointer input on the job list: a press left of x 26 turns the job under it on or off (a
// skipped job becomes ready), elsewhere it only selects; nothing turns while a render or the
// queue runs. Releases set the job buttons by the selection and the open scene.
TEST_F(QueuePanelHeadless, TheListTurnsJobsOnAndOffAndEnablesTheJobButtons) {
    wl::setClock([this] { return now_; });
    wl::showWindow(main_, wl::SW_SHOW);
    bool sceneOpen = true;
    queuePanelHost().sceneOpen = [&sceneOpen] { return sceneOpen; };
    RenderQueueEntry a, b;
    a.name = "A";
    a.status = "Ready";
    a.job.output = "/r/a.png";
    b.name = "B";
    b.status = "Skipped";
    b.enabled = false;
    b.job.output = "/r/b.png";
    renderRunState().queue = {a, b};
    refreshRenderQueuePanel();
    std::vector<RenderQueueEntry>& queue = renderRunState().queue;
    const std::vector<bool> on(4, true), off(4, false);

    click({100, 60 * 2 + 30});  // below the cards: no selection
    EXPECT_EQ(selection(), -1);
    EXPECT_EQ(jobButtons(), off);

    const struct {
        const char* what;
        wl::Point at;
        bool aEnabled, bEnabled;
        const char* bStatus;
        std::intptr_t selected;
    } steps[] = {
        {"B's check box", {14, 60 + 23}, true, true, "Ready", 1},
        {"B's check box again", {25, 60 + 23}, true, false, "Ready", 1},
        {"A's card right of its box", {26, 23}, true, false, "Ready", 0},
        {"A's name", {150, 10}, true, false, "Ready", 0},
        {"A's check box", {8, 23}, false, false, "Ready", 0},
    };
    for (const auto& step : steps) {
        click(step.at);
        EXPECT_EQ(queue[0].enabled, step.aEnabled) << step.what;
        EXPECT_EQ(queue[1].enabled, step.bEnabled) << step.what;
        EXPECT_EQ(queue[1].status, step.bStatus) << step.what;
        EXPECT_EQ(selection(), step.selected) << step.what;
        EXPECT_EQ(jobButtons(), on) << step.what;
    }

    // While a render or the queue runs, the boxes change nothing; the buttons keep their state
    // while the queue or a high-quality render runs.
    bool RenderQueueRunState::*busy[] = {&RenderQueueRunState::queueRunning, &RenderQueueRunState::highQualityActive,
                                         &RenderQueueRunState::queueJobInStudio};
    for (bool RenderQueueRunState::*flag : busy) {
        renderRunState().*flag = true;
        sceneOpen = false;
        click({14, 60 + 23});
        EXPECT_FALSE(queue[1].enabled);
        EXPECT_EQ(jobButtons(), flag == &RenderQueueRunState::queueJobInStudio ? off : on);
        renderRunState().*flag = false;
        sceneOpen = true;
        click({14, 23});
        EXPECT_EQ(jobButtons(), on);
    }
    EXPECT_TRUE(queue[0].enabled);  // on, off and on again by the three presses on its box
    sceneOpen = false;
    click({100, 23});
    EXPECT_EQ(jobButtons(), off);
    wl::setClock(nullptr);
}

// The list's tooltip names the job under the pointer and falls back to the list's own text
// outside the cards.
TEST_F(QueuePanelHeadless, TheListTooltipDescribesTheJobUnderThePointer) {
    wl::setClock([this] { return now_; });
    wl::showWindow(main_, wl::SW_SHOW);
    RenderQueueEntry a, b;
    a.name = "A";
    a.status = "Saved";
    a.job.output = "/r/a.jpg";
    a.job.timeLimit = 90;
    b.name = "B";
    b.enabled = false;
    b.job.output = "/r/b.exr";
    b.job.outputOptions.multilayer = true;
    renderRunState().queue = {a, b};
    refreshRenderQueuePanel();
    const wl::WindowHandle tip = sharedTooltipWindow();
    ASSERT_NE(tip, wl::WindowHandle{0});
    // The tip opens below the pointer and would take the pointer over it, so the pointer goes
    // up the list and then out to the left of the tip.
    hover({150, 60 + 30});
    EXPECT_EQ(wl::shownTooltipText(tip), queueJobTooltipText(renderRunState().queue[1]));
    EXPECT_NE(wl::shownTooltipText(tip).find("\nOff  \u00B7  /r/b.exr"), std::string::npos);
    hover({150, 30});
    EXPECT_EQ(wl::shownTooltipText(tip), "A\n1920 x 1080  \u00B7  512 samples  \u00B7  .jpg  \u00B7  1.5 min\nSaved  \u00B7  /r/a.jpg");
    hover({20, 60 * 2 + 30});
    EXPECT_EQ(wl::shownTooltipText(tip), kQueueListTooltip);
    wl::setClock(nullptr);
}

// An empty queue paints its hint in the list: grey text on the panel colour, nothing brighter
// than the text colour; with a job the cards take the list over again.
TEST_F(QueuePanelHeadless, AnEmptyQueueShowsItsHint) {
    wl::showWindow(main_, wl::SW_SHOW);
    refreshRenderQueuePanel();
    const auto listPixels = [this] {
        wl::updateAllWindows();
        wl::Bitmap* image = wl::windowImage(main_);
        wl::Rect top, client;
        wl::getWindowRect(main_, top);
        wl::getClientRect(list(), client);
        const wl::Point origin = wl::clientToScreen(list(), {0, 0});
        std::vector<std::uint32_t> out;
        for (int y = 0; y < client.bottom; ++y)
            for (int x = 0; x < client.right; ++x) out.push_back(image->pixel(origin.x - top.left + x, origin.y - top.top + y));
        return out;
    };
    const std::vector<std::uint32_t> empty = listPixels();
    ASSERT_FALSE(empty.empty());
    EXPECT_EQ(empty.front(), 0x272727u);
    std::size_t text = 0;
    for (std::uint32_t p : empty) {
        const std::uint32_t r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
        EXPECT_TRUE(r == g && g == b && r >= 0x27 && r <= 0xAB) << std::hex << p;
        if (r > 0x80) ++text;
        if (HasFailure()) break;
    }
    EXPECT_GT(text, 200u);

    RenderQueueEntry a;
    a.name = "A";
    a.job.output = "/r/a.png";
    renderRunState().queue = {a};
    refreshRenderQueuePanel();
    EXPECT_NE(listPixels(), empty);
}

}  // namespace
