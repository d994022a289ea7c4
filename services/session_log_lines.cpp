#include "services/session_log_lines.h"

#include "platform/os/signal_safe.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

namespace session_log {
namespace {

// An unfinished line longer than this goes to the file in pieces.
constexpr std::size_t kUnfinishedCapacity = 64 * 1024;

struct LineWriter {
    int fd = -1;
    char unfinished[kUnfinishedCapacity];
    // Bytes of `unfinished` in use; the crash handler reads it without the tee's lock.
    std::atomic<std::size_t> unfinishedBytes{0};
    // Set by a crash handler: nobody writes after its crash line.
    std::atomic<bool> crashed{false};
};

// Never destroyed: threads may still log while the process exits.
std::atomic<LineWriter*> g_writer{nullptr};

// Writes every byte of the pieces, in one call unless the system takes fewer. A failed write
// drops its bytes rather than stopping the log for good.
void writePieces(int fd, iovec* pieces, int count) {
    while (count > 0) {
        const ssize_t written = ::writev(fd, pieces, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        std::size_t left = static_cast<std::size_t>(written);
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
}

void writeOutUnfinished(LineWriter& w) {
    const std::size_t held = w.unfinishedBytes.exchange(0);
    if (held == 0 || w.crashed.load()) return;
    signal_safe::writeAll(w.fd, w.unfinished, held);
}

// An unfinished line at the exit still reaches the file.
void writeOutAtExit() {
    if (LineWriter* w = g_writer.load(std::memory_order_acquire)) writeOutUnfinished(*w);
}

// A forked child writes only its own lines: the unfinished one is the parent's to end.
void forgetUnfinishedInChild() {
    if (LineWriter* w = g_writer.load(std::memory_order_acquire)) w->unfinishedBytes.store(0);
}

}  // namespace

void startLineWriter(int fd) {
    static std::once_flag once;
    std::call_once(once, [fd] {
        auto* w = new LineWriter();
        w->fd = fd;
        g_writer.store(w, std::memory_order_release);
        std::atexit(writeOutAtExit);
        pthread_atfork(nullptr, nullptr, forgetUnfinishedInChild);
    });
}

void appendLogBytes(const char* bytes, std::size_t count) {
    LineWriter* w = g_writer.load(std::memory_order_acquire);
    if (!w || count == 0 || w->crashed.load(std::memory_order_relaxed)) return;
    const void* lastFeed = ::memrchr(bytes, '\n', count);
    if (!lastFeed) {
        // Part of a line: it waits for its line feed.
        std::size_t held = w->unfinishedBytes.load(std::memory_order_relaxed);
        while (count > 0) {
            if (held == kUnfinishedCapacity) {
                writeOutUnfinished(*w);
                held = 0;
            }
            const std::size_t piece = std::min(count, kUnfinishedCapacity - held);
            std::memcpy(w->unfinished + held, bytes, piece);
            held += piece;
            w->unfinishedBytes.store(held);
            bytes += piece;
            count -= piece;
        }
        return;
    }
    // The unfinished line and every complete line of these bytes, in one write.
    const std::size_t complete = static_cast<std::size_t>(static_cast<const char*>(lastFeed) - bytes) + 1;
    const std::size_t held = w->unfinishedBytes.exchange(0);
    if (held) {
        iovec pieces[2] = {{w->unfinished, held}, {const_cast<char*>(bytes), complete}};
        writePieces(w->fd, pieces, 2);
    } else {
        // The common case, a whole line in one stream write: a plain write costs less.
        signal_safe::writeAll(w->fd, bytes, complete);
    }
    if (complete < count) appendLogBytes(bytes + complete, count - complete);
}

void writeUnfinishedLine() {
    if (LineWriter* w = g_writer.load(std::memory_order_acquire)) writeOutUnfinished(*w);
}

void writeUnfinishedLineForCrash() {
    LineWriter* w = g_writer.load(std::memory_order_acquire);
    if (!w || w->crashed.exchange(true)) return;
    const std::size_t held = w->unfinishedBytes.exchange(0);
    if (held == 0) return;
    signal_safe::writeAll(w->fd, w->unfinished, held);
    signal_safe::writeAll(w->fd, "\n", 1);
}

}  // namespace session_log
