#pragma once
// The device identifier: 32 lower-case hexadecimal digits (128 random bits) kept in
// `device.id` in the account folder, written once by whichever process gets there first
// and then only read.

#include <optional>
#include <string>
#include <string_view>

struct ServiceConfig;

namespace service {

// The identifier a file's bytes hold: a leading UTF-8 byte-order mark dropped, spaces, tabs,
// CR, LF and NUL trimmed at both ends, A-F taken as a-f; none unless exactly 32 hex digits remain.
std::optional<std::string> deviceIdFromText(std::string_view bytes);

// Reads or creates `device.id` (0600, in a 0700 folder). Without an account folder, or when
// the file cannot be read or written, the identifier is made for this call only. Throws
// std::runtime_error("BCryptGenRandom failed") when no random bytes can be had.
std::string deviceId(const ServiceConfig& config);

}  // namespace service
