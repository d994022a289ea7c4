/*
 * Splits command line text into arguments and repairs text that is not valid UTF-8.
 * splitCommandLine takes the program name by a simpler rule, in which backslashes have no special
 * meaning, and gives the remainder to splitArguments, which handles quoted groups and backslash
 * escapes. sanitizeUtf8 is independent of both.
 */
#include "app/command_line_split.h"

#include <algorithm>
#include <iterator>

namespace command_line {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Blank or empty text gives no arguments, but a bare pair of quotes gives one empty argument. A
// group that is never closed runs to the end of the text.
std::vector<std::string> splitArguments(std::string_view text) {
    std::vector<std::string> args;
    size_t i = 0;
    const size_t n = text.size();
    while (true) {
        while (i < n && isBlank(text[i])) ++i;
        if (i >= n) break;

        std::string arg;
        bool inGroup = false;
        // A group may begin inside a word, and its quotes are dropped: a"b c"d becomes the single
        // argument ab cd.
        while (i < n && (inGroup || !isBlank(text[i]))) {
            char c = text[i];
            if (c == '\\') {
                size_t run = 0;
                while (i < n && text[i] == '\\') {
                    ++run;
                    ++i;
                }
                if (i < n && text[i] == '"') {
                    // Backslashes are halved only before a quote. Two and a quote give one
                    // backslash, and the quote then opens or closes a group; three and a quote
                    // give one backslash and a literal quote. Elsewhere they stay as they are, as
                    // in C:\dir.
                    arg.append(run / 2, '\\');
                    if (run % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                    // An even run leaves the quote to the group rule below.
                } else {
                    arg.append(run, '\\');
                }
                continue;
            }
            if (c == '"') {
                ++i;
                if (inGroup && i < n && text[i] == '"') {
                    // A doubled quote inside a group is a literal quote and closes the group.
                    arg += '"';
                    ++i;
                    inGroup = false;
                } else {
                    inGroup = !inGroup;
                }
                continue;
            }
            arg += c;
            ++i;
        }
        args.push_back(std::move(arg));
    }
    return args;
}

// The result has at least one element, since empty text still gives an empty program name.
std::vector<std::string> splitCommandLine(std::string_view text) {
    std::vector<std::string> args;
    size_t i = 0;
    std::string program;
    if (!text.empty() && text[0] == '"') {
        size_t close = text.find('"', 1);
        if (close == std::string_view::npos) {
            program.assign(text.substr(1));
            i = text.size();
        } else {
            program.assign(text.substr(1, close - 1));
            // No blank is required after the closing quote: "a b"c gives the program a b and the
            // argument c.
            i = close + 1;
        }
    } else {
        while (i < text.size() && !isBlank(text[i])) program += text[i++];
    }
    args.push_back(std::move(program));
    std::vector<std::string> rest = splitArguments(text.substr(i));
    args.insert(args.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    return args;
}

std::string sanitizeUtf8(std::string_view text) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        size_t len = 0;
        unsigned lowest = 0;
        unsigned cp = 0;
        // `lowest` is the smallest code point that needs this length. It exposes overlong forms:
        // E0 80 80 decodes to 0, below 0x800, and is refused.
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; lowest = 0x80; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; lowest = 0x800; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; lowest = 0x10000; }
        size_t k = 1;
        if (len != 0) {
            for (; k < len && i + k < n; ++k) {
                unsigned char t = static_cast<unsigned char>(text[i + k]);
                if ((t & 0xC0) != 0x80) break;
                cp = (cp << 6) | (t & 0x3F);
            }
        }
        bool valid = len != 0 && k == len && cp >= lowest && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (valid) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            // One replacement per maximal ill-formed prefix.
            out += kReplacement;
            // Only the bytes that were read are skipped. In E2 82 41 the scan stops at 41, so two
            // bytes become one replacement and the letter A is kept.
            i += (len == 0) ? 1 : std::max<size_t>(1, k);
        }
    }
    return out;
}

}  // namespace command_line
