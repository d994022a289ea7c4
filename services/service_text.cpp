/*
 * Turns bytes and JSON members into text: encoding and hexadecimal go to the platform helpers,
 * while lower-casing and the JSON rules are worked out here, with no shared state.
 */
#include "services/service_text.h"

#include "platform/os/crypto.h"
#include "platform/os/utf8_text.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>

namespace service {

std::u16string toWide(std::string_view utf8) { return utf8_text::toUtf16(utf8, utf8_text::Repair::eachSequence); }

std::string toHex(std::string_view bytes) { return os_crypto::toHex(bytes); }

std::string toLower(std::string_view text) {
    std::string out(text);
    // Works on ASCII letters alone, whatever the locale, so the bytes of multi-byte UTF-8
    // characters pass unchanged.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string jsonText(const nlohmann::json& object, std::string_view member, std::string_view fallback) {
    if (!object.is_object()) return std::string(fallback);
    const auto it = object.find(member);
    if (it == object.end()) return std::string(fallback);
    if (it->is_boolean()) return it->get<bool>() ? "true" : "false";
    if (it->is_number_integer()) return it->dump();
    if (it->is_number_float()) {
        const double v = std::trunc(it->get<double>());
        // The negated comparison also catches NaN. The bound lies just under 2^63, past which the
        // cast would be undefined; -2.7 is cut to -2 and passes.
        if (!(std::fabs(v) < 9.2e18)) return std::string(fallback);
        return std::to_string(static_cast<std::int64_t>(v));
    }
    if (it->is_string()) return it->get<std::string>();
    return std::string(fallback);
}

}  // namespace service
