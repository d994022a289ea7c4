/*
 * Holds the UI thread until a future is ready or time runs out, in short rounds that dispatch
 * messages and then run the hook.
 */
#include "ui/problem_report/pumped_wait.h"

#include "app/process/ui_worker.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"

#include <algorithm>

namespace ui_problem_report {
namespace {

constexpr std::chrono::milliseconds kRound{50};

std::function<void()>& roundHook() {
    static std::function<void()> hook;
    return hook;
}

bool ready(const std::future<void>& done, std::chrono::milliseconds wait) {
    return done.wait_for(wait) == std::future_status::ready;
}

}  // namespace

void setWaitRoundHook(std::function<void()> hook) { roundHook() = std::move(hook); }

bool waitWhilePumping(const std::future<void>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool quitSeen = false;
    int quitCode = 0;
    for (;;) {
        if (ready(done, std::chrono::milliseconds(0))) break;
        // Rounded up, so 0.4 ms left still waits 1 ms instead of ending early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        const auto round = std::min(kRound, left);
        // Messages left in the queue could wake waitForInput at once and make this loop spin, so
        // after a quit it sleeps on the future.
        if (quitSeen) {
            ready(done, round);
            continue;
        }
        wl::waitForInput(round);
        quitSeen = dispatchPendingMessages(0, quitCode);
        if (!quitSeen && roundHook()) roundHook()();
    }
    // Posted again for the outer message loop, which has to end too.
    if (quitSeen) wl::postQuitMessage(quitCode);
    return ready(done, std::chrono::milliseconds(0));
}

}  // namespace ui_problem_report
