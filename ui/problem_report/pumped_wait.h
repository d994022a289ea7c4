#pragma once
// Waiting on the UI thread for work of another thread while the studio's windows keep
// answering.

#include <chrono>
#include <functional>
#include <future>

namespace ui_problem_report {

// Until `done` is ready or `limit` has passed on the steady clock: each round waits up to 50 ms
// for any input, then dispatches every pending message. A quit request taken meanwhile stops
// the dispatching (the rest stays queued) and is posted again before returning. True when
// `done` became ready in time. The worker should post a message to this thread when it ends,
// so the wait for input wakes at once.
bool waitWhilePumping(const std::future<void>& done, std::chrono::milliseconds limit);

// Runs once per round of every wait, after the round's messages (not once a quit request was
// taken); empty clears it. The studio's viewport draws one frame here while its loop is held.
// It must neither dispatch messages nor throw.
void setWaitRoundHook(std::function<void()> hook);

}  // namespace ui_problem_report
