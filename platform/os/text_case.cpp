/*
 * Maps letter case one code point at a time, with plain arithmetic for ASCII and the C.UTF-8
 * locale for the rest. lowerCase and equalsIgnoringCase walk UTF-8 text through the utf8_text
 * decoder and hand each character to toLower or toUpper.
 */
#include "platform/os/text_case.h"

#include "platform/os/utf8_text.h"

#include <locale.h>
#include <wctype.h>

namespace text_case {
namespace {

// The C.UTF-8 locale, made once; null when the system lacks it (ASCII rules then apply).
locale_t utf8Locale() {
    // Being a function-local static, it is created on first use, once even if threads race, and
    // then kept for the life of the process. The process's own locale is not changed.
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

char32_t toUpper(char32_t cp) {
    if (cp < 0x80) return cp >= 'a' && cp <= 'z' ? cp - 'a' + 'A' : cp;
    const locale_t locale = utf8Locale();
    if (!locale) return cp;
    return static_cast<char32_t>(::towupper_l(static_cast<wint_t>(cp), locale));
}

char32_t toLower(char32_t cp) {
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp;
    const locale_t locale = utf8Locale();
    if (!locale) return cp;
    return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), locale));
}

std::string lowerCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // There is no step in the loop header because a character may span several bytes; each branch
    // advances i itself.
    for (std::size_t i = 0; i < text.size();) {
        // A plain ASCII byte is its own character: no decoding to do (paths are mostly these).
        if (const unsigned char byte = static_cast<unsigned char>(text[i]); byte < 0x80) {
            out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
            ++i;
            continue;
        }
        char32_t cp = 0;
        i += utf8_text::decodeOrReplace(text, i, cp, utf8_text::Repair::eachByte);
        utf8_text::appendUtf8(out, toLower(cp));
    }
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    // The two positions move separately, since characters that match may differ in byte length.
    while (i < a.size() && j < b.size()) {
        char32_t x = 0, y = 0;
        i += utf8_text::decodeOrReplace(a, i, x, utf8_text::Repair::eachByte);
        j += utf8_text::decodeOrReplace(b, j, y, utf8_text::Repair::eachByte);
        if (x != y && toUpper(x) != toUpper(y)) return false;
    }
    // Both texts must be used up: "ab" against "ABC" leaves the C over and is unequal.
    return i == a.size() && j == b.size();
}

}  // namespace text_case
