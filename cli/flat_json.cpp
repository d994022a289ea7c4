// The command route's body reader: one flat JSON object, values kept as text.
#include "cli/flat_json.h"

#include "platform/os/utf8_text.h"

#include <cctype>
#include <cstdint>

namespace http_api {
namespace {

struct FlatJsonCursor {
    std::string_view text;
    std::size_t at = 0;

    bool atEnd() const { return at >= text.size(); }
    void skipSpace() {
        while (!atEnd() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    }
    // Four characters after "\u" as a hexadecimal number, as far as they go.
    bool readHex4(std::uint32_t& value) {
        if (text.size() - at < 4) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text[at + static_cast<std::size_t>(i)];
            const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                              : (c >= 'a' && c <= 'f')                      ? c - 'a' + 10
                              : (c >= 'A' && c <= 'F')                      ? c - 'A' + 10
                                                                            : -1;
            if (digit < 0) break;
            value = value * 16 + static_cast<std::uint32_t>(digit);
        }
        at += 4;
        return true;
    }
    bool readString(std::string& out) {
        if (atEnd() || text[at] != '"') return false;
        ++at;
        out.clear();
        while (!atEnd()) {
            const char c = text[at++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (atEnd()) return false;
            const char e = text[at++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t unit = 0;
                if (!readHex4(unit)) return false;
                if (unit >= 0xD800 && unit <= 0xDBFF && text.substr(at, 2) == "\\u") {
                    const std::size_t back = at;
                    at += 2;
                    std::uint32_t low = 0;
                    if (readHex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
                        unit = 0x10000 + (unit - 0xD800) * 0x400 + (low - 0xDC00);
                    } else {
                        at = back;
                    }
                }
                utf8_text::appendUtf8(out, unit);  // a lone surrogate keeps its own three bytes
                break;
            }
            default: return false;
            }
        }
        return false;
    }
};

}  // namespace

bool parseFlatJsonObject(std::string_view body, std::map<std::string, std::string>& out) {
    FlatJsonCursor cursor{body};
    cursor.skipSpace();
    if (cursor.atEnd() || body[cursor.at] != '{') return false;
    ++cursor.at;
    cursor.skipSpace();
    if (cursor.atEnd()) return false;
    if (body[cursor.at] == '}') return true;
    for (;;) {
        if (cursor.atEnd()) return false;
        cursor.skipSpace();
        std::string name, value;
        if (!cursor.readString(name)) return false;
        cursor.skipSpace();
        if (cursor.atEnd() || body[cursor.at] != ':') return false;
        ++cursor.at;
        cursor.skipSpace();
        if (!cursor.atEnd() && body[cursor.at] == '"') {
            if (!cursor.readString(value)) return false;
        } else {
            const std::size_t start = cursor.at;
            while (!cursor.atEnd() && body[cursor.at] != ',' && body[cursor.at] != '}' &&
                   !std::isspace(static_cast<unsigned char>(body[cursor.at]))) {
                ++cursor.at;
            }
            value = std::string(body.substr(start, cursor.at - start));
            if (value.empty() || value[0] == '{' || value[0] == '[') return false;
        }
        out[name] = std::move(value);
        cursor.skipSpace();
        if (cursor.atEnd()) return false;
        if (body[cursor.at] == ',') {
            ++cursor.at;
            continue;
        }
        if (body[cursor.at] != '}') return false;
        ++cursor.at;
        cursor.skipSpace();
        return cursor.atEnd();
    }
}

}  // namespace http_api
