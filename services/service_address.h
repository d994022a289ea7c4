#pragma once
// The service address: the built-in one, the check of an address the user wrote into
// account.ini, and the form of an address that may be written to a log.

#include <string>
#include <string_view>

namespace service {

// The built-in service address, the address used when even that is refused, and the two
// domains a service address may name (set when the build is configured).
std::string builtInServiceAddress();
std::string fallbackServiceAddress();

// Empty when `address` is accepted (`normalised`, when given, then receives the lower-case
// scheme and host, the path, and no trailing "/"); else the English refusal.
std::string validateServiceAddress(std::string_view address, std::string* normalised = nullptr);

// The address with everything between "://" and its last "@" (a user name, a password) replaced by
// "***", so that a log never shows them.
std::string addressForLog(std::string_view address);

}  // namespace service
