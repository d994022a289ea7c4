/*
 * Turns the text of a switch into a port number, with a fixed default for anything malformed, and
 * opens the listening session, retrying once on a free port when the chosen one fails.
 */
#include "live/link/listener.h"

#include <charconv>
#include <stdexcept>

#include "app/process/log_stream.h"
#include "app/process/switches.h"

std::uint16_t liveLinkPortFromText(std::optional<std::string_view> text) {
    // Fifteen digits fit an unsigned 64-bit value, so the parse below cannot overflow; "0038748"
    // gives 38748, while "70000" gives the default.
    if (!text || text->empty() || text->size() > 15) return kDefaultLiveLinkPort;
    for (const char c : *text)
        if (c < '0' || c > '9') return kDefaultLiveLinkPort;
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size() || value < 1 || value > 65535)
        return kDefaultLiveLinkPort;
    return static_cast<std::uint16_t>(value);
}

std::uint16_t defaultLiveLinkPort() {
    static const std::uint16_t port = [] {
        const std::optional<std::string> text = switches::text("HALCYTE_LIVE_REUSE_PORT");
        return liveLinkPortFromText(text ? std::optional<std::string_view>(*text) : std::nullopt);
    }();
    return port;
}

LiveLinkSession openLiveLinkListener(bool offline, bool portGiven, std::uint16_t port) {
    if (offline || portGiven || port == 0) return listenLiveLink(!offline, std::string(), port);
    try {
        // Only a std::runtime_error leads to the retry; any other exception, or a failure of the
        // retry itself, reaches the caller.
        return listenLiveLink(true, std::string(), port);
    } catch (const std::runtime_error& error) {
        log_stream::writeLine("LIVE LINK port " + std::to_string(port) + " unavailable (" + error.what() +
                              "; another Halcyte window?): this window listens on a free port");
        return listenLiveLink(true, std::string(), 0);
    }
}
