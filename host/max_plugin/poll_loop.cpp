/*
 * Blocks the calling thread while a started frame renders, asking the script module for its state
 * every 40 ms or so. Each answer passes the tests in a fixed order: stall, Escape, lost session,
 * failure, done, and then the progress display. A stall or a user abort cancels the module's
 * render before returning, and an abort shows no notice.
 */
#include "poll_loop.h"

#include "final_script.h"
#include "host/max_host/host_calls.h"
#include "notice.h"
#include "rendered_image.h"

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

namespace k4pentrax {

namespace {

// The start point differs between the two clocks, so the value is good for differences alone.
uint64_t tickCount() {
    if (host_tick_count) return host_tick_count();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void sleepMs(uint32_t ms) {
    if (host_sleep)
        host_sleep(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void cancel() {
    runFinalRenderScript("cancel()");
}

}  // namespace

int32_t pollFrame(int frame, void* bitmap, void* progress) {
    std::string lastPoll, lastTitle;
    uint64_t lastChange = tickCount();
    for (;;) {
        const ScriptAnswer poll = runFinalRenderScript("poll()");
        const uint64_t now = tickCount();
        // A change anywhere in the answer counts as life. It is noted before the stall test, so an
        // answer that changed after a long gap is still handled as progress.
        if (poll.text != lastPoll) {
            lastPoll = poll.text;
            lastChange = now;
        }
        // With the last change at 1,000 ms, the first poll later than 1,801,000 ms cancels the
        // frame.
        if (now - lastChange > kNoChangeLimitMs) {
            cancel();
            showRenderError(bitmap,
                            "The Halcyte render stopped responding (no progress for 30 minutes) and was canceled.");
            return 0;
        }
        // Escape is read here just when there is no progress object; with one, the abort arrives
        // as a 0 from host_progress_report below.
        if (!progress && host_escape_down && host_escape_down()) {
            cancel();
            return 0;
        }
        const std::string state = finalRenderValue(poll.text, "state");
        // Tested before the other states because they read further values from the same answer.
        if (!poll.ran || state.empty() || state == "none") {
            showRenderError(bitmap, "Halcyte render session was lost.");
            return 0;
        }
        if (state == "failed") {
            showRenderError(bitmap, finalRenderValue(poll.text, "error"));
            return 0;
        }
        if (state == "done") {
            std::string error;
            if (!readRenderedImage(finalRenderValue(poll.text, "image"), bitmap, error)) {
                showRenderError(bitmap, error);
                return 0;
            }
            if (progress && host_progress_report) host_progress_report(progress, 1000, 1000);
            return 1;
        }
        if (progress) {
            const std::string title =
                "Halcyte frame " + std::to_string(frame) + ": " + finalRenderValue(poll.text, "text");
            // The title is sent again only when its text differs from the last one.
            if (title != lastTitle) {
                lastTitle = title;
                if (host_progress_title) host_progress_title(progress, title.c_str());
            }
            const double p = progressFraction(finalRenderValue(poll.text, "progress"));
            // Scaled by 999 so that a fraction of 1 gives 999 of 1000; the full 1000 is reported
            // after the image has reached the bitmap. A fraction of 0.5 gives 499.
            const int32_t done = static_cast<int32_t>(std::trunc(p * 999.0));
            if (host_progress_report && host_progress_report(progress, done, 1000) == 0) {
                cancel();
                return 0;
            }
        }
        sleepMs(kPollIntervalMs);
    }
}

}  // namespace k4pentrax
