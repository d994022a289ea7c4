// Reading a Live Link line's structure without the object model: the end of a string with
// every run of backslashes, and a top-level member's text as written, checked against the
// object model's reading of the same line.
#include "live/link/line_scan.h"

#include <gtest/gtest.h>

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

}  // namespace
