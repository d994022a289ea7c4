/*
 * Checks a service address by splitting it into scheme, authority and path, and gives back either
 * a refusal sentence or a normalised form. It also masks credentials in addresses meant for a log.
 */
#include "services/service_address.h"

#include "services/service_identity.h"

#include <cctype>

namespace service {
namespace {

std::string lower(std::string_view text) {
    // The cast matters because tolower() is undefined for negative char values.
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool inDomain(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    // The dot test keeps out names that merely end alike: for "d.test", "api.d.test" passes and
    // "xd.test" does not. The size test keeps the index from wrapping below zero.
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

std::string domainRefusal() {
    return std::string("The account server must be on ") + service_identity::kServiceDomain + " / " +
           service_identity::kMakerDomain + ".";
}

}  // namespace

std::string builtInServiceAddress() { return service_identity::kServiceAddress; }
std::string fallbackServiceAddress() { return service_identity::kFallbackAddress; }

std::string validateServiceAddress(std::string_view address, std::string* normalised) {
    std::string_view text = address;
    while (!text.empty() && (text.back() == '/' || text.back() == ' ')) text.remove_suffix(1);
    const size_t sep = text.find("://");
    if (text.size() < 3 || sep == std::string_view::npos) return "The account server address is not a URL.";
    const std::string scheme = lower(text.substr(0, sep));
    const std::string_view rest = text.substr(sep + 3);
    const size_t slash = rest.find('/');
    const std::string authority = lower(rest.substr(0, slash));
    const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // Tested before the host is taken, because the text up to the first ":" would otherwise be the
    // user name in "user:pw@host".
    if (authority.find('@') != std::string::npos) return "The account server address must not contain credentials.";
    std::string host;
    // The colons inside a bracketed IPv6 address are not port separators, so the host ends at the
    // bracket instead.
    if (authority.starts_with("[")) {
        const size_t close = authority.find(']');
        host = close == std::string::npos ? authority : authority.substr(0, close + 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    if (host == "localhost" || host == "127.0.0.1" || host == "[::1]") return domainRefusal();
    if (scheme != "https") return "The account server must use https:// (only localhost may use http).";
    if (!inDomain(host, service_identity::kServiceDomain) && !inDomain(host, service_identity::kMakerDomain))
        return domainRefusal();
    if (normalised) *normalised = scheme + "://" + authority + std::string(path);
    return {};
}

std::string addressForLog(std::string_view address) {
    // Everything up to the last "@" may be a user name or password, even where a "/" in a
    // password would have ended the authority.
    const size_t sep = address.find("://");
    const size_t start = sep == std::string_view::npos ? 0 : sep + 3;
    const size_t at = address.rfind('@');
    if (at == std::string_view::npos || at < start) return std::string(address);
    return std::string(address.substr(0, start)) + "***" + std::string(address.substr(at));
}

}  // namespace service
