/*
 * Sends the updater's GET requests and sorts what goes wrong. openUpdateRequest checks the URL,
 * follows redirects itself with a new request for each hop, and hands back the last answer
 * whatever its status; readResponseText then drains the body from the same exchange. httpGetText
 * joins the two and accepts only status 200. HostUnavailable derives from std::runtime_error, so a
 * caller that treats the two differently must catch HostUnavailable first.
 */
#include "services/update/update_transport.h"

#include "platform/net/http_exchange.h"
#include "services/service_http.h"
#include "services/service_text.h"
#include "services/update/update_address.h"

namespace halcyte_update {

namespace {

constexpr int kConnectMs = 15000;  // name resolution, TCP and TLS
constexpr int kSilenceMs = 60000;  // no byte received for this long ends the exchange
constexpr int kMaxRedirects = 10;

std::string trimmedLower(std::string_view text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return service::toLower(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

// The loopback test comes before the setting, so a local URL goes direct even when a proxy is
// named. The words "none" and "system" are matched without regard to case or surrounding blanks.
void chooseProxy(http_exchange::Request& request, const std::string& url, const std::string& proxy) {
    const std::string setting = trimmedLower(proxy);
    using Proxy = http_exchange::Request::Proxy;
    if (isLoopbackHttpUrl(url) || setting == "none") {
        request.proxyMode = Proxy::None;
    } else if (setting.empty() || setting == "system") {
        request.proxyMode = Proxy::Environment;
    } else {
        request.proxyMode = Proxy::Named;
        request.proxyName = proxy;  // as stored
    }
}

// Text shorter than eight characters is compared as it is and simply does not match.
bool isHttps(std::string_view url) { return service::toLower(url.substr(0, 8)) == "https://"; }

}  // namespace

std::string describeHttpFailure(std::string_view step, int errorNumber) {
    const char* hint = "";
    switch (errorNumber) {
        case http_exchange::kTimedOut: hint = ", timed out"; break;
        case http_exchange::kNameNotResolved: hint = ", server name not resolved"; break;
        case http_exchange::kCannotConnect: hint = ", cannot connect"; break;
        case http_exchange::kConnectionReset: hint = ", connection reset"; break;
        case http_exchange::kCertificateRejected: hint = ", TLS certificate rejected"; break;
        default: break;
    }
    return std::string(step) + " failed (error " + std::to_string(errorNumber) + hint + ")";
}

// Defined here because the header only declares Stream, and destroying the unique_ptr needs the
// complete type.
HttpExchange::~HttpExchange() = default;

std::unique_ptr<HttpExchange> openUpdateRequest(const std::string& url, const std::string& proxy,
                                                std::uint64_t rangeStart, bool noCache) {
    if (!isHttps(url) && !isLoopbackHttpUrl(url)) throw std::runtime_error("refusing a non-HTTPS update URL: " + url);
    const service::NetTestRoutes routes = service::netTestRoutes();
    // `address` moves on with each redirect, while `url` stays as the caller gave it for the error
    // messages.
    std::string address = url;
    auto exchange = std::make_unique<HttpExchange>();
    // Redirects are followed here, so one that leaves https comes back as the answer.
    for (int redirects = 0;; ++redirects) {
        http_exchange::Request request;
        request.url = address;
        request.userAgent = updaterUserAgent;
        if (noCache) request.headers = {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
        // The header is repeated on each hop. A server may ignore it and send the whole body with
        // status 200 instead of 206, so a caller that resumes must look at the status before
        // appending.
        if (rangeStart > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(rangeStart) + "-");
        request.timeoutMs = kConnectMs;
        request.stallTimeoutMs = kSilenceMs;
        request.followRedirects = false;
        request.connectTo = routes.connectTo;
        request.extraCaFile = routes.extraCaFile;
        // Chosen again for each hop, since a loopback URL that redirects to an https host must
        // then use the proxy setting.
        chooseProxy(request, address, proxy);
        exchange->stream = std::make_unique<http_exchange::Stream>(request);
        const http_exchange::Response& response = exchange->stream->response();
        // Status 0 means that no answer arrived. A bad URL and a failure without an error number
        // become a plain runtime_error; only a numbered failure becomes HostUnavailable.
        if (response.status == 0) {
            if (response.error == "bad URL") throw std::runtime_error("invalid URL: " + url);
            if (response.errorNumber == 0) throw std::runtime_error(describeHttpFailure("WinHttpOpen", 0));
            throw HostUnavailable(describeHttpFailure("HTTP request", response.errorNumber) + " for " + url);
        }
        // A redirect is followed only when it names an https target and fewer than ten were
        // followed before it. Otherwise the 3xx answer itself goes to the caller: after ten hops
        // the eleventh request has redirects == 10, and its answer is returned even if it is
        // another redirect.
        if (response.status / 100 != 3 || response.redirectUrl.empty() || !isHttps(response.redirectUrl) ||
            redirects == kMaxRedirects) {
            exchange->status = static_cast<std::uint32_t>(response.status);
            return exchange;
        }
        address = response.redirectUrl;
    }
}

void readResponseText(HttpExchange& exchange, std::string& text, std::size_t cap, const std::atomic<bool>* cancel) {
    // The cap counts only what this call appends, not text the caller already had.
    const std::size_t start = text.size();
    std::string piece;
    for (;;) {
        // The flag is looked at between reads, so a cancel takes effect once the read in progress
        // returns.
        if (cancel && cancel->load()) throw std::runtime_error("canceled");
        if (!exchange.stream->read(piece)) break;
        // Tested before appending, so the body kept never exceeds the cap. With a cap of 100 and
        // 90 bytes appended, a piece of 10 is accepted and one of 11 throws; the earlier 90 bytes
        // remain in `text`.
        if (cap < text.size() - start + piece.size()) throw std::runtime_error("response too large");
        text += piece;
    }
    // read returns false both at the end of the body and on a failure, and only the error number
    // tells them apart. Without this test a broken connection would pass for a complete body.
    const int failure = exchange.stream->response().errorNumber;
    if (failure != 0) throw HostUnavailable(describeHttpFailure("HTTP read", failure));
}

std::string httpGetText(const std::string& url, const std::string& proxy, std::size_t cap) {
    const std::unique_ptr<HttpExchange> exchange = openUpdateRequest(url, proxy, 0, true);
    const std::string statusText = "HTTP " + std::to_string(exchange->status) + " for " + url;
    // These statuses are sorted out before the general test so that they carry the HostUnavailable
    // type. Others such as 400, 206 or a redirect that was not followed end as a plain
    // runtime_error.
    if (exchange->status == 403 || exchange->status == 404 || exchange->status >= 500) throw HostUnavailable(statusText);
    if (exchange->status != 200) throw std::runtime_error(statusText);
    std::string text;
    readResponseText(*exchange, text, cap);
    return text;
}

}  // namespace halcyte_update
