// The ingest pipe: a Unix stream socket in the runtime folder, served by one thread that
// accepts up to `connections` producers of our own user, reads, dispatches and writes.
#include "live/ingest/server.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

#include "app/process/log_stream.h"
#include "live/ingest/direct_mode.h"
#include "platform/os/runtime_folder.h"

namespace scene_ingest {

namespace {

void lowerThreadPriority() {
    // Best effort: a nice value for this thread alone.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 5);
}

// Folds each byte into a 64-bit value by xor and multiply, which wraps on overflow, then writes
// its low 48 bits as 12 hex digits. The lowest digit comes first, so a value ending in hex 1a
// starts the text with "a1".
std::string shortHash(const std::string& text) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 12; ++i) out.push_back(kHex[(h >> (4 * i)) & 15]);
    return out;
}

std::string cannotCreate(int error) {
    return "the ingest pipe cannot be created (error " + std::to_string(error) + ")";
}

// The folder must be ours and closed to others; the runtime folder helper makes it so.
int secureFolder(std::string& folder) {
    try {
        folder = os_paths::runtimeFolder().string();
    } catch (const std::exception&) {
        return EACCES;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return errno;
    // lstat does not follow links, so a symlink at this path fails the directory test. The mode
    // must give group and others nothing: 0700 passes, while 0750 leaves 050 after the mask and is
    // refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) return EACCES;
    return 0;
}

}  // namespace

int directMode() { return liveDirectMode(); }

Server::Server(IngestOptions options) : options_(std::move(options)) {}

Server::~Server() { shutdown(); }

// Makes a connection that counts as accepted but gets no socket here, so that records can be fed
// without the pipe. The store is made only if there is none yet, because openPipe creates its own.
IngestConnection& Server::addDetachedConnection() {
    connections_.push_back(std::make_unique<IngestConnection>(static_cast<std::uint32_t>(connections_.size())));
    IngestConnection& c = *connections_.back();
    c.accepted = true;
    c.connected = true;
    if (!store_) createStore();
    return c;
}

void Server::createStore() { store_ = std::make_shared<scene_blocks::Store>(); }

// Makes poll in the pipe thread return early. The eventfd adds writes up, so several wakes before
// the next round cost one read there. Before openPipe has made the descriptor this does nothing.
void Server::wake() {
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
}

void Server::startWorkers() {
    std::uint32_t n = options_.workers;
    // A sixth of the hardware threads, held between 2 and 4: 8 threads give 1, raised to 2; 18
    // give 3; 64 give 10, cut to 4. An unknown count of 0 also ends at 2. A number set in the
    // options is taken as it is.
    if (n == 0) n = std::clamp(std::thread::hardware_concurrency() / 6, 2u, 4u);
    workerCount_ = n;
    for (std::uint32_t i = 0; i < n; ++i) workers_.emplace_back([this] { meshBuildWorker(); });
}

// Checks the id, claims the socket path, then makes the shared state and starts the threads. On
// failure it returns false with `error` set; descriptors still open at that point are closed by
// shutdown, which the destructor calls.
bool Server::openPipe(std::string& pipe, std::string& error) {
    const std::string& id = options_.stream;
    for (unsigned char ch : id)
        if (!std::isalnum(ch) || ch > 0x7F) {
            if (ch != '-') {
                error = "the stream id has characters other than letters, digits and '-'";
                return false;
            }
        }
    if (id.empty() || id.size() > 64) {
        error = "the stream id is empty or longer than 64 characters";
        return false;
    }
    // A count outside 1 to 4 is not an error: both 0 and 9 become 2. The corrected value is
    // written back because the listen backlog, the connection list and the log line all use it.
    if (options_.connections < 1 || options_.connections > 4) options_.connections = 2;
    std::string folder;
    if (int e = secureFolder(folder); e != 0) {
        error = cannotCreate(e);
        return false;
    }
    pipeName_ = folder + "/ingest-" + std::to_string(::getpid()) + "-" + shortHash(id);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The name must leave room for its terminating zero, which the copy below includes. With the
    // 108 bytes Linux gives sun_path, the longest name that fits has 107.
    if (pipeName_.size() >= sizeof address.sun_path) {
        error = cannotCreate(ENAMETOOLONG);
        return false;
    }
    std::memcpy(address.sun_path, pipeName_.c_str(), pipeName_.size() + 1);
    // The first instance only: a live socket at the path keeps it; a stale one is replaced.
    struct stat st {};
    if (::lstat(pipeName_.c_str(), &st) == 0) {
        // Anything that is not a socket stays where it is and the open fails; only a socket can go
        // on to be unlinked.
        if (!S_ISSOCK(st.st_mode)) {
            error = cannotCreate(EEXIST);
            return false;
        }
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A connect that succeeds proves that a process still listens there. A socket file left by
        // a process that has ended refuses the connect and is replaced.
        const bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0) ::close(probe);
        if (live) {
            error = cannotCreate(EADDRINUSE);
            return false;
        }
        ::unlink(pipeName_.c_str());
    }
    // Non-blocking, so that accept4 cannot stall the pipe thread when a client goes away between
    // poll and accept.
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The order matters: a bound socket refuses connects until listen, so the mode is already 0600
    // when the first client can get through.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(pipeName_.c_str(), 0600) != 0 || ::listen(listener_, static_cast<int>(options_.connections)) != 0) {
        // Saved first, because the close and unlink below may overwrite errno.
        const int e = errno;
        if (listener_ >= 0) {
            ::close(listener_);
            ::unlink(pipeName_.c_str());
        }
        listener_ = -1;
        error = cannotCreate(e);
        return false;
    }
    // The list gets its full size before the pipe thread starts. That thread keeps raw pointers to
    // the elements during a round and uses acceptedCount_ as the index of the next free one.
    for (std::uint32_t i = 0; i < options_.connections; ++i)
        connections_.push_back(std::make_unique<IngestConnection>(i));
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0 || wakeFd_ < 0) {
        error = cannotCreate(errno);
        return false;
    }
    createStore();
    openedAt_ = Clock::now();
    pipe = pipeName_;
    // The threads start last, since they use the store, the descriptors and the connections made
    // above.
    startWorkers();
    pipeThread_ = std::thread([this] { runPipeThread(); });
    log_stream::writeLine("INGEST OPEN pipe=" + log_stream::escapeValue(pipeName_) +
                          " connections=" + std::to_string(options_.connections) +
                          " workers=" + std::to_string(workerCount_));
    return true;
}

// One round polls, accepts at most one producer, reads once from each ready connection, sends
// waiting replies and checks for completion. The sockets are read and written on this thread
// alone; other threads hand over replies through `pending` under ioMutex_.
void Server::runPipeThread() {
    lowerThreadPriority();
    std::vector<pollfd> fds;
    std::vector<IngestConnection*> owners;
    for (;;) {
        fds.clear();
        owners.clear();
        fds.push_back({stopFd_, POLLIN, 0});
        fds.push_back({wakeFd_, POLLIN, 0});
        // `owners` runs parallel to `fds`, with null for entries that are not connections. The
        // stop event is at 0, the wake event at 1 and the listener, while open, at 2; the tests
        // after poll rely on these positions.
        owners.push_back(nullptr);
        owners.push_back(nullptr);
        if (listener_ >= 0) {
            fds.push_back({listener_, POLLIN, 0});
            owners.push_back(nullptr);
        }
        for (auto& c : connections_) {
            if (!c->connected || c->ended) continue;
            short events = POLLIN;
            // Asks for POLLOUT only while bytes are unsent. An idle socket is nearly always
            // writable, so asking each time would make poll return at once and the loop spin.
            if (!c->writeBuffer.empty()) events |= POLLOUT;
            fds.push_back({c->fd, events, 0});
            owners.push_back(c.get());
        }
        ::poll(fds.data(), fds.size(), 250);
        if (fds[0].revents & POLLIN) return;
        if (fds[1].revents & POLLIN) {
            // One read sets the event counter back to zero; without it poll would report the wake
            // event again in each round.
            std::uint64_t value;
            [[maybe_unused]] ssize_t n = ::read(wakeFd_, &value, sizeof value);
        }
        if (listener_ >= 0 && (fds[2].revents & POLLIN)) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                ucred peer{};
                socklen_t size = sizeof peer;
                if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
                    ::close(fd);  // producers must run as our user
                } else {
                    // Slots are taken in order and not given back when a producer leaves. The
                    // index stays in range because the listener closes as soon as the last slot is
                    // taken: with 2 connections, right after the second accept.
                    IngestConnection& c = *connections_[acceptedCount_++];
                    c.fd = fd;
                    c.readBuffer.resize(kReadBuffer);
                    c.connected = true;
                    c.accepted = true;
                    log_stream::writeLine("INGEST CONNECTED connection=" + std::to_string(c.index) +
                                          " unix_ms=" + std::to_string(log_stream::unixMs()));
                    if (acceptedCount_ == connections_.size()) {
                        // Every instance is taken: nobody else can connect from now on.
                        ::close(listener_);
                        // With -1 the listener drops out of the next poll set, and shutdown
                        // neither closes it again nor unlinks the path a second time.
                        listener_ = -1;
                        ::unlink(pipeName_.c_str());
                    }
                }
            }
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            IngestConnection* c = owners.size() > i ? owners[i] : nullptr;
            if (c == nullptr || c->ended) continue;
            const short revents = fds[i].revents;
            // A hang-up also goes through recv, so bytes the producer sent before closing are
            // still read, one buffer per round, until recv returns 0.
            if (revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(c->fd, c->readBuffer.data(), kReadBuffer, MSG_DONTWAIT);
                if (n > 0) {
                    feedStreamBytes(*c, c->readBuffer.data(), static_cast<std::size_t>(n));
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    // An empty text marks an ordinary end; endIngestConnection itself adds an
                    // error if a record was cut off.
                    endIngestConnection(*c, {});
                    continue;
                }
            }
        }
        for (auto& cp : connections_) {
            IngestConnection& c = *cp;
            if (!c.connected || c.ended) continue;
            bool overflowed = false;
            // New replies are taken only when the previous buffer is fully sent, which keeps their
            // order. The swap is all that happens under ioMutex_, so a slow send does not hold up
            // a thread that adds replies.
            if (c.writeBuffer.empty()) {
                std::lock_guard<std::mutex> lock(ioMutex_);
                overflowed = c.overflowed;
                c.writeBuffer.swap(c.pending);
                c.written = 0;
            }
            if (overflowed) {
                c.broken = true;
                c.writeBuffer.clear();
                endIngestConnection(c, "the producer does not read its replies (over 16 MiB are waiting)");
                continue;
            }
            while (c.written < c.writeBuffer.size()) {
                const ssize_t n = ::send(c.fd, c.writeBuffer.data() + c.written, c.writeBuffer.size() - c.written,
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    c.written += static_cast<std::size_t>(n);
                    continue;
                }
                // The rest stays for a later round. If 60 of 100 bytes went out, `written` is 60,
                // the buffer is not empty, and the next poll waits for POLLOUT.
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
                c.broken = true;  // the unsent replies are lost
                c.writeBuffer.clear();
                c.written = 0;
                break;
            }
            if (c.written >= c.writeBuffer.size()) {
                c.writeBuffer.clear();
                c.written = 0;
            }
        }
        // Runs in each round, and the poll timeout of 250 ms brings a round about even when no
        // producer sends anything.
        checkStreamComplete(false);
    }
}

void Server::endIngestConnection(IngestConnection& c, const std::string& text) {
    // Only the first call does the work; the exchange turns later or simultaneous ones away.
    if (c.ended.exchange(true)) return;
    c.connected = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // The first error is kept, since later ones are often just its consequences. Bytes the
        // parser has not consumed, say 20 left of 120, become an error only if none is set.
        if (!text.empty() && c.error.empty()) c.error = text;
        if (c.accepted && c.parser.consumed < c.parser.buffer.size() && c.error.empty())
            c.error = "the stream ended inside a record";
    }
    // Ends the traffic but keeps the descriptor open, so its number cannot be reused while this
    // object still holds it. Server::shutdown closes it.
    if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
    if (!c.accepted) return;
    c.segments.clear();
    checkStreamComplete(true);
    std::string report, line;
    {
        // Report and log line are built under one lock so that their counts agree; they are
        // written to the log after it is released.
        std::lock_guard<std::mutex> lock(stateMutex_);
        report = ingestStatusJsonLocked();
        line = "INGEST END connection=" + std::to_string(c.index) + " producer=" + log_stream::escapeValue(c.producer) +
               " records=" + std::to_string(c.records) + " acks=" + std::to_string(c.acks) +
               " unix_ms=" + std::to_string(log_stream::unixMs());
        if (!c.error.empty()) line += " error=" + log_stream::escapeValue(c.error);
    }
    log_stream::writeLine(line);
    // The report is JSON whose strings escape every control character: it is logged as built.
    log_stream::writeLine("INGEST REPORT " + report);
}

// Stops the pipe thread first, because it feeds the records that queue builds, then the workers,
// and closes descriptors once nobody polls them. It may run twice, as the destructor calls it
// again: joined threads are skipped and closed descriptors are -1.
void Server::shutdown() {
    if (pipeThread_.joinable()) {
        if (pipeThread_.get_id() == std::this_thread::get_id())
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
        pipeThread_.join();
    }
    {
        // The flag is set under the lock so that a worker testing it under the same lock cannot
        // miss the notify. Builds still queued are dropped.
        std::lock_guard<std::mutex> lock(workMutex_);
        stopWorkers_ = true;
        buildQueue_.clear();
    }
    workReady_.notify_all();
    for (std::thread& t : workers_)
        if (t.joinable()) t.join();
    workers_.clear();
    for (auto& c : connections_) {
        if (c->fd >= 0) ::close(c->fd);
        c->fd = -1;
        c->segments.clear();
    }
    if (listener_ >= 0) {
        ::close(listener_);
        ::unlink(pipeName_.c_str());
        listener_ = -1;
    }
    for (int* fd : {&stopFd_, &wakeFd_})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

// Returns null with `error` filled when the pipe cannot be opened; destroying the half-opened
// server then releases what it had acquired.
std::unique_ptr<Ingest> startServer(const IngestOptions& options, std::string& pipe, std::string& error) {
    auto server = std::make_unique<Server>(options);
    if (!server->openPipe(pipe, error)) return nullptr;
    return server;
}

}  // namespace scene_ingest
