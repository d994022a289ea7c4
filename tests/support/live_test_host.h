#pragma once
// A Live Link host inside the test process: a blocking loopback connection to the session's
// port with a receive timeout, for tests that need the session's socket side.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace test_support {

// A host in this process: a blocking loopback connection with a receive timeout of 10 s.
struct TestHost {
    int fd = -1;
    explicit TestHost(std::uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        const timeval wait{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~TestHost() { close(); }
    void close() {
        if (fd >= 0) ::close(std::exchange(fd, -1));
    }
    void send(const std::string& bytes) const {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }
    // Everything that arrives until `lines` line feeds were read or the peer closed ("" then).
    std::string read(std::size_t lines = 1) const {
        std::string text;
        char c;
        while (std::count(text.begin(), text.end(), '\n') < static_cast<long>(lines)) {
            const ssize_t n = ::recv(fd, &c, 1, 0);
            if (n <= 0) return text + (n == 0 ? "<closed>" : "<error>");
            text += c;
        }
        return text;
    }
};

}  // namespace test_support
