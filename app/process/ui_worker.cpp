/*
 * Keeps a window responsive while work runs on another thread, and reads JSON files ahead on a
 * detached thread. runWhilePumping alternates between waiting for input and draining the queue
 * until the worker signals its future, then hands any quit request or exception back to its
 * caller.
 */
#include "app/process/ui_worker.h"

#include "app/process/json_file.h"

#include <atomic>
#include <exception>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

namespace {

constexpr std::chrono::milliseconds kPumpWait{50};
constexpr std::uintmax_t kWarmJsonLimit = 64ull << 20;

}  // namespace

bool dispatchPendingMessages(wl::WindowHandle dialog, int& quitCode) {
    wl::Message message;
    while (wl::peekMessage(message, true)) {
        if (message.message == wl::WM_QUIT) {
            quitCode = static_cast<int>(message.wParam);
            return true;
        }
        // Checked for every message, because handling an earlier one may have destroyed the
        // dialog.
        if (wl::isWindow(dialog) && wl::isDialogMessage(dialog, message)) continue;
        wl::translateMessage(message);
        wl::dispatchMessage(message);
    }
    return false;
}

void runWhilePumping(wl::WindowHandle dialog, const std::function<void()>& work) {
    std::exception_ptr error;
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    const wl::ThreadId caller = wl::currentThreadId();

    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        // Comes after error is stored, so the caller sees the exception once the future is ready.
        finished.set_value();
        // Wakes the caller's wait for input.
        wl::postThreadMessage(caller, wl::WM_NULL, 0, 0);
    });

    bool quitSeen = false;
    int quitCode = 0;
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (quitSeen) {
            // Messages after the quit stay queued for the caller's loop; just wait for the work.
            done.wait_for(kPumpWait);
            continue;
        }
        wl::waitForInput(kPumpWait);
        quitSeen = dispatchPendingMessages(dialog, quitCode);
    }
    // The worker uses this function's locals by reference, so it must end before they go.
    worker.join();
    // The quit was taken off the queue, so it is posted again for the caller's own loop, before a
    // rethrow could skip it.
    if (quitSeen) wl::postQuitMessage(quitCode);
    if (error) std::rethrow_exception(error);
}

void readJsonFileInBackground(const std::filesystem::path& path) {
    std::thread warmer([copy = path] {
        // The result is dropped, and exceptions stop here because one leaving a thread would end
        // the process.
        try {
            (void)readJsonFile(copy, kWarmJsonLimit);
        } catch (...) {
        }
    });
    warmer.detach();
}
