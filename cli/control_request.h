#pragma once
// The control channel's checks on one request line, and its session token.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace control_server {

// The longest request line the server reads.
inline constexpr std::size_t kMaxRequestBytes = 1048576;

// The request line's answer (without line feed): the server's own checks, then `deliver`
// with the command word and the args text. `token` is the session token.
std::string handleRequest(std::string_view line, std::string_view token,
                          const std::function<std::string(const std::string&, const std::string&)>& deliver);
// Compares every byte of the session token whatever the given text; an empty token matches nothing.
bool tokensMatch(std::string_view given, std::string_view token);
// 64 lower-case hexadecimal digits of 32 random bytes; throws when the random source fails.
std::string makeToken();
}  // namespace control_server
