/*
 * Turns values into JSON text and lays finished JSON out for reading. The quoting variants for
 * wide texts and paths all end in jsonQuote, which does the repair and the escaping, and
 * errorAnswer builds on it too. prettyJson works on text that is already JSON: it tracks strings
 * and nesting but does not check the syntax.
 */
#include "cli/cli_json.h"
#include "platform/os/utf8_text.h"

#include "app/process/number_text.h"
#include "app/process/text_helpers.h"

#include <cmath>

namespace cli_protocol {

std::string jsonQuote(std::string_view text) {
    static const char* const kHex = "0123456789abcdef";
    // Texts from outside (a reader's message quoting a damaged file, a file name) may hold
    // bytes that are not UTF-8; strict JSON readers refuse those, so they are repaired.
    std::string repaired;
    if (!utf8_text::isValid(text)) repaired = utf8_text::repair(text, utf8_text::Repair::eachSequence);
    // Nothing is copied for valid input: repaired stays empty and the view keeps pointing at the
    // caller's text.
    const std::string_view utf8 = repaired.empty() ? text : std::string_view(repaired);
    std::string out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (const char ch : utf8) {
        // Without the cast, a byte of 0x80 or above could be negative where char is signed, and
        // would pass for a control byte below.
        const auto byte = static_cast<unsigned char>(ch);
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xf];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

std::string toUtf8(std::u16string_view wide) { return text_helpers::toUtf8(wide); }

std::string jsonQuoteWide(std::u16string_view wide) { return jsonQuote(toUtf8(wide)); }

std::string jsonQuotePath(const std::filesystem::path& path) { return jsonQuote(path.string()); }

std::string jsonNumber(double value) {
    // JSON has no notation for infinities or NaN.
    if (!std::isfinite(value)) return "null";
    return number_text::formatGeneral(value, 9);
}

std::string errorAnswer(std::string_view code, std::string_view message) {
    return "{\"ok\":false,\"error\":{\"code\":" + jsonQuote(code) + ",\"message\":" + jsonQuote(message) + "}}";
}

// One pass over the text, with depth as the current indent. Blanks outside strings are copied as
// they are, so the input should be compact.
std::string prettyJson(std::string_view json) {
    std::string out;
    out.reserve(json.size() * 2);
    int depth = 0;
    bool inString = false;
    const auto newLine = [&] {
        out += '\n';
        for (int i = 0; i < depth; ++i) out += "  ";
    };
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char ch = json[i];
        if (inString) {
            out += ch;
            // The escaped character is copied along with its backslash, so the quote in \" does
            // not end the string.
            if (ch == '\\' && i + 1 < json.size()) {
                out += json[++i];
            } else if (ch == '"') {
                inString = false;
            }
            continue;
        }
        switch (ch) {
        case '"':
            inString = true;
            out += ch;
            break;
        case '{':
        case '[':
            out += ch;
            // An empty object or array stays on one line.
            if (i + 1 < json.size() && (json[i + 1] == '}' || json[i + 1] == ']')) {
                out += json[++i];
            } else {
                ++depth;
                newLine();
            }
            break;
        case '}':
        case ']':
            // The depth drops before the line break, so the closing bracket lines up with the line
            // that opened it.
            --depth;
            newLine();
            out += ch;
            break;
        case ',':
            out += ch;
            newLine();
            break;
        case ':':
            out += ": ";
            break;
        default:
            out += ch;
        }
    }
    return out;
}

}  // namespace cli_protocol
