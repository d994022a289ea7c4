/*
 * Checks caseless comparison, lower-casing and single-character upper-casing on UTF-8 text in
 * Latin, Cyrillic and Greek. Two tests walk tables of inputs and expected answers, and the third
 * repeats a few checks under the "C" locale. Non-ASCII text is written as byte escapes, so the
 * expected bytes do not depend on the source encoding.
 */
#include "platform/os/text_case.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <utility>

namespace {

TEST(TextCase, EqualsIgnoringCaseForEveryScript) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    const Case cases[] = {
        {"Exteriors", "EXTERIORS", true},
        {"", "", true},
        {"a", "", false},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", true},              // été / ÉTÉ
        {"\xD0\xB4\xD0\xBE\xD0\xBC", "\xD0\x94\xD0\x9E\xD0\x9C", true},  // дом / ДОМ
        {"\xCE\xB1", "\xCE\x91", true},                                // α / Α
        {"stra\xC3\x9F" "e", "STRASSE", false},                        // one character never becomes two
        {"\xC3\xA9", "e", false},                                      // accents count
        {"ab", "abc", false},
        {"x\xFF", "X\xFE", true},                                      // invalid bytes are U+FFFD alike
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_case::equalsIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        // The swapped call catches an answer that depends on argument order, for instance when
        // only the first string's length ends the comparison ("ab" against "abc").
        EXPECT_EQ(text_case::equalsIgnoringCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

TEST(TextCase, LowerCaseOfPlainAndOtherScripts) {
    const std::pair<std::string, std::string> cases[] = {
        {"/Renders/Shot-01.PNG", "/renders/shot-01.png"},
        {"", ""},
        {"@[`{ AZaz09~", "@[`{ azaz09~"},                                        // the neighbours of A-Z stay
        {"\xC3\x89T\xC3\x89 Hall", "\xC3\xA9t\xC3\xA9 hall"},                    // ÉTÉ Hall
        {"\xD0\x94\xD0\x9E\xD0\x9C/A", "\xD0\xB4\xD0\xBE\xD0\xBC/a"},            // ДОМ/A
        {"A\xFF" "B", "a\xEF\xBF\xBD" "b"},                                      // an invalid byte becomes U+FFFD
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(text_case::lowerCase(in), out) << in;
}

TEST(TextCase, TheProcessLocaleDoesNotChangeTheAnswer) {
    // setlocale returns a pointer into storage that a later call may overwrite, so the name is
    // copied into a string before the locale changes.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    EXPECT_TRUE(text_case::equalsIgnoringCase("\xC3\xA9", "\xC3\x89"));
    EXPECT_EQ(text_case::toUpper(U'\u00E9'), U'\u00C9');
    EXPECT_EQ(text_case::toUpper(U'1'), U'1');
    // EXPECT failures do not leave the test, so this restore still runs after one.
    std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
