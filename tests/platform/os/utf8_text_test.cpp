#include "platform/os/utf8_text.h"

#include <gtest/gtest.h>

using namespace utf8_text;

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8Text, ValidityAndBothRepairRules) {
    struct Case {
        std::string in;
        bool valid;
        std::string eachByte, eachSequence;
        std::size_t bytesUnits, sequenceUnits;
    };
    const Case cases[] = {
        {"a\xC3\xA9\xF0\x9F\x98\x80", true, "a\xC3\xA9\xF0\x9F\x98\x80", "a\xC3\xA9\xF0\x9F\x98\x80", 4, 4},
        {R, true, R, R, 1, 1},
        {"\xE2\x82", false, R + R, R, 2, 1},                            // truncated
        {"\xF0\x9F\x98x", false, R + R + R + "x", R + "x", 4, 2},      // cut short before an ASCII byte
        {"\xC0\x80", false, R + R, R + R, 2, 2},                        // overlong NUL
        {"\xE0\x80\x80", false, R + R + R, R + R + R, 3, 3},            // overlong, second byte out of range
        {"\xED\xA0\x80", false, R + R + R, R + R + R, 3, 3},            // surrogate D800
        {"\xF4\x90\x80\x80", false, R + R + R + R, R + R + R + R, 4, 4},  // past U+10FFFF
        {"\xED\x9F\xBF", true, "\xED\x9F\xBF", "\xED\x9F\xBF", 1, 1},   // U+D7FF, last before surrogates
        {"abcdefgh\xFF", false, "abcdefgh" + R, "abcdefgh" + R, 9, 9},  // past the ASCII fast path
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(isValid(c.in), c.valid);
        EXPECT_EQ(repair(c.in, Repair::eachByte), c.eachByte);
        EXPECT_EQ(repair(c.in, Repair::eachSequence), c.eachSequence);
        EXPECT_EQ(utf16Length(c.in, Repair::eachByte), c.bytesUnits);
        EXPECT_EQ(utf16Length(c.in, Repair::eachSequence), c.sequenceUnits);
        EXPECT_EQ(fromUtf16(toUtf16(c.in, Repair::eachSequence)), c.eachSequence);
    }
}

TEST(Utf8Text, DecodeOneSequence) {
    char32_t cp = 0;
    EXPECT_EQ(decode("x\xF0\x9F\x98\x80", 1, cp), 4u);
    EXPECT_EQ(cp, U'\U0001F600');
    EXPECT_EQ(decode("\xE2\x82", 0, cp), 0u);
    EXPECT_EQ(cp, U'\U0001F600');
    EXPECT_EQ(decodeOrReplace("\xE2\x82", 0, cp, Repair::eachByte), 1u);
    EXPECT_EQ(decodeOrReplace("\xE2\x82", 0, cp, Repair::eachSequence), 2u);
    EXPECT_EQ(cp, kReplacement);
}

TEST(Utf8Text, CutNeverSplitsAPair) {
    const std::string s = "a\xF0\x9F\x98\x80" "b";
    EXPECT_EQ(cutUtf16(s, 0), "");
    EXPECT_EQ(cutUtf16(s, 2), "a");
    EXPECT_EQ(cutUtf16(s, 3), "a\xF0\x9F\x98\x80");
    EXPECT_EQ(cutUtf16(s, 9), s);
    EXPECT_EQ(cutUtf16("\xFF\xFFz", 2), "\xFF\xFF");
}

TEST(Utf8Text, CompareUsesCodeUnitOrder) {
    // U+FF61 sorts after U+1F600 by code point but before it by UTF-16 unit (D83D).
    EXPECT_GT(compareUtf16("\xEF\xBD\xA1", "\xF0\x9F\x98\x80", Repair::eachByte), 0);
    EXPECT_LT(compareUtf16("ab", "abc", Repair::eachByte), 0);
    EXPECT_EQ(compareUtf16("a\xFF", "a" + R, Repair::eachByte), 0);
    // The repair rule decides how many U+FFFD a broken sequence stands for.
    EXPECT_EQ(compareUtf16("\xE2\x82", R + R, Repair::eachByte), 0);
    EXPECT_LT(compareUtf16("\xE2\x82", R + R, Repair::eachSequence), 0);
}

}  // namespace
