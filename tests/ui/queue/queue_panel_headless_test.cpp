// The render queue panel on the headless window layer: a selected job loaded into the panel,
// and the render elements menu answered through the pending popup choice.

#include "platform/wl/backend.h"
#include "platform/wl/fonts.h"
#include "platform/wl/input.h"
#include "platform/wl/window.h"
#include "ui/owner_buttons.h"
#include "ui/queue/queue_panel.h"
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

}  // namespace
