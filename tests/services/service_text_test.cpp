// The small text helpers the service's users share.

#include "services/service_text.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

TEST(ServiceText, JsonMembersReadAsText) {
    const nlohmann::json object = nlohmann::json::parse(
        R"({"t":true,"f":false,"i":-42,"big":9007199254740993,"x":-2.9,"y":3.99,"huge":1e30,"s":"text",)"
        R"("n":null,"a":[1],"o":{"k":1}})");
    const std::pair<const char*, const char*> rows[] = {
        {"t", "true"}, {"f", "false"}, {"i", "-42"}, {"big", "9007199254740993"}, {"x", "-2"}, {"y", "3"},
        {"huge", "fb"}, {"s", "text"}, {"n", "fb"}, {"a", "fb"}, {"o", "fb"}, {"missing", "fb"},
    };
    for (const auto& [member, text] : rows) EXPECT_EQ(service::jsonText(object, member, "fb"), text) << member;
    EXPECT_EQ(service::jsonText(nlohmann::json::array({1}), "0", "fb"), "fb");
}

TEST(ServiceText, HexLowerAndWide) {
    EXPECT_EQ(service::toHex(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
    EXPECT_EQ(service::toLower("AbZ-\xC3\x84"), "abz-\xC3\x84") << "only A to Z change";
    EXPECT_EQ(service::toWide("a\xC3\xA9\xF0\x9F\x98\x80"), std::u16string(u"a\u00e9\U0001F600"));
    EXPECT_TRUE(service::toWide("").empty());
}

}  // namespace
