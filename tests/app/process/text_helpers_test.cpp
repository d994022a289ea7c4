/*
 * Checks conversions between UTF-8, UTF-16 and code pages, and the Windows-style path, error text
 * and trimming helpers. Tables pin the edge cases, and two small formatters turn bytes and UTF-16
 * units into hex, so that a failure shows exact values instead of unreadable text. The final test
 * compares the UTF-16 conversion with Python's decoder on generated texts. It needs python3 on the
 * path.
 */
#include "app/process/text_helpers.h"
#include "platform/os/utf8_text.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <sstream>

using namespace text_helpers;

namespace {

// Upper-case pairs separated by spaces, the same form that the Python script prints, so both sides
// compare as plain strings.
std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // unsigned char is required: a negative char shifted right would index before the digits.
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// One group of four hex digits per UTF-16 unit, so a surrogate pair shows as two groups.
std::string units(const std::u16string& s) {
    std::string out;
    char buffer[8];
    for (char16_t u : s) {
        if (!out.empty()) out += ' ';
        std::snprintf(buffer, sizeof buffer, "%04X", static_cast<unsigned>(u));
        out += buffer;
    }
    return out;
}

}  // namespace

TEST(TextHelpers, Utf16ToUtf8ReplacesLoneSurrogates) {
    struct Case { std::u16string in; const char* bytes; };
    // In the last case the first high surrogate is followed by another high one and is replaced
    // alone; the second pairs with DE00 and becomes U+1F600.
    const Case cases[] = {
        {u"", ""},
        {u"A\u00E9", "41 C3 A9"},
        {std::u16string(1, char16_t(0xD83D)), "EF BF BD"},                       // lone high surrogate
        {std::u16string{char16_t(0xDE00), u'x'}, "EF BF BD 78"},                  // lone low surrogate
        {std::u16string{char16_t(0xD83D), char16_t(0xDE00)}, "F0 9F 98 80"},      // a pair
        {std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}, "EF BF BD F0 9F 98 80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(units(c.in));
        EXPECT_EQ(hex(toUtf8(c.in)), c.bytes);
    }
}

TEST(TextHelpers, BytesToWideTriesUtf8ThenTheCodePageThenDecodesLeniently) {
    struct Case { std::string bytes; unsigned codePage; const char* expected; };
    // The same byte E9 is a letter in 1252 but an incomplete character in 932, where the lenient
    // decoding gives one FFFD per bad byte.
    const Case cases[] = {
        {"", 1252, ""},
        {"caf\xC3\xA9", 1252, "0063 0061 0066 00E9"},         // valid UTF-8 wins
        {"\xE9", 1252, "00E9"},                               // Windows-1252
        {"\x82", 437, "00E9"},                                // the OEM code page
        {"\xE9", 932, "FFFD"},                                // a lead byte alone: no code page decodes it
        {"ok\xC3\xA9\x80", 932, "006F 006B 00E9 FFFD"},       // stray continuation byte
        {"\xE2\x82", 20127, "FFFD FFFD"},                     // truncated sequence: one per byte
        {"\xF0\x9F\x98\x80\xFF", 65001, "D83D DE00 FFFD"},    // astral character kept, 0xFF replaced
        {"\xC0\xAF", 65001, "FFFD FFFD"},                     // overlong form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.bytes) + " cp" + std::to_string(c.codePage));
        EXPECT_EQ(units(bytesToWide(c.bytes, c.codePage)), c.expected);
    }
    // The literal is split because the hex escape would otherwise take the b as a further digit.
    EXPECT_EQ(units(utf8ToWide("a\x80" "b")), "0061 FFFD 0062");
    // Counts UTF-16 units: 1 for a, 1 for the accented e, 2 for the astral character and 1 for the
    // stray byte make 5.
    EXPECT_EQ(utf8_text::utf16Length("a\xC3\xA9\xF0\x9F\x98\x80\x80", utf8_text::Repair::eachByte), 5u);
}

TEST(TextHelpers, AsciiLossyAndPrefixTests) {
    // One question mark per UTF-16 unit: the accented letter gives one and the astral character
    // two.
    EXPECT_EQ(toAsciiLossy(u"a\u00E9\U0001F600z"), "a???z");
    EXPECT_TRUE(startsWith(u"\\\\?\\C:\\x", u"\\\\?\\"));
    EXPECT_TRUE(startsWith(u"abc", u""));
    EXPECT_FALSE(startsWith(u"ab", u"abc"));
    EXPECT_FALSE(startsWith(u"UNC", u"unc"));
}

TEST(TextHelpers, LongPathPrefixes) {
    struct Strip { std::u16string in, out; };
    // The UNC form gets its two leading backslashes back. Lower-case "unc" counts as an ordinary
    // name, so just the four prefix characters go.
    const Strip strips[] = {
        {u"\\\\?\\C:\\x", u"C:\\x"},
        {u"\\\\?\\UNC\\server\\share\\a", u"\\\\server\\share\\a"},
        {u"\\\\?\\unc\\s\\x", u"unc\\s\\x"},  // only the exact UNC prefix is recognised
        {u"C:\\x", u"C:\\x"},
        {u"\\\\server\\share", u"\\\\server\\share"},
    };
    for (const Strip& s : strips) EXPECT_EQ(stripLongPathPrefix(s.in), s.out) << toUtf8(s.in);

    // The prefix starts at 200 units: 3 + 196 = 199 stays as it is, and one more character brings
    // it in. The UNC path is 9 + 191 = 200 units long.
    std::u16string drive199 = u"C:\\" + std::u16string(196, u'a');
    std::u16string drive200 = drive199 + u"b";
    std::u16string unc200 = u"\\\\server\\" + std::u16string(191, u'a');
    ASSERT_EQ(drive199.size(), 199u);
    ASSERT_EQ(unc200.size(), 200u);
    EXPECT_EQ(addLongPathPrefix(drive199), drive199);
    EXPECT_EQ(addLongPathPrefix(drive200), u"\\\\?\\" + drive200);
    // The two leading backslashes are replaced by the UNC prefix, not kept behind it.
    EXPECT_EQ(addLongPathPrefix(unc200), u"\\\\?\\UNC\\" + unc200.substr(2));
    // A path that has the prefix is returned unchanged, so adding it twice does no harm.
    EXPECT_EQ(addLongPathPrefix(u"\\\\?\\" + drive200), u"\\\\?\\" + drive200);
}

TEST(TextHelpers, NetworkPathsAreUncFormsOnly) {
    struct Case { std::u16string path; bool network; };
    const Case cases[] = {
        {u"\\\\server\\share\\a", true},
        {u"//server/share", true},
        {u"\\\\?\\UNC\\server\\share", true},
        {u"\\\\?\\C:\\x", false},  // a long local path
        {u"C:\\x", false},
        {u"C:", false},
        {u"Z:\\mapped", false},    // no mapped drives here
        {u"/home/user", false},
        {u"\\", false},
        {u"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isNetworkPath(c.path), c.network) << toUtf8(c.path);
}

TEST(TextHelpers, WindowsErrorTexts) {
    struct Case { std::uint32_t code; const char* text; };
    // The code is printed as an unsigned number, so 0xDEADBEEF does not turn negative.
    const Case cases[] = {
        {5, "Access is denied (error 5)"},
        {2, "The system cannot find the file specified (error 2)"},
        {112, "There is not enough space on the disk (error 112)"},
        {0xDEADBEEF, "System error (error 3735928559)"},
        {static_cast<std::uint32_t>(EMFILE), "Too many open files (error 24)"},  // errno fallback
    };
    for (const Case& c : cases) EXPECT_EQ(toUtf8(windowsErrorText(c.code)), c.text);
    // Maps errno values to Windows codes; the numbers can differ, as with ENOSPC, which becomes
    // 112.
    EXPECT_EQ(windowsErrorFromErrno(ENOENT), 2u);
    EXPECT_EQ(windowsErrorFromErrno(EACCES), 5u);
    EXPECT_EQ(windowsErrorFromErrno(ENOSPC), 112u);
}

TEST(TextHelpers, TrimWhitespace) {
    struct Case { std::u16string in, out; };
    // The no-break space is not trimmed.
    const Case cases[] = {
        {u"", u""}, {u" \t\r\n", u""}, {u"  a b \n", u"a b"}, {u"x", u"x"}, {u"\u00A0x\u00A0", u"\u00A0x\u00A0"},
    };
    for (const Case& c : cases) EXPECT_EQ(trimWhitespace(c.in), c.out) << toUtf8(c.in);
}

// Python's UTF-16 decoder with replacement is the peer: random texts mixing ASCII, BMP
// characters, valid pairs and lone surrogates convert to the same UTF-8 bytes.
TEST(TextHelpers, Utf16ToUtf8AgreesWithPython) {
    // The fixed seed repeats the same texts on every run with the same library, so a failure can
    // be reproduced.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> kind(0, 5), length(0, 12);
    std::vector<std::u16string> texts;
    std::ostringstream input;
    for (int t = 0; t < 300; ++t) {
        std::u16string text;
        for (int n = length(random); n > 0; --n) {
            switch (kind(random)) {
                case 0: text += static_cast<char16_t>(0x20 + random() % 0x5F); break;
                // Ends at 0x80 + 0xD6FF = 0xD77F, below the surrogates; the next case starts above
                // them at 0xE000.
                case 1: text += static_cast<char16_t>(0x80 + random() % 0xD700); break;
                case 2: text += static_cast<char16_t>(0xE000 + random() % 0x2000); break;
                // A high surrogate from here may meet a low one from the next case and form a pair
                // by chance, which both decoders must join.
                case 3: text += static_cast<char16_t>(0xD800 + random() % 0x400); break;  // high, maybe lone
                case 4: text += static_cast<char16_t>(0xDC00 + random() % 0x400); break;  // low, maybe lone
                default:
                    text += static_cast<char16_t>(0xD800 + random() % 0x400);
                    text += static_cast<char16_t>(0xDC00 + random() % 0x400);
            }
        }
        std::string le;
        for (char16_t u : text) {
            // Low byte first, as the script's utf-16-le decoder expects.
            le += static_cast<char>(u & 0xFF);
            le += static_cast<char>(u >> 8);
        }
        // One line per text keeps input and output in step; an empty text becomes an empty line,
        // which the script answers with an empty line.
        input << hex(le) << "\n";
        texts.push_back(text);
    }
    const std::string script =
        "import sys\n"
        "for line in sys.stdin:\n"
        "    b = bytes.fromhex(line.strip())\n"
        "    print(b.decode('utf-16-le', 'replace').encode('utf-8').hex(' ').upper())\n";
    test_support::ProcessOptions options;
    options.input = input.str();
    auto peer = test_support::runProcess("/usr/bin/env", {"python3", "-c", script}, options);
    ASSERT_EQ(peer.exitCode, 0) << peer.err;
    std::istringstream lines(peer.out);
    std::string expected;
    for (const std::u16string& text : texts) {
        // Stops at a missing line, since nothing would be left to compare the remaining texts
        // with.
        ASSERT_TRUE(std::getline(lines, expected));
        EXPECT_EQ(hex(toUtf8(text)), expected) << units(text);
    }
}
