/*
 * Drives runWhilePumping and readJsonFileInBackground through real windows, message queues and
 * threads. In the pumping tests the test thread acts as the UI thread: it creates the windows, and
 * their procedures run on it while the work posts messages from a worker. Atomic flags order the
 * two sides, so the work returns only after the UI thread has handled what was posted. The file
 * reader is tested in a forked child, where output and thread count can be observed apart from the
 * test runner.
 */
#include "app/process/ui_worker.h"
#include "support/forked_child.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace wl;
using Seen = std::vector<std::pair<std::uint32_t, std::uintptr_t>>;

// Takes messages off the calling thread's queue until none is left, so no case starts with
// leftovers from the one before.
void drain() {
    Message m;
    while (peekMessage(m, true)) {
    }
}

// Spins without a time limit: a flag that is never set hangs the test instead of failing it.
void waitFor(const std::atomic<bool>& flag) {
    while (!flag.load()) std::this_thread::yield();
}

TEST(RunWhilePumping, AQuitTakenDuringTheWorkIsPostedAgainAfterIt) {
    struct Case {
        const char* name;
        bool postedByWorker;  // a WM_QUIT message from the worker, else the UI's quit flag
    };
    for (const Case c : {Case{"quit flag", false}, Case{"quit message", true}}) {
        SCOPED_TRACE(c.name);
        drain();
        std::atomic<bool> firstSeen{false};
        Seen seen;
        WindowHandle window = createWindow([&](WindowHandle, std::uint32_t msg, std::uintptr_t w, std::intptr_t) -> std::intptr_t {
            seen.emplace_back(msg, w);
            if (msg == WM_USER && w == 1) {
                if (!c.postedByWorker) postQuitMessage(3);  // the user closed the window
                firstSeen = true;
            }
            return 0;
        });
        // Taken here on the UI thread, because the same call inside the work would name the
        // worker.
        const ThreadId ui = currentThreadId();
        bool workFinished = false;
        runWhilePumping(0, [&] {
            postMessage(window, WM_USER, 1, 0);
            waitFor(firstSeen);  // the UI thread pumps while the work runs
            if (c.postedByWorker) {
                postThreadMessage(ui, WM_QUIT, 3, 0);
                postMessage(window, WM_USER, 2, 0);  // after the quit: left for the caller's loop
            }
            workFinished = true;
        });
        EXPECT_TRUE(workFinished);
        // Message 2 must not show up here: it was posted behind the quit, so pumping has to stop
        // at the quit and leave it queued.
        EXPECT_EQ(seen, (Seen{{WM_USER, 1}}));

        std::vector<std::uint32_t> after;
        Message m;
        // getMessage returns false on WM_QUIT but still fills m, so after the loop m.wParam holds
        // the exit code.
        while (getMessage(m))
            if (m.message != WM_NULL) after.push_back(static_cast<std::uint32_t>(m.wParam));
        EXPECT_EQ(m.wParam, 3u) << "the quit keeps its exit code";
        // In the worker case message 2 is collected before the loop ends, so the quit that was
        // posted again must arrive behind it.
        EXPECT_EQ(after, c.postedByWorker ? std::vector<std::uint32_t>{2} : std::vector<std::uint32_t>{});
        destroyWindow(window);
    }
}

TEST(RunWhilePumping, RethrowsWhatTheWorkThrew) {
    EXPECT_THROW(
        {
            try {
                // The inner catch checks the text and throws on, so the outer EXPECT_THROW can
                // check the type as well.
                runWhilePumping(0, [] { throw std::runtime_error("The disk is full."); });
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "The disk is full.");
                throw;
            }
        },
        std::runtime_error);
    // An int does not derive from std::exception, so this fails if only standard exceptions are
    // carried across the threads.
    EXPECT_THROW(runWhilePumping(0, [] { throw 42; }), int);
    drain();
}

TEST(RunWhilePumping, DialogHandlesMessagesOnlyWhileItExists) {
    for (bool destroyFirst : {false, true}) {
        SCOPED_TRACE(destroyFirst ? "dialog destroyed meanwhile" : "dialog alive");
        drain();
        Seen byDialog, byOther;
        std::atomic<bool> dialogGone{false}, escapeArrived{false};
        WindowHandle dialog = 0;
        dialog = createWindow([&](WindowHandle self, std::uint32_t msg, std::uintptr_t w, std::intptr_t) -> std::intptr_t {
            if (msg == WM_USER) {
                destroyWindow(self);
                dialogGone = true;
                return 0;
            }
            if (msg == WM_GETDLGCODE) return 0;  // the dialog manager asks every key's target
            byDialog.emplace_back(msg, w);
            // WM_COMMAND is the expected route. WM_CHAR also ends the wait, so a key that was
            // merely translated fails the comparison below instead of hanging the work.
            if (msg == WM_COMMAND || msg == WM_CHAR) escapeArrived = true;
            return 0;
        });
        WindowHandle button = createWindow([&](WindowHandle, std::uint32_t msg, std::uintptr_t w, std::intptr_t) -> std::intptr_t {
            if (msg == WM_GETDLGCODE) return 0;
            byOther.emplace_back(msg, w);
            if (msg == WM_CHAR && w == VK_ESCAPE) escapeArrived = true;
            return 0;
        }, destroyFirst ? 0 : dialog);  // a child would go with its dialog
        runWhilePumping(dialog, [&] {
            if (destroyFirst) {
                // Posted rather than called directly, so the window is destroyed on the UI thread,
                // in the middle of the pumping.
                postMessage(dialog, WM_USER, 0, 0);
                waitFor(dialogGone);
            }
            postMessage(destroyFirst ? button : dialog, WM_KEYDOWN, VK_ESCAPE, 0);
            waitFor(escapeArrived);
        });
        if (destroyFirst) {
            EXPECT_EQ(byOther, (Seen{{WM_KEYDOWN, VK_ESCAPE}, {WM_CHAR, VK_ESCAPE}})) << "translated and dispatched";
        } else {
            EXPECT_EQ(byDialog, (Seen{{WM_COMMAND, IDCANCEL}})) << "the dialog's own handling";
        }
        destroyWindow(dialog);
        destroyWindow(button);
    }
}

TEST(ReadJsonFileInBackground, BadFilesPassSilently) {
    const std::string folder = test_support::freshFolder("json-warm");
    std::ofstream(folder + "/broken.json") << "{\"a\": [1, 2";
    std::ofstream(folder + "/good.json") << "{\"a\": 1}";
    { std::ofstream(folder + "/huge.json"); }
    // Grows the empty file to 67108865 bytes, one more than 64 MiB, without writing any data.
    ASSERT_EQ(truncate((folder + "/huge.json").c_str(), (64ll << 20) + 1), 0);  // sparse

    // An exception escaping a detached reader would terminate the child, which the exit code then
    // shows.
    auto r = test_support::runForked([&] {
        for (const char* name : {"missing.json", "broken.json", "huge.json", "good.json"})
            readJsonFileInBackground(folder + "/" + name);
        // Wait until every detached reader has ended.
        for (;;) {
            // Opened anew on each round to get a current thread count. The whole line is compared,
            // so a count of 10 does not pass for 1.
            std::ifstream status("/proc/self/status");
            std::string line;
            bool alone = false;
            while (std::getline(status, line))
                if (line == "Threads:\t1") alone = true;
            if (alone) return 0;
            std::this_thread::yield();
        }
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

}  // namespace
