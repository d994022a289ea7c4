// Reading a Live Link line's structure without the object model: the end of a string with
// every run of backslashes, and a top-level member's text as written, checked against the
// object model's reading of the same line.
#include "live/link/line_scan.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace {

TEST(LineScan, AStringEndsAtTheFirstQuoteNotEscaped) {
    struct Case {
        std::string line;
        std::size_t end;
    };
    const Case cases[] = {
        {R"("abc",)", 4},
        {R"("a\"b",)", 5},
        {R"("a\\",)", 4},
        {R"("a\\\"b",)", 7},
        {R"("\\\\")", 5},
        {R"("")", 1},
        {R"("no end)", 7},
        {R"("ends in a backslash\)", 21},
    };
    for (const Case& c : cases) EXPECT_EQ(jsonStringEnd(c.line, 0), c.end) << c.line;
}

TEST(LineScan, ATopLevelMemberIsTheObjectModelsValueAsWritten) {
    struct Case {
        const char* line;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {R"({"op":"animation","frameState":{"frame":1,"id":2}})", R"({"frame":1,"id":2})"},
        {R"({ "frameState" : {"a":"}\",{"} , "seq":3 })", R"({"a":"}\",{"})"},
        {R"({"x":{"frameState":1},"frameState":[1,{"b":[]}]})", R"([1,{"b":[]}])"},
        {R"({"note":"\"frameState\":9","frameState":"s"})", R"("s")"},
        {R"({"frameState":12.5e1})", "12.5e1"},
        {R"({"seq":1})", std::nullopt},
        // Written twice, or a name with an escape the object model might read as the same name.
        {R"({"frameState":1,"frameState":2})", std::nullopt},
        {R"({"frame\u0053tate":1,"frameState":2})", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<std::string_view> found = topLevelMemberText(c.line, "frameState");
        ASSERT_EQ(found.has_value(), c.text.has_value()) << c.line;
        if (!found) continue;
        EXPECT_EQ(*found, *c.text) << c.line;
        EXPECT_EQ(nlohmann::json::parse(*found), nlohmann::json::parse(c.line).at("frameState")) << c.line;
    }
}

// Only long string values below the top level without escapes or control characters are left
// out; the object model then reads the same line but for those values.
TEST(LineScan, LongPlainStringsBelowTheTopLevelAreLeftOut) {
    const std::string longText(5000, 'A');
    struct Case {
        std::string line;
        bool shortened;
    };
    const Case cases[] = {
        {R"({"op":"animation","frameState":{"frame":1,"positions":")" + longText + R"("}})", true},
        {R"({"a":[1,{"b":[")" + longText + R"(", "s"]}], "c":")" + longText + R"("})", true},
        {R"({"session":")" + longText + R"(","frameState":{}})", false},
        {R"({"f":{"p":")" + longText + R"(\"x"}})", false},
        {R"({"f":{"p":")" + longText + "	" + R"("}})", false},
        {R"({"f":{")" + longText + R"(":1}})", false},
        {R"({"f":{"p":")" + std::string(4096, 'A') + R"("}})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 20) + " ... " + c.line.substr(c.line.size() - 8));
        const std::optional<std::string> shortened = withoutLongStrings(c.line, 4096);
        ASSERT_EQ(shortened.has_value(), c.shortened);
        if (!shortened) continue;
        // The object model's reading with every long plain value emptied.
        nlohmann::json whole = nlohmann::json::parse(c.line);
        const nlohmann::json flat = whole.flatten();
        for (auto it = flat.begin(); it != flat.end(); ++it)
            if (it->is_string() && it->get<std::string>() == longText && std::count(it.key().begin(), it.key().end(), '/') > 1)
                whole[nlohmann::json::json_pointer(it.key())] = "";
        EXPECT_EQ(nlohmann::json::parse(*shortened), whole);
    }
}

// A long string is read a word at a time: a backslash or a control character anywhere in it,
// at every place within a word and in the tail, keeps it; the bytes around those (a space,
// brackets, DEL, UTF-8) do not.
TEST(LineScan, ABackslashOrControlByteAnywhereKeepsALongString) {
    struct Case {
        std::string bytes;
        bool kept;
    };
    const Case cases[] = {
        {"\\n", true}, {"\t", true}, {std::string(1, '\0'), true}, {"\x01", true}, {"\x1f", true},
        {" ", false},  {"[", false},  {"]", false},                  {"\x7f", false}, {"\xc3\xa9", false},
    };
    const std::size_t places[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 4093, 4094, 4095, 4096, 4099};
    for (const Case& c : cases) {
        for (const std::size_t at : places) {
            std::string text(4101, 'A');
            text.replace(at, c.bytes.size(), c.bytes);
            const std::string line = R"({"f":{"p":")" + text + R"("}})";
            EXPECT_EQ(withoutLongStrings(line, 4096).has_value(), !c.kept) << "byte " << int(static_cast<unsigned char>(c.bytes[0])) << " at " << at;
        }
    }
}

}  // namespace
