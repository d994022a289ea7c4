#pragma once
// Reading and writing one loopback connection against a deadline for the whole exchange,
// so that a client that trickles its bytes cannot hold a one-at-a-time server longer than
// the limit, however it spaces them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace socket_io {

using Clock = std::chrono::steady_clock;

// Appends what arrives (pieces of up to `piece` bytes) until `complete` holds for the
// text, the peer closes its side, an error, or the deadline passes.
void receiveUntil(int fd, std::string& text, Clock::time_point deadline, std::size_t piece,
                  const std::function<bool(const std::string&)>& complete);

// Sends the whole text; stops at the first failure or at the deadline. True when all of it left.
bool sendAll(int fd, std::string_view text, Clock::time_point deadline);

// A listening IPv4 socket on 127.0.0.1 (close-on-exec, the port not shared); -1 on failure.
int listenLoopback(std::uint16_t port, int backlog);
// A connection to 127.0.0.1:port (close-on-exec, blocking); -1 on failure.
int connectLoopback(std::uint16_t port);
// The port a socket is bound to; 0 when it cannot be read.
std::uint16_t boundPort(int fd);

}  // namespace socket_io
