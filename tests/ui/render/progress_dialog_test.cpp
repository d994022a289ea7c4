// The progress dialog over a job of the test's own on the headless window layer: Cancel shows
// "Cancelling..." and the dialog closes only once the job is done; "Continue in background"
// returns at once and the job goes on.

#include "ui/render/progress_dialog.h"

#include "platform/wl/backend.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The first dialog activated on this thread gets `command` posted.
std::uintptr_t g_command = 0;
wl::HookHandle g_hook = 0;
std::intptr_t postOnActivate(int code, std::uintptr_t wp, std::intptr_t lp) {
    if (code == wl::HCBT_ACTIVATE && g_command) {
        wl::postMessage(static_cast<wl::WindowHandle>(wp), wl::WM_COMMAND, g_command, 0);
        g_command = 0;
    }
    return wl::callNextHook(g_hook, code, wp, lp);
}

struct Job {
    pui::ProgressJob job;
    std::atomic<bool> stop{false};
    std::thread worker;
    // Works until told to stop or cancelled; a cancel takes a while to wind down.
    Job() {
        job.progress = 0.25;
        worker = std::thread([this] {
            while (!stop && !job.cancelled) std::this_thread::sleep_for(5ms);
            if (job.cancelled) {
                std::this_thread::sleep_for(400ms);
                job.progress = 0.5;
                std::this_thread::sleep_for(400ms);
            }
            job.done = true;
        });
    }
    ~Job() {
        stop = true;
        worker.join();
    }
};

std::intptr_t runWith(std::uintptr_t command, Job& job) {
    wl::useHeadlessBackend({0, 0, 1920, 1080});
    g_command = command;
    g_hook = wl::setWindowsHook(wl::WH_CBT, postOnActivate, wl::currentThreadId());
    const std::intptr_t result = progress_dialog::runProgressDialog(0, "Test job", "scene.pgr", "A job of the test's own.", job.job, true);
    wl::unhookWindowsHook(g_hook);
    return result;
}

TEST(ProgressDialog, CancelWaitsForTheJobToEnd) {
    test_support::LogCapture log;
    Job job;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runWith(wl::IDCANCEL, job), static_cast<std::intptr_t>(wl::IDOK));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 700ms) << "open until the job is done";
    EXPECT_TRUE(job.job.done);
    EXPECT_TRUE(0 < log.count("PROGRESS DIALOG title=\"Test job\" percent=50 stage=\"Cancelling...\""));
    EXPECT_TRUE(0 < log.count("PROGRESS DIALOG closed title=\"Test job\" cancelled=1"));
}

TEST(ProgressDialog, ContinueInBackgroundLeavesTheJobRunning) {
    test_support::LogCapture log;
    Job job;
    EXPECT_EQ(runWith(static_cast<std::uintptr_t>(progress_dialog::kProgressDialogBackground), job), progress_dialog::kProgressDialogBackground);
    EXPECT_TRUE(job.job.background);
    EXPECT_FALSE(job.job.done);
    EXPECT_FALSE(job.job.cancelled);
}

}  // namespace
