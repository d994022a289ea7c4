#pragma once
// The updater's HTTP layer: one GET per call, HTTPS only (plain HTTP to the local machine
// aside), the user's proxy choice, fixed time-outs, and failures sorted into "the host could
// not be reached" (another host may be tried) and "the host answered with something unusable".

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace http_exchange {
class Stream;
}

namespace halcyte_update {

inline constexpr const char* updaterUserAgent = "Halcyte-Updater/1";

// The host could not be reached, or answered 403, 404 or 500 and above.
struct HostUnavailable : std::runtime_error {
    explicit HostUnavailable(const std::string& message) : std::runtime_error(message) {}
};

// step + " failed (error N" + a hint for the known numbers + ")".
std::string describeHttpFailure(std::string_view step, int errorNumber);

// One open GET whose response headers are in; the body is read with readResponseText.
struct HttpExchange {
    std::unique_ptr<http_exchange::Stream> stream;
    std::uint32_t status = 0;
    ~HttpExchange();
};

// Opens a GET of `url` (redirects followed while they stay on https, at most 10), with the
// no-cache headers when asked and an open Range from `rangeStart` above 0. Throws
// std::runtime_error for a URL it refuses and HostUnavailable when no answer came.
std::unique_ptr<HttpExchange> openUpdateRequest(const std::string& url, const std::string& proxy,
                                                std::uint64_t rangeStart, bool noCache);

// Appends the body to `text` in pieces of 64 KiB. Throws "canceled" when `cancel` is set,
// "response too large" past `cap` bytes, and HostUnavailable when reading fails.
void readResponseText(HttpExchange& exchange, std::string& text, std::size_t cap,
                      const std::atomic<bool>* cancel = nullptr);

// The body of a 200 answer to a GET of `url` sent with the no-cache headers, at most `cap`
// bytes. Throws HostUnavailable or std::runtime_error with one sentence naming the URL.
std::string httpGetText(const std::string& url, const std::string& proxy, std::size_t cap);

}  // namespace halcyte_update
