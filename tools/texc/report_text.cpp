/*
 * Formats numbers with to_chars, which ignores the locale, and rewrites strings for the reports.
 */
#include "tools/texc/report_text.h"

#include <charconv>
#include <cstdio>
#include <system_error>

namespace texc {

std::string fixed(double value, int decimals) {
    // The largest double has 309 digits before the point, which leaves room for about 200
    // decimals; a longer result becomes "0".
    char buffer[512];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("0");
}

std::string general(double value) {
    char buffer[64];
    // 1234567 becomes 1.23457e+06.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("0");
}

std::string jsonEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control characters where
        // char is signed; they pass through unchanged.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
        } else out += ch;
    }
    return out;
}

std::string reportPath(std::string text) {
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

}  // namespace texc
