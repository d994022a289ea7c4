#pragma once
// Who is on the other end of a loopback TCP connection. A loopback port is reachable by
// every local user, so a server that takes commands on one asks this before it reads a byte.

#include <optional>
#include <sys/types.h>

namespace loopback_peer {

// The uid that owns the peer's socket of a connected loopback TCP socket (IPv4 or IPv6),
// found by the connection's exact addresses and ports: first through a socket-diagnostics
// netlink query, else from /proc/net/tcp (tcp6). None when the socket is not a loopback TCP
// connection or its peer cannot be found (it may have gone already).
std::optional<uid_t> loopbackPeerUid(int connectedSocket);

}  // namespace loopback_peer
