/*
 * Moves bytes over a socket in poll-then-transfer steps and opens the loopback sockets such
 * transfers can run on. Both transfer loops work out the time left anew before every poll, so
 * progress by the peer never extends the deadline. The functions share no state, and the caller
 * owns each descriptor it is given and must close it. Failures come back as -1, 0, false or simply
 * a shorter text.
 */
#include "cli/socket_io.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace socket_io {
namespace {

// Milliseconds left until the deadline, at least 0; false once it has passed.
bool remainingMs(Clock::time_point deadline, int& ms) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    // The cap keeps the count within poll's int argument. A deadline two hours away (7,200,000 ms)
    // is waited for in several polls, because waitFor loops when one runs out.
    ms = left > 1'000'000 ? 1'000'000 : static_cast<int>(left);
    return true;
}

bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        int ms = 0;
        if (!remainingMs(deadline, ms)) return false;
        pollfd one{fd, events, 0};
        const int ready = ::poll(&one, 1, ms);
        // An error or hang-up also makes poll return above 0; the recv or send that follows then
        // reports it.
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

void receiveUntil(int fd, std::string& text, Clock::time_point deadline, std::size_t piece,
                  const std::function<bool(const std::string&)>& complete) {
    std::string buffer(piece, '\0');
    // Asked before the first read too, so a text that is already complete touches no socket.
    while (!complete(text)) {
        if (!waitFor(fd, POLLIN, deadline)) return;
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return;
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

bool sendAll(int fd, std::string_view text, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        if (!waitFor(fd, POLLOUT, deadline)) return false;
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
        // process.
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

int connectLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address = loopbackAddress(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int listenLoopback(std::uint16_t port, int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_in address = loopbackAddress(port);
    // No SO_REUSEADDR: a port another program holds makes the bind fail, never shared.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t boundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

}  // namespace socket_io
