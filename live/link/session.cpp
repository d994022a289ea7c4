/*
 * Carries one host connection at a time over loopback TCP. poll accepts the host, gathers its
 * bytes in receiveText_ and hands complete lines to handleLiveLinkMessage; the requests they queue
 * wait in requests_. sendJson appends answers to outputText_, whose size, like the length of the
 * queue, decides whether poll handles another line. reset drops the connection's own state but
 * leaves the listener open, so a later poll can accept the next host.
 */
#include "live/link/session.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/random.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "app/process/log_stream.h"
#include "platform/os/loopback_peer.h"

namespace {

constexpr std::size_t kReadChunk = 16384;
constexpr std::size_t kReadPerPoll = 1048576;
// Counts the bytes not yet consumed as lines; exactly 4194304 is still accepted, one more drops
// the connection.
constexpr std::size_t kReceiveLimit = 4194304;
constexpr std::size_t kOutputLimit = 262144;
constexpr std::int32_t kMaxInFlight = 64;
constexpr std::size_t kMaxQueued = 8;

// EINTR is included so that flushOutput tries an interrupted send again instead of giving up.
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// A fresh GUID in its registry text form: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, random
// version 4 with the standard variant, upper-case hex.
std::string newSessionId() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("Cannot create Live Link session");
        got += static_cast<std::size_t>(n);
    }
    // The top bits of two bytes are fixed and the rest stay random: 0xAB in byte 6 becomes 0x4B,
    // so the third group starts with 4, and 0xFF in byte 8 becomes 0xBF, so the fourth starts with
    // 8, 9, A or B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "{";
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text + "}";
}

}  // namespace

LiveSocket& LiveSocket::operator=(LiveSocket&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed first, or it would leak; the self-assignment test
        // keeps this from closing the very descriptor being moved.
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void LiveSocket::close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

LiveLinkSession::~LiveLinkSession() {
    if (client_.valid()) {
        // An abortive close: the host learns at once that the studio is gone.
        const linger abort{1, 0};
        ::setsockopt(client_.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    // Closes the client while the zero linger time is in force, so unsent output is discarded and
    // the host sees a reset; listener_ closes afterwards in its own destructor.
    reset();
}

LiveLinkSession listenLiveLink(bool listen, std::string sceneKey, std::uint16_t port) {
    LiveLinkSession session;
    session.sceneKey_ = std::move(sceneKey);
    if (!listen) return session;

    // Held in a local until every step has succeeded, so a throw below closes the descriptor.
    LiveSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!socket.valid()) throw std::runtime_error("Live Link socket creation failed");
    // Takes a port the last studio left in TIME_WAIT again; a port another socket listens on
    // still refuses the bind (no SO_REUSEPORT).
    const int on = 1;
    if (::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        throw std::runtime_error("Exclusive Live Link bind failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.fd(), 1) != 0)
        throw std::runtime_error("Cannot listen on loopback Live Link port");
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&bound), &length) != 0 || bound.sin_family != AF_INET)
        throw std::runtime_error("Cannot query Live Link port");
    session.port_ = ntohs(bound.sin_port);
    session.listener_ = std::move(socket);
    return session;
}

// The listener, port, scene key, remembered host name and outbox items stay. Answers still in
// outputText_ are lost, so whatever must reach the host has to be sent before this call.
void LiveLinkSession::reset() {
    client_.close();
    receiveText_.clear();
    receiveHead_ = 0;
    outputText_.clear();
    requests_.clear();
    requestsInFlight_ = 0;
    handshakeDone_ = false;
    lastSequence_ = -1;
    sessionId_.clear();
    protocolVersion_ = 2;
    closeAfterFlush_ = false;
    hostClosed_ = false;
    frameRequestsFeature_ = false;
    outboxPolled_ = false;
    host_.clear();
    ingestHost_ = false;
}

// Takes a waiting host. A host of another user is closed before a byte is read.
bool LiveLinkSession::acceptHost() {
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so it is
    // asked for again; without it the recv in readArrived could stall the UI thread.
    LiveSocket accepted(::accept4(listener_.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!accepted.valid()) return false;
    const std::optional<uid_t> peer = loopback_peer::loopbackPeerUid(accepted.fd());
    if (!peer || *peer != ::geteuid()) {
        log_stream::Line("LIVE LINK REFUSED")
            .field("peer_uid", peer ? std::to_string(*peer) : std::string("unknown"))
            .field("reason", "another-user")
            .write();
        return false;
    }
    client_ = std::move(accepted);
    try {
        const int on = 1;
        if (::setsockopt(client_.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
            throw std::runtime_error("Socket setup failed");
        sessionId_ = newSessionId();
    } catch (...) {
        // Leaves no half-prepared client behind, so the next poll can accept again. poll calls
        // this function outside its try block, so the exception reaches poll's caller.
        reset();
        throw;
    }
    return true;
}

bool LiveLinkSession::hasCompleteLine() const {
    return receiveText_.find('\n', receiveHead_) != std::string::npos;
}

// Call only when hasCompleteLine() is true: without a line feed, end + 1 would wrap to 0 and
// rewind receiveHead_. The returned line leaves out the line feed but keeps a carriage return
// before it.
std::string LiveLinkSession::cutLine() {
    const std::size_t end = receiveText_.find('\n', receiveHead_);
    std::string line = receiveText_.substr(receiveHead_, end - receiveHead_);
    receiveHead_ = end + 1;
    // Drop consumed bytes now and then instead of after every line.
    if (receiveHead_ == receiveText_.size()) {
        receiveText_.clear();
        receiveHead_ = 0;
    } else if (receiveHead_ >= 65536 && receiveHead_ * 2 >= receiveText_.size()) {
        // Erasing moves the unread tail to the front, so it waits until the tail is no longer than
        // the consumed part. With 70000 bytes consumed, a buffer of 100000 is cut and 30000 bytes
        // move, while one of 200000 waits.
        receiveText_.erase(0, receiveHead_);
        receiveHead_ = 0;
    }
    return line;
}

// Reads until the socket would block, the host's end of the stream came or 1 MiB came in.
// False when the connection was dropped (`result` then holds what poll answers).
bool LiveLinkSession::readArrived(std::int32_t& result) {
    char buffer[kReadChunk];
    std::size_t read = 0;
    while (read < kReadPerPoll) {
        const ssize_t got = ::recv(client_.fd(), buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && wouldBlock(errno)) break;
        if (got <= 0) {
            hostClosed_ = true;
            break;
        }
        receiveText_.append(buffer, static_cast<std::size_t>(got));
        read += static_cast<std::size_t>(got);
        if (receiveText_.size() - receiveHead_ > kReceiveLimit) {
            log_stream::Line("LIVE LINK DROPPED").field("reason", "line-too-long").write();
            reset();
            // reset has emptied the queue, so a sequence number queued by an earlier line of this
            // poll is not reported.
            result = -1;
            return false;
        }
    }
    return true;
}

std::int32_t LiveLinkSession::poll() {
    if (!listener_.valid()) return -1;
    if (!client_.valid() && !acceptHost()) return -1;
    std::int32_t result = -1;
    while (client_.valid() && !closeAfterFlush_ && requestsInFlight_ < kMaxInFlight && requests_.size() < kMaxQueued &&
           outputText_.size() < kOutputLimit) {
        if (!hasCompleteLine() && !hostClosed_ && !readArrived(result)) return result;
        if (!client_.valid() || !hasCompleteLine()) break;
        try {
            const std::int32_t queued = handleLiveLinkMessage(*this);
            // A later line that queues nothing answers -1 and must not hide the number of an
            // earlier one.
            if (queued >= 0) result = queued;
        } catch (const std::exception& error) {
            // Whatever the line did, the studio goes on: the connection is dropped instead.
            log_stream::Line("LIVE LINK DROPPED").field("reason", "error").text("error", error.what()).write();
            reset();
            return result;
        }
    }
    // A host that left is let go once every line it sent before and every request they
    // queued were handled; a partial last line is not a message.
    if (hostClosed_ && client_.valid() && !closeAfterFlush_ && !hasCompleteLine() && requests_.empty()) {
        // Must come before reset, which clears host_ and handshakeDone_.
        rememberHost();
        reset();
    }
    return result;
}

void LiveLinkSession::sendJson(const nlohmann::ordered_json& answer) {
    // Invalid UTF-8 is replaced rather than thrown on, and compact JSON escapes line feeds inside
    // strings, so the one appended below marks the end of the answer.
    outputText_ += answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    outputText_ += '\n';
}

void LiveLinkSession::flushOutput() {
    // Partial sends count as tries too, so a slow host can delay shutdown only briefly; what is
    // left after the last try is dropped by reset.
    for (int attempt = 0; attempt < 50 && client_.valid() && !outputText_.empty(); ++attempt) {
        const ssize_t sent = ::send(client_.fd(), outputText_.data(), outputText_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            outputText_.erase(0, static_cast<std::size_t>(sent));
        } else if (sent < 0 && wouldBlock(errno)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            break;
        }
    }
    reset();
    sceneKey_.clear();
    legacyOffset_ = {};
    absoluteTransformsApplied_ = false;
}

void LiveLinkSession::setSceneKey(std::string key) {
    sceneKey_ = std::move(key);
    legacyOffset_ = {};
    absoluteTransformsApplied_ = false;
}

bool LiveLinkSession::adoptSceneKey(std::string key) {
    if (key != sceneKey_) {
        setSceneKey(std::move(key));
        return false;
    }
    // Only a front request already begun is refused; those not yet taken stay queued.
    if (!requests_.empty() && requests_.front().taken)
        resolveRejection(frontRequestId(),
                         "The GPU driver reset while Halcyte applied this edit; Halcyte recovered: send the edit again");
    return true;
}

bool LiveLinkSession::hostWantsFrameRequests() const {
    return connected() && handshakeDone_ && protocolVersion_ > 2 && frameRequestsFeature_;
}

bool LiveLinkSession::hostLinked() const { return connected() && handshakeDone_ && !ingestHost_; }

std::string LiveLinkSession::hostName() const { return hostLinked() ? host_ : std::string(); }

// A connection without a handshake, or an ingest one, leaves the earlier name in place.
void LiveLinkSession::rememberHost() {
    if (handshakeDone_ && !ingestHost_) rememberedHost_ = host_;
}
