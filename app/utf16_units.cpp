#include "app/utf16_units.h"

#include <cstdint>

namespace utf16_units {
namespace {

struct Decoded {
    char32_t codePoint;
    std::size_t bytes;
};

// Decodes one character at `pos`; an invalid sequence gives U+FFFD for one byte.
Decoded decodeAt(std::string_view s, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) return {lead, 1};
    std::size_t count = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) { count = 2; cp = lead & 0x1F; minimum = 0x80; }
    else if ((lead & 0xF0) == 0xE0) { count = 3; cp = lead & 0x0F; minimum = 0x800; }
    else if ((lead & 0xF8) == 0xF0) { count = 4; cp = lead & 0x07; minimum = 0x10000; }
    else return {0xFFFD, 1};
    if (pos + count > s.size()) return {0xFFFD, 1};
    for (std::size_t i = 1; i < count; ++i) {
        const unsigned char c = byte(pos + i);
        if ((c & 0xC0) != 0x80) return {0xFFFD, 1};
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
    return {cp, count};
}

std::size_t unitsOf(char32_t cp) { return cp >= 0x10000 ? 2 : 1; }

// The UTF-16 unit at index `which` (0 or 1) of a code point.
std::uint16_t unitOf(char32_t cp, std::size_t which) {
    if (cp < 0x10000) return static_cast<std::uint16_t>(cp);
    const char32_t v = cp - 0x10000;
    return which == 0 ? static_cast<std::uint16_t>(0xD800 + (v >> 10)) : static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF));
}

}  // namespace

std::size_t length(std::string_view utf8) {
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < utf8.size();) {
        const Decoded d = decodeAt(utf8, pos);
        units += unitsOf(d.codePoint);
        pos += d.bytes;
    }
    return units;
}

std::string cut(std::string_view utf8, std::size_t units) {
    std::size_t taken = 0;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const Decoded d = decodeAt(utf8, pos);
        if (taken + unitsOf(d.codePoint) > units) break;
        taken += unitsOf(d.codePoint);
        pos += d.bytes;
    }
    return std::string(utf8.substr(0, pos));
}

int compare(std::string_view a, std::string_view b) {
    std::size_t pa = 0;
    std::size_t pb = 0;
    while (pa < a.size() && pb < b.size()) {
        const Decoded da = decodeAt(a, pa);
        const Decoded db = decodeAt(b, pb);
        if (da.codePoint != db.codePoint) {
            // Compare unit by unit: surrogates (D800-DFFF) sort below E000-FFFF.
            for (std::size_t i = 0; i < 2; ++i) {
                const bool endA = i >= unitsOf(da.codePoint);
                const bool endB = i >= unitsOf(db.codePoint);
                if (endA || endB) break;
                const std::uint16_t ua = unitOf(da.codePoint, i);
                const std::uint16_t ub = unitOf(db.codePoint, i);
                if (ua != ub) return ua < ub ? -1 : 1;
            }
        }
        pa += da.bytes;
        pb += db.bytes;
    }
    if (pa < a.size()) return 1;
    if (pb < b.size()) return -1;
    return 0;
}

}  // namespace utf16_units
