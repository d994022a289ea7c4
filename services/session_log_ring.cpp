#include "services/session_log_ring.h"

#include "platform/os/signal_safe.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace session_log {
namespace {

// Who may write to the file: nobody at the moment, the writer thread or a flush, or a crash
// handler, which keeps it to the end.
constexpr int kFree = 0;
constexpr int kWriting = 1;
constexpr int kCrashed = 2;

// What the writer thread is doing: writing (nobody need wake it), waiting for a first byte
// (the next append wakes it) or gathering more bytes for a short while (only a ring half full
// wakes it early).
constexpr int kWorking = 0;
constexpr int kIdle = 1;
constexpr int kGathering = 2;

// How long the writer gathers lines before it writes them, in microseconds: a burst of lines
// becomes one write, a lone line reaches the file within this time (flushes, the exit and
// crashes write at once).
std::atomic<long long> g_gatherMicroseconds{1000};

// Positions count bytes since the start and never wrap; a position's byte lies at
// position % capacity. Bytes in [tail, head) are in the ring and not yet in the file. The
// appending side and the writing side keep to cache lines of their own.
struct Ring {
    char* bytes = nullptr;
    std::size_t capacity = 0;
    int fd = -1;
    alignas(64) std::atomic<std::uint64_t> head{0};
    alignas(64) std::atomic<std::uint64_t> tail{0};
    std::atomic<int> owner{kFree};
    std::atomic<int> writerState{kWorking};
    // No writer thread (in a forked child, after the exit's drain): appends write at once.
    alignas(64) std::atomic<bool> direct{false};
    // Keeps the writer thread and flushes in order; the crash handler goes by `owner` alone.
    std::mutex fileLock;
    std::mutex wakeLock;
    std::condition_variable wake;
};

// Never destroyed: threads may still log while the process exits.
std::atomic<Ring*> g_ring{nullptr};

// Writes [tail, upTo) in at most two runs (the ring's end, then its start). A failed write
// drops its bytes rather than stopping the log for good.
void writeRun(Ring& r, std::uint64_t upTo) {
    std::uint64_t from = r.tail.load(std::memory_order_relaxed);
    while (from < upTo) {
        const std::size_t at = static_cast<std::size_t>(from % r.capacity);
        const std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(upTo - from, r.capacity - at));
        signal_safe::writeAll(r.fd, r.bytes + at, run);
        from += run;
    }
    r.tail.store(upTo, std::memory_order_release);
}

// Writes out what the ring holds; false once a crash handler has taken the file. The caller
// holds `fileLock`.
bool writeOut(Ring& r) {
    int expected = kFree;
    if (!r.owner.compare_exchange_strong(expected, kWriting)) return false;
    writeRun(r, r.head.load(std::memory_order_acquire));
    r.owner.store(kFree, std::memory_order_release);
    return true;
}

bool drain(Ring& r) {
    std::lock_guard<std::mutex> fileLock(r.fileLock);
    return writeOut(r);
}

std::uint64_t pending(const Ring& r) { return r.head.load() - r.tail.load(); }

void writerLoop(Ring* r) {
    for (;;) {
        {
            std::unique_lock<std::mutex> wakeLock(r->wakeLock);
            // Sequentially consistent with the appends' head: either the writer sees the
            // bytes or the append sees the state and wakes it.
            r->writerState.store(kIdle);
            r->wake.wait(wakeLock, [r] { return pending(*r) != 0; });
            r->writerState.store(kGathering);
            const std::chrono::microseconds gather(g_gatherMicroseconds.load());
            r->wake.wait_for(wakeLock, gather, [r] { return pending(*r) >= r->capacity / 2; });
            r->writerState.store(kWorking);
        }
        if (!drain(*r)) return;
    }
}

void copyIn(Ring& r, std::uint64_t at, const char* bytes, std::size_t count) {
    const std::size_t start = static_cast<std::size_t>(at % r.capacity);
    const std::size_t first = std::min(count, r.capacity - start);
    std::memcpy(r.bytes + start, bytes, first);
    std::memcpy(r.bytes, bytes + first, count - first);
}

// After the exit's drain, static destructors may still log: they write at once.
void drainAtExit() {
    Ring* r = g_ring.load(std::memory_order_acquire);
    r->direct.store(true);
    drain(*r);
}

// A fork first writes out what the ring holds, so the lines of the child (which has no writer
// thread and writes its own lines at once) follow the parent's earlier ones and none is
// written twice.
void beforeFork() {
    Ring* r = g_ring.load(std::memory_order_acquire);
    if (!r) return;
    r->fileLock.lock();
    writeOut(*r);
}
void afterForkInParent() {
    if (Ring* r = g_ring.load(std::memory_order_acquire)) r->fileLock.unlock();
}
void afterForkInChild() {
    Ring* r = g_ring.load(std::memory_order_acquire);
    if (!r) return;
    r->tail.store(r->head.load());
    r->direct.store(true);
    r->fileLock.unlock();
}

}  // namespace

void startRing(int fd, std::size_t capacity) {
    static std::once_flag once;
    std::call_once(once, [fd, capacity] {
        auto* r = new Ring();
        r->bytes = new char[capacity];
        r->capacity = capacity;
        r->fd = fd;
        g_ring.store(r, std::memory_order_release);
        // The writer starts with every signal blocked: a crash signal sent to the process must
        // not stop it mid-write, where the crash handler would wait for it in vain.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        std::thread writer(writerLoop, r);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        pthread_setname_np(writer.native_handle(), "session log");
        writer.detach();
        std::atexit(drainAtExit);
        pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);
    });
}

void setGatherTime(std::chrono::microseconds time) { g_gatherMicroseconds.store(time.count()); }

void appendToRing(const char* bytes, std::size_t count) {
    Ring* r = g_ring.load(std::memory_order_acquire);
    if (!r) return;
    while (count > 0) {
        const std::uint64_t head = r->head.load(std::memory_order_relaxed);
        const std::uint64_t room = r->capacity - (head - r->tail.load(std::memory_order_acquire));
        if (room == 0) {
            // Full: write it out here. After a crash nobody writes any more: drop the rest.
            if (!drain(*r)) return;
            continue;
        }
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, room));
        copyIn(*r, head, bytes, piece);
        r->head.store(head + piece);
        bytes += piece;
        count -= piece;
    }
    if (r->direct.load(std::memory_order_relaxed)) {
        drain(*r);
        return;
    }
    const int state = r->writerState.load();
    if (state == kIdle || (state == kGathering && pending(*r) >= r->capacity / 2)) {
        std::lock_guard<std::mutex> wakeLock(r->wakeLock);
        r->wake.notify_one();
    }
}

void drainRing() {
    if (Ring* r = g_ring.load(std::memory_order_acquire)) drain(*r);
}

void drainRingForCrash() {
    Ring* r = g_ring.load(std::memory_order_acquire);
    if (!r) return;
    // A write under way ends within microseconds; a writer that does not finish within two
    // seconds (stopped mid-write) is overtaken, at the price of some bytes written twice.
    int expected = kFree;
    for (int waited = 0; !r->owner.compare_exchange_strong(expected, kCrashed); ++waited) {
        if (expected == kCrashed) return;
        if (waited == 2000) {
            r->owner.store(kCrashed);
            break;
        }
        expected = kFree;
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    writeRun(*r, r->head.load(std::memory_order_acquire));
}

}  // namespace session_log
