/*
 * Decodes, checks, repairs, converts and orders text in UTF-8 and UTF-16. UTF-8 decoding rests on
 * one strict scanner, which reports a code point, a byte count and whether the sequence was valid.
 * The public decoders turn a failure either into 0 or into U+FFFD with a step of at least one
 * byte, so the loops built on the replacing decoder advance on any input. Those loops pass each
 * code point to the append functions or count its UTF-16 units. No state is kept between calls.
 * The scanner reads its lead byte without a bounds check, so every loop tests its position first.
 */
#include "platform/os/utf8_text.h"

#include <cstdint>
#include <cstring>

namespace utf8_text {
namespace {

struct Scan {
    char32_t cp = kReplacement;
    std::size_t bytes = 1;  // the whole sequence when valid, else its maximal valid prefix
    bool valid = false;
};

// Reads the sequence at `pos` against the table of well-formed UTF-8 (which leaves out
// overlong forms, surrogates and values past U+10FFFF by the ranges of the second byte).
Scan scan(std::string_view text, std::size_t pos) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t length;
    char32_t cp;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        // E0 80 80 would spell U+0000 in three bytes; a second byte of at least A0 keeps the value
        // at U+0800 or above.
        if (lead == 0xE0) low = 0xA0;
        // ED A0 80 would be U+D800, the first surrogate.
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        // Below 90 the value would fit in three bytes; in the next line, F4 90 would already start
        // at U+110000.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // Continuation bytes, C0, C1 and F5 to FF cannot start a sequence, so the defaults report
        // one invalid byte.
        return {};
    }
    for (std::size_t n = 1; n < length; ++n) {
        const std::size_t k = pos + n;
        // The n bytes accepted so far are the valid prefix; the byte that failed is left to be
        // scanned as a possible lead.
        if (k >= text.size()) return {kReplacement, n, false};
        const unsigned char c = byte(k);
        if (c < (n == 1 ? low : 0x80) || c > (n == 1 ? high : 0xBF)) return {kReplacement, n, false};
        cp = (cp << 6) | (c & 0x3F);
    }
    return {cp, length, true};
}

std::size_t unitsOf(char32_t cp) { return cp >= 0x10000 ? 2 : 1; }

// The UTF-16 unit at index `which` (0 or 1) of a code point.
std::uint16_t unitOf(char32_t cp, std::size_t which) {
    if (cp < 0x10000) return static_cast<std::uint16_t>(cp);
    const char32_t v = cp - 0x10000;
    return which == 0 ? static_cast<std::uint16_t>(0xD800 + (v >> 10)) : static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF));
}

}  // namespace

std::size_t decode(std::string_view text, std::size_t pos, char32_t& cp) {
    const Scan s = scan(text, pos);
    if (!s.valid) return 0;
    cp = s.cp;
    return s.bytes;
}

std::size_t decodeOrReplace(std::string_view text, std::size_t pos, char32_t& cp, Repair repair) {
    const Scan s = scan(text, pos);
    cp = s.cp;
    // F0 9F 98 41 fails at its fourth byte with a prefix of 3: eachSequence steps over all three
    // at once, while eachByte steps by one and yields three replacements before the 41.
    return s.valid || repair == Repair::eachSequence ? s.bytes : 1;
}

// The value's range alone picks the length, with no check for surrogates. U+20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void appendUtf16(std::u16string& out, char32_t cp) {
    if (unitsOf(cp) == 1) {
        out += static_cast<char16_t>(cp);
    } else {
        out += static_cast<char16_t>(unitOf(cp, 0));
        out += static_cast<char16_t>(unitOf(cp, 1));
    }
}

bool isValid(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        // Skip plain ASCII eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            // memcpy allows a read at any alignment; the mask tests the top bit of all eight
            // bytes, so byte order does not matter.
            std::memcpy(&word, text.data() + i, 8);
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        // The block loop can end exactly at n, where scanning would read past the text.
        if (i >= n) break;
        const Scan s = scan(text, i);
        if (!s.valid) return false;
        i += s.bytes;
    }
    return true;
}

std::string repair(std::string_view text, Repair repair) {
    std::string out;
    // Only a starting size: one invalid byte grows to the three bytes of U+FFFD.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            out += text[i++];
            continue;
        }
        char32_t cp;
        i += decodeOrReplace(text, i, cp, repair);
        appendUtf8(out, cp);
    }
    return out;
}

std::u16string toUtf16(std::string_view utf8, Repair repair) {
    std::u16string out;
    // Enough for any input, since no step yields more units than the bytes it consumes.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp;
        i += decodeOrReplace(utf8, i, cp, repair);
        appendUtf16(out, cp);
    }
    return out;
}

std::string fromUtf16(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char16_t u = utf16[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
            // Skips the low surrogate already used by the pair.
            ++i;
        } else {
            appendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? kReplacement : u);
        }
    }
    return out;
}

std::size_t utf16Length(std::string_view utf8, Repair repair) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp;
        i += decodeOrReplace(utf8, i, cp, repair);
        units += unitsOf(cp);
    }
    return units;
}

std::string cutUtf16(std::string_view utf8, std::size_t units) {
    std::size_t taken = 0;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        char32_t cp;
        const std::size_t bytes = decodeOrReplace(utf8, pos, cp, Repair::eachByte);
        // With "a" followed by U+1F600 and a limit of 2, the second character would make 3, so
        // only "a" is kept.
        if (taken + unitsOf(cp) > units) break;
        taken += unitsOf(cp);
        pos += bytes;
    }
    // The prefix is copied from the source, so invalid bytes within it stay as they were.
    return std::string(utf8.substr(0, pos));
}

// Unit order differs from code point order: U+FF5E sorts after U+1F600, because FF5E is above
// D83D.
int compareUtf16(std::string_view a, std::string_view b, Repair repair) {
    std::size_t pa = 0;
    std::size_t pb = 0;
    while (pa < a.size() && pb < b.size()) {
        char32_t ca, cb;
        pa += decodeOrReplace(a, pa, ca, repair);
        pb += decodeOrReplace(b, pb, cb, repair);
        if (ca == cb) continue;
        // Unit by unit: surrogates (D800-DFFF) sort below E000-FFFF. Two different
        // characters always differ in one of the units both have.
        for (std::size_t i = 0; i < 2; ++i) {
            if (i >= unitsOf(ca) || i >= unitsOf(cb)) break;
            const std::uint16_t ua = unitOf(ca, i);
            const std::uint16_t ub = unitOf(cb, i);
            if (ua != ub) return ua < ub ? -1 : 1;
        }
    }
    if (pa < a.size()) return 1;
    if (pb < b.size()) return -1;
    return 0;
}

}  // namespace utf8_text
