// The progress dialog over a job of the test's own on the headless window layer: Cancel shows
// "Cancelling..." and the dialog closes only once the job is done; "Continue in background"
// returns at once and the job goes on. A note of three lines is shown whole, with the buttons
// below it, and a short note keeps the dialog's size.

#include "ui/render/progress_dialog.h"

#include "platform/wl/backend.h"
#include "platform/wl/dc.h"
#include "platform/wl/dialog.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "support/log_capture.h"
#include "ui/documents/publish_player.h"
#include "ui/ui_scale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The first dialog activated on this thread gets `command` posted.
std::uintptr_t g_command = 0;
wl::HookHandle g_hook = 0;
std::intptr_t postCommandOnActivate(int code, std::uintptr_t wp, std::intptr_t lp) {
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

// What the dialog shows of its note: the note's box, the height its text takes wrapped at the
// box's width in the box's own font, the dialog's client area and the top of the Cancel button.
struct NoteLayout {
    wl::Rect note{}, client{};
    int textHeight = -1, cancelTop = -1;
    float scale = 0;
};
NoteLayout* g_layout = nullptr;
std::string g_note;

void measureNote(wl::WindowHandle dialog) {
    NoteLayout& out = *g_layout;
    wl::getClientRect(dialog, out.client);
    out.scale = uiScale(dialog);
    for (wl::WindowHandle c : wl::childWindows(dialog)) {
        wl::Rect r;
        wl::getWindowRect(c, r);
        r = wl::mapRectToClient(0, dialog, r);
        if (wl::getDlgCtrlID(c) == static_cast<int>(wl::IDCANCEL)) out.cancelTop = r.top;
        if (wl::getClassName(c) != "Static" || wl::getWindowText(c) != g_note) continue;
        out.note = r;
        wl::Bitmap scratch(1, 1);
        wl::Dc dc(scratch, {0, 0}, {0, 0, 1, 1});
        dc.selectFont(static_cast<wl::Font>(wl::sendMessage(c, wl::WM_GETFONT, 0, 0)));
        wl::Rect text{0, 0, r.width(), 0};
        out.textHeight = dc.drawText(g_note, text, wl::DT_CALCRECT | wl::DT_WORDBREAK | wl::DT_NOPREFIX);
    }
}

std::intptr_t postOnActivate(int code, std::uintptr_t wp, std::intptr_t lp) {
    if (code == wl::HCBT_ACTIVATE && g_layout) {
        measureNote(static_cast<wl::WindowHandle>(wp));
        g_layout = nullptr;
    }
    return postCommandOnActivate(code, wp, lp);
}

std::intptr_t runWith(std::uintptr_t command, Job& job, const std::string& note = "A job of the test's own.") {
    wl::useHeadlessBackend({0, 0, 1920, 1080});
    g_command = command;
    g_note = note;
    g_hook = wl::setWindowsHook(wl::WH_CBT, postOnActivate, wl::currentThreadId());
    const std::intptr_t result = progress_dialog::runProgressDialog(0, "Test job", "scene.pgr", note, job.job, true);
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

TEST(ProgressDialog, ANoteOfThreeLinesShowsWholeAboveTheButtons) {
    struct Case {
        std::string note;
        bool short_;
    };
    for (const Case& c : {Case{pui::kPublishProgressNote, false}, Case{"A job of the test's own.", true}}) {
        test_support::LogCapture log;
        Job job;
        NoteLayout layout;
        g_layout = &layout;
        EXPECT_EQ(runWith(static_cast<std::uintptr_t>(progress_dialog::kProgressDialogBackground), job, c.note),
                  progress_dialog::kProgressDialogBackground);
        ASSERT_GT(layout.textHeight, 0) << c.note;
        EXPECT_LE(layout.textHeight, layout.note.height()) << "every wrapped line of the note is in its box: " << c.note;
        EXPECT_GE(layout.cancelTop, layout.note.bottom) << "the buttons sit below the note";
        EXPECT_EQ(log.count("FORM TEXT CUT"), 0);
        if (c.short_)
            EXPECT_EQ(layout.client.height(), scaled(220, layout.scale)) << "a short note keeps the dialog's size";
        else
            EXPECT_GT(layout.textHeight, scaled(36, layout.scale)) << "the publish note needs more than two lines";
    }
}

}  // namespace
