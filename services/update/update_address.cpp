/*
 * Works on addresses purely as text, without resolving names or opening connections. The list of
 * allowed bases is built from two constants, and the host check compares against that list in
 * lower case. Resolving a manifest's file joins text only and does not consult the list, so a
 * caller who needs both rules has to apply both.
 */
#include "services/update/update_address.h"

#include "services/service_text.h"
#include "services/update_trust.h"

#include <algorithm>
#include <stdexcept>

namespace halcyte_update {

namespace {

// Blanks go first, then trailing slashes; text made up of blanks alone gives an empty string.
std::string trimBase(std::string_view text) {
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    std::string base(text.substr(first, text.find_last_not_of(blanks) - first + 1));
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

}  // namespace

std::vector<std::string> allowedUpdateHosts() {
    std::vector<std::string> hosts;
    for (const char* written : {update_trust::kUpdateHost, update_trust::kFallbackUpdateHost}) {
        std::string base = trimBase(written);
        if (base.empty()) continue;
        const std::string lower = service::toLower(base);
        // Letter case is ignored for the comparison only; the first spelling is kept, and the
        // order decides which host is asked first.
        if (std::none_of(hosts.begin(), hosts.end(), [&](const std::string& h) { return service::toLower(h) == lower; }))
            hosts.push_back(base);
    }
    return hosts;
}

bool isOnAllowedUpdateHost(std::string_view address) {
    const std::string lower = service::toLower(address);
    // Without the added slash, a longer host name that merely begins with the base would match.
    for (const std::string& base : allowedUpdateHosts())
        if (startsWith(lower, service::toLower(base) + "/")) return true;
    return false;
}

bool isLoopbackHttpUrl(std::string_view address) {
    const std::string lower = service::toLower(address);
    // The closing ":" or "/" makes sure the host name ends there, so "localhost.example" does not
    // match. An address that stops right after the host is refused as well.
    for (const char* prefix : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/",
                               "http://[::1]:", "http://[::1]/"})
        if (startsWith(lower, prefix)) return true;
    return false;
}

std::string resolveManifestFileUrl(std::string_view manifestAddress, std::string_view path) {
    // A control character would cut a name at a NUL or reach the request line at a CR or LF.
    if (path.empty() || path.front() == '/' || path.find("..") != std::string_view::npos ||
        path.find_first_of(":\\?#") != std::string_view::npos || hasControlCharacter(path))
        throw std::runtime_error("manifest file path is not a plain relative path: " + std::string(path));
    // The query is cut off first, because a slash inside it would be taken for the end of the
    // folder. With "stable/latest.json?t=5" and "files/a.bin" the result is "stable/files/a.bin".
    std::string_view base = manifestAddress.substr(0, manifestAddress.find('?'));
    const size_t slash = base.rfind('/');
    base = slash == std::string_view::npos ? std::string_view() : base.substr(0, slash + 1);
    return std::string(base) + std::string(path);
}

std::string maskUpdateUrls(std::string_view text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t plain = text.find("http://", at), secure = text.find("https://", at);
        // npos is the largest value, so the minimum is the nearer match and is npos only when
        // neither scheme occurs.
        const size_t start = std::min(plain, secure);
        if (start == std::string_view::npos) break;
        size_t end = text.find_first_of(" \t\r\n)\"'", start);
        if (end == std::string_view::npos) end = text.size();
        while (end > start && std::string_view(".,;:").find(text[end - 1]) != std::string_view::npos) --end;
        out.append(text.substr(at, start - at));
        out += "the update server";
        at = end;
    }
    // Copies what follows the last address, or the whole text when it holds none.
    out.append(text.substr(std::min(at, text.size())));
    return out;
}

}  // namespace halcyte_update
