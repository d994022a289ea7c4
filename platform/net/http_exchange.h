#pragma once
// One HTTP exchange over libcurl: a request goes out, the status and body come back. Every
// exchange opens and closes its own connection. TLS is 1.2 or later with the certificate
// and host-name checks always on; redirects are followed to https addresses only; a
// custom Authorization header never follows a redirect to another host.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http_exchange {

// Failure numbers, as the service's users know them from the log.
inline constexpr int kTimedOut = 12002;
inline constexpr int kNameNotResolved = 12007;
inline constexpr int kCannotConnect = 12029;
inline constexpr int kConnectionReset = 12030;
inline constexpr int kCertificateRejected = 12175;

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
    std::string body;                                           // empty: none
    std::string userAgent;
    // Both the connect time-out (name, TCP and TLS) and the stall limit: the exchange ends
    // when no byte moves in either direction for this long. Not a limit on the whole exchange.
    int timeoutMs = 8000;
    bool followRedirects = true;
    // The body is kept until it holds more than this many bytes; then reading stops.
    std::size_t bodyCap = 4194304;
    // When set, each received chunk goes here instead of into the response body (the cap
    // still counts them); returning false stops reading.
    std::function<bool(std::string_view)> sink;
    // Set from another thread to end the exchange early.
    const std::atomic<bool>* cancel = nullptr;
    // Test routes in curl's connect-to form ("host:port:127.0.0.1:port"); the caller has
    // checked that each one leads to a loopback address. No proxy is used for a routed host.
    std::vector<std::string> connectTo;
    // A PEM file of certificates trusted in addition to the system's; empty: none.
    std::string extraCaFile;
    // How the host is reached: the proxy variables of the environment, no proxy, or the
    // named proxy (then localhost, 127.0.0.1 and ::1 bypass it).
    enum class Proxy { Environment, None, Named } proxyMode = Proxy::Environment;
    std::string proxyName;
    // The stall limit once connected; 0: the same as timeoutMs.
    int stallTimeoutMs = 0;
};

struct Response {
    int status = 0;         // 0 unless a response arrived
    std::string body;       // as received (empty when a sink took it)
    std::string error;      // empty unless the exchange failed
    // One of the numbers above, else curl's own code; 0 on success. With a status, the body
    // was cut off part-way.
    int errorNumber = 0;
    std::string redirectUrl;  // where a redirect that was not followed points; else empty
};

// Never throws. Failures leave status 0 and one of: "bad URL", "WinHttpOpen failed" (no
// handle could be made), "cancelled", or "no response (error N)".
Response send(const Request& request);

// One GET whose body the caller pulls: the constructor returns once the final response's
// headers are in (or the exchange failed), and the transfer pauses while a piece waits.
class Stream {
public:
    explicit Stream(const Request& request);  // the body cap and sink are not used
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // status and redirectUrl once the headers are in; error and errorNumber when it failed,
    // or, with a status, once the body ended early.
    const Response& response() const;
    // The next piece of the body, at most 64 KiB; false once nothing more comes.
    bool read(std::string& piece);

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// True for "localhost", "127.0.0.1", "::1" and "[::1]".
bool isLoopbackHost(std::string_view host);

}  // namespace http_exchange
