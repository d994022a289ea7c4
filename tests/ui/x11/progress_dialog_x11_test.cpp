// The progress dialog on a real X server over a job of the test's own, its buttons pressed by
// xdotool: Cancel shows "Cancelling..." and the dialog stays until the job has wound down;
// "Continue in background" returns 29188 at once and the job goes on.

#include <gtest/gtest.h>

#include "xvfb_server.h"

#include "platform/wl/backend.h"
#include "platform/wl/input.h"
#include "platform/wl/window.h"
#include "support/log_capture.h"
#include "ui/render/progress_dialog.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Works until cancelled (then winds down once released) or told to stop.
struct Job {
    pui::ProgressJob job;
    std::atomic<bool> release{false}, stop{false};
    std::thread worker;
    Job() {
        job.progress = 0.25;
        worker = std::thread([this] {
            while (!stop && !job.cancelled) std::this_thread::sleep_for(5ms);
            if (job.cancelled) {
                job.progress = 0.5;
                while (!stop && !release) std::this_thread::sleep_for(5ms);
            }
            job.done = true;
        });
    }
    ~Job() {
        stop = true;
        worker.join();
    }
};

class X11ProgressDialog : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x_.running()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(wl::useX11Backend(x_.display()));
        wl::resetInputState();
    }
    void TearDown() override { wl::useHeadlessBackend(); }

    // Runs the dialog over `job`; on its first tick xdotool clicks the button `buttonId`.
    std::intptr_t runClicking(int buttonId, Job& job) {
        std::future<int> click;
        job.job.tick = [&, buttonId] {
            const wl::WindowHandle dialog = wl::getActiveWindow();
            const wl::WindowHandle button = dialog ? wl::getDlgItem(dialog, buttonId) : 0;
            wl::Rect r{};
            if (click.valid() || !button || !wl::getWindowRect(button, r)) return;
            const std::string x = std::to_string((r.left + r.right) / 2), y = std::to_string((r.top + r.bottom) / 2);
            click = std::async(std::launch::async, [this, x, y] { return x_.run("xdotool", {"mousemove", x, y, "click", "1"}); });
        };
        const std::intptr_t result = progress_dialog::runProgressDialog(0, "Test job", "scene.pgr", "A job of the test's own.", job.job, true);
        EXPECT_TRUE(click.valid()) << "the dialog never showed its button";
        if (click.valid()) {
            EXPECT_EQ(click.get(), 0);
        }
        job.job.tick = nullptr;
        return result;
    }

    XvfbServer x_;
    Job job_;
};

TEST_F(X11ProgressDialog, CancelShowsCancellingAndClosesOnceTheJobIsDone) {
    test_support::LogCapture log;
    // The job winds down only after the dialog has shown that it is cancelling.
    log.setHook([&](const std::string& line) {
        if (line.find("stage=\"Cancelling...\"") != std::string::npos) job_.release = true;
    });
    EXPECT_EQ(runClicking(static_cast<int>(wl::IDCANCEL), job_), static_cast<std::intptr_t>(wl::IDOK));
    log.setHook(nullptr);
    EXPECT_TRUE(job_.job.cancelled);
    EXPECT_TRUE(job_.job.done);
    EXPECT_LT(0u, log.count("PROGRESS DIALOG title=\"Test job\" percent=50 stage=\"Cancelling...\"")) << log.joined();
    EXPECT_EQ(log.count("PROGRESS DIALOG closed title=\"Test job\" cancelled=1"), 1u) << log.joined();
}

TEST_F(X11ProgressDialog, ContinueInBackgroundReturnsAndTheJobGoesOn) {
    test_support::LogCapture log;
    EXPECT_EQ(runClicking(static_cast<int>(progress_dialog::kProgressDialogBackground), job_),
              progress_dialog::kProgressDialogBackground);
    EXPECT_TRUE(job_.job.background);
    EXPECT_FALSE(job_.job.cancelled);
    EXPECT_FALSE(job_.job.done) << "the job runs on after the dialog";
    EXPECT_EQ(log.count("PROGRESS DIALOG closed title=\"Test job\" cancelled=0"), 1u) << log.joined();
}

}  // namespace
