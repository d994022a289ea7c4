#include "batch/batch_interrupt.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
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
    std::thread thread;
    struct sigaction previousInt {}, previousTerm{};
};

Watcher* active = nullptr;

}  // namespace

InterruptWatch::InterruptWatch() {
    auto* w = new Watcher;
    if (::pipe2(w->pipe, O_CLOEXEC) != 0) {
        delete w;
        return;
    }
    const wl::ThreadId batchThread = wl::currentThreadId();
    const int readEnd = w->pipe[0];
    w->thread = std::thread([readEnd, batchThread] {
        char byte = 0;
        // A 1 asks for the quit; the end of the pipe (0 bytes) ends the watcher.
        while (::read(readEnd, &byte, 1) == 1) {
            if (byte == 1) wl::postThreadMessage(batchThread, wl::WM_QUIT, 1, 0);
            else break;
        }
    });
    wakeWrite.store(w->pipe[1]);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &w->previousInt);
    sigaction(SIGTERM, &action, &w->previousTerm);
    active = w;
}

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
    delete w;
    active = nullptr;
}

}  // namespace batch
