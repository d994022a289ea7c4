/*
 * Sets up a non-blocking TCP listener on the loopback address and hands it to a move-only session
 * that closes it. During setup the descriptor belongs to a local guard, so an exception at a later
 * step closes it; after the last step it passes to the session. A moved-from session holds -1 and
 * port 0, which its destructor takes as nothing to close.
 */
#include "live/live_link_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

// Closes the socket being set up unless the session took it.
struct PendingSocket {
    int fd = -1;
    ~PendingSocket() {
        if (fd >= 0) ::close(fd);
    }
    // Leaves -1 behind, so the guard's destructor does not close a descriptor the session now
    // owns.
    int release() { return std::exchange(fd, -1); }
};

}  // namespace

LiveLinkSession::LiveLinkSession(LiveLinkSession&& other) noexcept
    : listener_(std::exchange(other.listener_, -1)),
      port_(std::exchange(other.port_, 0)),
      sceneKey_(std::move(other.sceneKey_)) {}

LiveLinkSession& LiveLinkSession::operator=(LiveLinkSession&& other) noexcept {
    // A self-move would otherwise close the listener and then store the closed number again.
    if (this != &other) {
        if (listener_ >= 0) ::close(listener_);
        listener_ = std::exchange(other.listener_, -1);
        port_ = std::exchange(other.port_, 0);
        sceneKey_ = std::move(other.sceneKey_);
    }
    return *this;
}

LiveLinkSession::~LiveLinkSession() {
    if (listener_ >= 0) ::close(listener_);
}

LiveLinkSession listenLiveLink(bool listen, std::string sceneKey, std::uint16_t port) {
    LiveLinkSession session;
    session.sceneKey_ = std::move(sceneKey);
    // The key is already stored, so a session that does not listen still reports its scene.
    if (!listen) return session;

    // Non-blocking from the start: the studio loop polls it and must never wait on a host.
    PendingSocket socket{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP)};
    if (socket.fd < 0) throw std::runtime_error("Live Link socket creation failed");

    // No SO_REUSEADDR: a port another process listens on must stay its own.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.fd, 1) != 0)
        throw std::runtime_error("Cannot listen on loopback Live Link port");

    // With port 0 the system picks the number during bind, so the real port is read back from the
    // socket.
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(socket.fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0 || bound.sin_family != AF_INET)
        throw std::runtime_error("Cannot query Live Link port");

    session.port_ = ntohs(bound.sin_port);
    session.listener_ = socket.release();
    return session;
}
