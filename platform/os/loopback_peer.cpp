#include "platform/os/loopback_peer.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace loopback_peer {
namespace {

// One end of the connection: family, address bytes in network order, port in host order.
struct Endpoint {
    int family = 0;
    std::array<std::uint8_t, 16> address{};
    std::uint16_t port = 0;
};

bool readEndpoint(const sockaddr_storage& storage, Endpoint& out) {
    if (storage.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
        out.family = AF_INET;
        std::memcpy(out.address.data(), &v4.sin_addr, 4);
        out.port = ntohs(v4.sin_port);
        return true;
    }
    if (storage.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
        out.family = AF_INET6;
        std::memcpy(out.address.data(), &v6.sin6_addr, 16);
        out.port = ntohs(v6.sin6_port);
        return true;
    }
    return false;
}

bool isLoopback(const Endpoint& e) {
    if (e.family == AF_INET) return e.address[0] == 127;
    static const std::array<std::uint8_t, 16> v6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const std::array<std::uint8_t, 12> v4Mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (e.address == v6Loopback) return true;
    return std::memcmp(e.address.data(), v4Mapped.data(), 12) == 0 && e.address[12] == 127;
}

// Closes the netlink socket on every way out.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The owner of the socket whose own end is `self` and whose far end is `far`, asked of the
// kernel by exact lookup (no dump, so thousands of other sockets cost nothing).
std::optional<uid_t> diagnosticsUid(const Endpoint& self, const Endpoint& far) {
    Fd nl{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (nl.fd < 0) return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = static_cast<std::uint8_t>(self.family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = htons(self.port);
    message.request.id.idiag_dport = htons(far.port);
    const std::size_t bytes = self.family == AF_INET ? 4 : 16;
    std::memcpy(message.request.id.idiag_src, self.address.data(), bytes);
    std::memcpy(message.request.id.idiag_dst, far.address.data(), bytes);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(nl.fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof message))
        return std::nullopt;
    alignas(nlmsghdr) char reply[8192];
    ssize_t got;
    do {
        got = ::recv(nl.fd, reply, sizeof reply, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return std::nullopt;
    auto* header = reinterpret_cast<const nlmsghdr*>(reply);
    std::size_t left = static_cast<std::size_t>(got);
    for (; NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // an error or nothing found
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        if (found->id.idiag_sport != htons(self.port) || found->id.idiag_dport != htons(far.port) ||
            std::memcmp(found->id.idiag_src, self.address.data(), bytes) != 0 ||
            std::memcmp(found->id.idiag_dst, far.address.data(), bytes) != 0)
            continue;
        return static_cast<uid_t>(found->idiag_uid);
    }
    return std::nullopt;
}

// "0100007F:1F90" as /proc/net/tcp writes an IPv4 end: the address word as the host stores
// it, the port in host order. IPv6 ends are four such words.
std::string procText(const Endpoint& e) {
    char text[64];
    std::string out;
    const std::size_t words = e.family == AF_INET ? 1 : 4;
    for (std::size_t w = 0; w < words; ++w) {
        std::uint32_t word;
        std::memcpy(&word, e.address.data() + 4 * w, 4);
        std::snprintf(text, sizeof text, "%08X", word);
        out += text;
    }
    std::snprintf(text, sizeof text, ":%04X", e.port);
    return out + text;
}

std::optional<uid_t> procUid(const Endpoint& self, const Endpoint& far) {
    std::ifstream table(self.family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
    const std::string local = procText(self), remote = procText(far);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, l, r, state, queues, timer, retransmits;
        unsigned long uid = 0;
        if (!(fields >> slot >> l >> r >> state >> queues >> timer >> retransmits >> uid)) continue;
        if (l == local && r == remote) return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

}  // namespace

std::optional<uid_t> loopbackPeerUid(int connectedSocket) {
    sockaddr_storage localStorage{}, peerStorage{};
    socklen_t localLength = sizeof localStorage, peerLength = sizeof peerStorage;
    if (::getsockname(connectedSocket, reinterpret_cast<sockaddr*>(&localStorage), &localLength) != 0 ||
        ::getpeername(connectedSocket, reinterpret_cast<sockaddr*>(&peerStorage), &peerLength) != 0)
        return std::nullopt;
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (::getsockopt(connectedSocket, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM)
        return std::nullopt;
    Endpoint local, peer;
    if (!readEndpoint(localStorage, local) || !readEndpoint(peerStorage, peer) || local.family != peer.family ||
        !isLoopback(peer))
        return std::nullopt;
    // The peer's socket has the peer's end as its own and ours as its far end.
    if (auto uid = diagnosticsUid(peer, local)) return uid;
    return procUid(peer, local);
}

}  // namespace loopback_peer
