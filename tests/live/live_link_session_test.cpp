/*
 * Checks how a live link session opens, owns and frees its listening socket, without ever polling
 * the session. listenLiveLink() either binds a loopback port or, when told not to listen, gives a
 * session with no socket; the tests then look at the raw descriptor and connect to the port from
 * this process or from a Python child. Sessions close their listener when destroyed, so scopes and
 * moves decide when a port is free.
 */
#include "live/live_link_session.h"

#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

// A blocking loopback connect from this process; answers 0 or the errno.
int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The errno is taken before close() can replace it.
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

// Turns the outcome of a listen attempt into text to compare. A session that does open is
// destroyed at once, so the port is not held.
std::string listenError(std::uint16_t port) {
    try {
        listenLiveLink(true, "", port);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(no error)";
}

TEST(LiveLinkSession, AHostProcessConnectsToTheLoopbackListener) {
    LiveLinkSession session = listenLiveLink(true, "empty", 0);
    ASSERT_TRUE(session.listening());
    ASSERT_NE(session.port(), 0);
    EXPECT_EQ(session.sceneKey(), "empty");

    const int fd = session.listenerSocket();
    // F_GETFL and F_GETFD read different flag sets, so both are asked for.
    EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);

    // Nobody waiting yet: the listener answers at once instead of blocking.
    EXPECT_EQ(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);

    const std::string script =
        "import socket, sys\n"
        "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10)\n"
        "s.sendall(b'{\"op\":\"hello\"}\\n')\n"
        "s.close()\n";
    const test_support::ProcessResult python =
        test_support::runProcess(peers::resolve("python3"), {"-c", script, std::to_string(session.port())});
    ASSERT_EQ(python.exitCode, 0) << python.err;

    // No wait is needed: runProcess() returned after the child's exit, so the connection is
    // already queued.
    const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(client, 0) << errno;
    char bytes[64] = {};
    // Reads up to the host's close, which comes after 15 bytes, however they were split.
    const ssize_t got = ::recv(client, bytes, sizeof bytes - 1, MSG_WAITALL);
    ::close(client);
    EXPECT_EQ(std::string(bytes, got > 0 ? static_cast<std::size_t>(got) : 0), "{\"op\":\"hello\"}\n");
}

TEST(LiveLinkSession, ATakenPortFailsAndAFreedOneCanBeNamed) {
    std::uint16_t port = 0;
    {
        const LiveLinkSession first = listenLiveLink(true, "", 0);
        port = first.port();
        EXPECT_EQ(listenError(port), "Cannot listen on loopback Live Link port");
        // The backlog takes the connection; the session does nothing for it.
        EXPECT_EQ(connectTo(port), 0);
    }
    // The destructor closed the listener: the port refuses hosts and can be listened on again.
    EXPECT_EQ(connectTo(port), ECONNREFUSED);
    const LiveLinkSession again = listenLiveLink(true, "", port);
    EXPECT_EQ(again.port(), port);
}

TEST(LiveLinkSession, OfflineSessionHasNoSocketAndMovesKeepTheListener) {
    // The port number is ignored when listening is off, but the scene key is kept.
    const LiveLinkSession offline = listenLiveLink(false, "scene-key", 38747);
    EXPECT_FALSE(offline.listening());
    EXPECT_EQ(offline.listenerSocket(), -1);
    EXPECT_EQ(offline.port(), 0);
    EXPECT_EQ(offline.sceneKey(), "scene-key");

    LiveLinkSession source = listenLiveLink(true, "", 0);
    const std::uint16_t port = source.port();
    // From here only target may own the descriptor, otherwise replacing source would close it.
    LiveLinkSession target = std::move(source);
    EXPECT_FALSE(source.listening());  // NOLINT(bugprone-use-after-move)
    source = listenLiveLink(false, "", 0);  // replacing the moved-from session closes nothing of the target
    EXPECT_EQ(target.port(), port);
    // Connecting shows that the listener itself survived, not just its stored number.
    EXPECT_EQ(connectTo(port), 0);
}

}  // namespace
