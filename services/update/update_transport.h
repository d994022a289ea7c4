#pragma once
// The updater's HTTP layer: one GET per call, HTTPS only (plain HTTP to the local machine
// aside), the user's proxy choice, fixed time-outs, and failures sorted into "the host could
// not be reached" (another host may be tried) and "the host answered with something unusable".

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace halcyte_update {

inline constexpr const char* updaterUserAgent = "Halcyte-Updater/1";

// The host could not be reached, or answered 403, 404 or 500 and above.
struct HostUnavailable : std::runtime_error {
    explicit HostUnavailable(const std::string& message) : std::runtime_error(message) {}
};

// step + " failed (error N" + a hint for the known numbers + ")".
std::string describeHttpFailure(std::string_view step, int errorNumber);

// The body of a 200 answer to a GET of `url` sent with the no-cache headers, at most `cap`
// bytes. Throws HostUnavailable or std::runtime_error with one sentence naming the URL.
std::string httpGetText(const std::string& url, const std::string& proxy, std::size_t cap);

}  // namespace halcyte_update
