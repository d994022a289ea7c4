/*
 * Carries SIGINT and SIGTERM from a signal handler to the thread that built the watch. The handler
 * writes a byte into a pipe, and a watcher thread reads it, posts WM_QUIT to that thread and marks
 * an eventfd that waiting loops can poll. The pipe's write end and the current watcher are
 * file-wide, so the code keeps track of one watch at a time.
 */
#include "batch/batch_interrupt.h"

#include <atomic>
#include <cstdint>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

#include "platform/wl/message_queue.h"

namespace batch {

namespace {

// The handler only writes one byte into a pipe (async-signal-safe); a watcher thread
// turns it into the quit message.
std::atomic<int> wakeWrite{-1};

void onSignal(int) {
    const int fd = wakeWrite.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
}

struct Watcher {
    int pipe[2] = {-1, -1};
    int arrived = -1;  // an eventfd, readable once a signal came
    std::thread thread;
    struct sigaction previousInt {}, previousTerm{};
};

Watcher* active = nullptr;

}  // namespace

InterruptWatch::InterruptWatch() {
    auto* w = new Watcher;
    // Without a pipe no handler is installed and `active` stays null, so descriptor() gives -1 and
    // the destructor returns at once.
    if (::pipe2(w->pipe, O_CLOEXEC) != 0) {
        delete w;
        return;
    }
    w->arrived = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Taken before the thread starts: inside the lambda the same call would name the watcher.
    const wl::ThreadId batchThread = wl::currentThreadId();
    const int readEnd = w->pipe[0], arrived = w->arrived;
    w->thread = std::thread([readEnd, arrived, batchThread] {
        char byte = 0;
        // A 1 asks for the quit; the end of the pipe (0 bytes) ends the watcher.
        while (::read(readEnd, &byte, 1) == 1) {
            if (byte != 1) break;
            wl::postThreadMessage(batchThread, wl::WM_QUIT, 1, 0);
            if (arrived >= 0) {
                const std::uint64_t one = 1;
                [[maybe_unused]] const ssize_t n = ::write(arrived, &one, sizeof one);
            }
        }
    });
    // Published before the handlers are installed, so the first signal caught already finds the
    // pipe.
    wakeWrite.store(w->pipe[1]);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &w->previousInt);
    sigaction(SIGTERM, &action, &w->previousTerm);
    active = w;
}

// Handlers go back first, so no new bytes are requested. The 0 byte queues behind signal bytes
// already in the pipe, which are still handled before the join. The descriptors close only after
// it, since the thread uses them until then.
InterruptWatch::~InterruptWatch() {
    Watcher* w = active;
    if (!w) return;
    sigaction(SIGINT, &w->previousInt, nullptr);
    sigaction(SIGTERM, &w->previousTerm, nullptr);
    wakeWrite.store(-1);
    const char stop = 0;
    [[maybe_unused]] const ssize_t n = ::write(w->pipe[1], &stop, 1);
    if (w->thread.joinable()) w->thread.join();
    ::close(w->pipe[0]);
    ::close(w->pipe[1]);
    if (w->arrived >= 0) ::close(w->arrived);
    delete w;
    active = nullptr;
}

int InterruptWatch::descriptor() const { return active ? active->arrived : -1; }

// Polls with a zero timeout and leaves the eventfd unread, so once a signal came later calls
// answer true as well.
bool interruptArrived(int descriptor) {
    if (descriptor < 0) return false;
    pollfd p{descriptor, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

}  // namespace batch
