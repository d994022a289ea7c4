/*
 * Runs slow releases on threads of their own and keeps those threads in a mutex-guarded registry
 * until they are joined. Each new release also clears out finished ones, and a caller that needs
 * them all gone can join directly or wait while its windows stay responsive.
 */
#include "studio/session/background_release.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "app/process/log_stream.h"
#include "platform/wl/dialog.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"

namespace {

struct Entry {
    std::thread thread;
    // Shared with the thread, so the flag stays valid wherever the entry is moved.
    std::shared_ptr<std::atomic<bool>> finished;
};

struct Registry {
    std::mutex mutex;
    std::vector<Entry> entries;
};

Registry& registry() {
    static Registry r;
    return r;
}

long long msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

// The thread keeps only the label's pointer, so the text must outlive the release, as a string
// literal does.
void releaseInBackground(const char* label, std::function<void()> release) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    const auto start = std::chrono::steady_clock::now();
    std::thread thread;
    try {
        thread = std::thread([label, finished, start, release = std::move(release)]() mutable {
            release();
            // Destroys whatever the function captured here on the worker, before the flag is set,
            // so finished means those objects are gone too.
            release = nullptr;
            log_stream::writeLine(std::string("FL2 RELEASED ") + label + " background_ms=" + std::to_string(msSince(start)));
            finished->store(true);
        });
    } catch (...) {
        // The thread's callable already took the function and was destroyed with it, so the
        // object went with it here; an empty function is left when the move had happened.
        if (release) release();
        throw;
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<Entry> kept;
    for (Entry& e : r.entries) {
        if (e.finished->load()) {
            // Barely blocks: setting the flag is the last thing the thread's code does.
            if (e.thread.joinable()) e.thread.join();
        } else {
            kept.push_back(std::move(e));
        }
    }
    kept.push_back(Entry{std::move(thread), finished});
    r.entries = std::move(kept);
}

bool backgroundReleasePending() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const Entry& e : r.entries)
        if (!e.finished->load()) return true;
    return false;
}

void joinBackgroundReleases() {
    std::vector<Entry> taken;
    {
        std::lock_guard lock(registry().mutex);
        // Entries are swapped out so that the joins run without the lock; a release still running
        // can then use the registry without a deadlock.
        taken.swap(registry().entries);
    }
    // A thread cannot join itself, and destroying a joinable std::thread ends the process, so a
    // call from a release thread detaches its own entry.
    for (Entry& e : taken)
        if (e.thread.joinable() && e.thread.get_id() != std::this_thread::get_id()) e.thread.join();
        else if (e.thread.joinable()) e.thread.detach();
}

void waitForBackgroundReleases(wl::WindowHandle root, const std::string& reason) {
    if (!backgroundReleasePending()) {
        // Nothing is running, but finished threads still have to be joined.
        joinBackgroundReleases();
        return;
    }
    const auto t0 = std::chrono::steady_clock::now();
    bool quit = false;
    std::uintptr_t quitCode = 0;
    while (backgroundReleasePending() && !quit) {
        // Once the root window is gone the wait ends early, and unfinished releases stay
        // registered. A null root skips this check.
        if (root && !wl::isWindow(root)) break;
        // The limit lets the loop notice a finished release even when no input arrives.
        wl::waitForInput(std::chrono::milliseconds(50));
        wl::Message m;
        while (wl::peekMessage(m, true)) {
            if (m.message == wl::WM_QUIT) {
                quit = true;
                quitCode = m.wParam;
                break;
            }
            if (root && wl::isWindow(root) && wl::isDialogMessage(root, m)) continue;
            wl::translateMessage(m);
            wl::dispatchMessage(m);
        }
    }
    // The quit was taken off the queue above, so it is posted again for the outer message loop.
    if (quit) wl::postQuitMessage(static_cast<int>(quitCode));
    // After an early exit a join could block on a running release, so it is left for a later call.
    if (!backgroundReleasePending()) joinBackgroundReleases();
    log_stream::writeLine("FL2 WAITED for background release (" + reason + ") ms=" + std::to_string(msSince(t0)));
}
