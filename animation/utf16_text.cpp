/*
 * Walks UTF-8 text code point by code point and derives validity, repaired text, UTF-16 text, a
 * unit count or an ordering from it. One decoder drives every public function and moves the
 * caller's index forward by at least one byte, so their loops end on damaged input too. Invalid
 * bytes are handled inside that decoder, which is why the count matches the converted string unit
 * for unit.
 */
#include "animation/utf16_text.h"

#include <cstdint>
#include <cstring>

namespace anim {
namespace {

// A well-formed EF BF BD decodes to this value too, so the value alone does not prove damage.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i], advancing i; an invalid sequence yields U+FFFD and
// advances past its longest valid prefix (at least one byte).
char32_t decodeOne(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    int length;
    char32_t cp;
    // These bounds apply to the second byte only. E0 with a second byte below A0 and F0 with one
    // below 90 would be overlong forms, and F4 above 8F would pass U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        ++i;
        return kReplacement;
    }
    std::size_t k = i + 1;
    for (int n = 1; n < length; ++n, ++k) {
        if (k >= text.size()) {
            i = k;
            return kReplacement;
        }
        const unsigned char c = byte(k);
        const unsigned char lo = n == 1 ? low : 0x80;
        const unsigned char hi = n == 1 ? high : 0xBF;
        if (c < lo || c > hi) {
            // The offending byte is not consumed but decoded afresh: E2 82 41 gives one U+FFFD and
            // then the letter A.
            i = k;
            return kReplacement;
        }
        // Six payload bits arrive per byte: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (c & 0x3F);
    }
    i = k;
    return cp;
}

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

}  // namespace

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        // Skip plain ASCII eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= n) break;
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t at = i;
        // A broken sequence led by EF advances at most two bytes, so three bytes from EF can only
        // be the encoded U+FFFD.
        if (decodeOne(text, i) == kReplacement) {
            // U+FFFD itself is valid: EF BF BD.
            if (i - at != 3 || static_cast<unsigned char>(text[at]) != 0xEF) return false;
        }
    }
    return true;
}

std::string repairUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Copy runs of plain ASCII quickly.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            out += text[i++];
            continue;
        }
        appendUtf8(out, decodeOne(text, i));
    }
    return out;
}

std::u16string toUtf16(std::string_view utf8) {
    std::u16string out;
    // The byte count is enough room: four bytes become two units, and shorter sequences become
    // one.
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const char32_t cp = decodeOne(utf8, i);
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600 after the subtraction, which splits into D83D and DE00.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::size_t utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < utf8.size()) units += decodeOne(utf8, i) >= 0x10000 ? 2 : 1;
    return units;
}

int compareUtf16(std::string_view a, std::string_view b) {
    // Comparing the bytes would order some text differently: U+1F600 starts with unit D83D and
    // sorts before U+FF5E, although its first byte F0 is above EF.
    const std::u16string ua = toUtf16(a), ub = toUtf16(b);
    return ua.compare(ub) < 0 ? -1 : (ua == ub ? 0 : 1);
}

}  // namespace anim
