/*
 * Checks that the user id behind a loopback TCP connection is found from either end, and that
 * other sockets yield none. One process plays both sides, so the expected id is its own effective
 * one.
 */
#include "platform/os/loopback_peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Closes the descriptors of a test on every way out.
struct Fds {
    int fd[3] = {-1, -1, -1};
    ~Fds() {
        for (const int f : fd)
            if (f >= 0) ::close(f);
    }
};

TEST(LoopbackPeer, BothEndsOfAConnectionInThisProcessAreOurs) {
    Fds s;
    s.fd[0] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one at bind; getsockname then fills in the
    // number that connect needs.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s.fd[0], reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(s.fd[0], 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(s.fd[0], reinterpret_cast<sockaddr*>(&address), &length), 0);
    s.fd[1] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_FALSE(loopback_peer::loopbackPeerUid(s.fd[1]));  // not connected
    // The listener's queue lets this blocking connect finish before accept is called, so one
    // thread is enough.
    ASSERT_EQ(::connect(s.fd[1], reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    s.fd[2] = ::accept4(s.fd[0], nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(s.fd[2], 0);
    EXPECT_EQ(loopback_peer::loopbackPeerUid(s.fd[2]), ::geteuid());
    EXPECT_EQ(loopback_peer::loopbackPeerUid(s.fd[1]), ::geteuid());
    EXPECT_FALSE(loopback_peer::loopbackPeerUid(s.fd[0]));  // a listener has no peer
}

// A connected Unix socket pair has a peer but no loopback address, and -1 is no descriptor; both
// give an empty result.
TEST(LoopbackPeer, OtherSocketsHaveNoLoopbackPeer) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    EXPECT_FALSE(loopback_peer::loopbackPeerUid(pair[0]));
    ::close(pair[0]);
    ::close(pair[1]);
    EXPECT_FALSE(loopback_peer::loopbackPeerUid(-1));
}

}  // namespace
