/*
 * Picks the support address once per process: the switch value if isPlainMailAddress accepts it,
 * else the built-in one.
 */
#include "services/support_address.h"

#include "app/process/log_stream.h"
#include "app/process/switches.h"

#include <cctype>

bool isPlainMailAddress(std::string_view text) {
    const std::size_t at = text.find('@');
    if (text.empty() || text.size() > 254 || at == 0 || at == std::string_view::npos || at + 1 == text.size() ||
        text.find('@', at + 1) != std::string_view::npos)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // std::isalnum is undefined for negative values, which a plain char above 127 can give.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool common = std::isalnum(c) || c == '.' || c == '-';
        // "_" and "+" pass only before the "@": "a_b@c" is accepted, "a@b_c" is not.
        if (i != at && !common && !(i < at && (c == '_' || c == '+'))) return false;
    }
    return true;
}

std::string supportAddress() {
    // The static initialiser runs once even with several threads, so a refused value is logged at
    // most once.
    static const std::string address = [] {
        const std::optional<std::string> value = switches::text("HALCYTE_SUPPORT_ADDRESS");
        if (!value) return std::string(kDefaultSupportAddress);
        if (isPlainMailAddress(*value)) return *value;
        log_stream::Line("SUPPORT ADDRESS ignored").text("value", *value).write();
        return std::string(kDefaultSupportAddress);
    }();
    return address;
}
