/*
 * Parses texts such as "Key=sun,l0|Fill=l1" into light groups with parseLightSelectGroups and
 * writes them back with formatLightSelectGroups. The tests fix the exact error messages, the
 * special words "auto" and "each", and the rule that formatting a parsed list and parsing it again
 * gives an equal list. That rule has one exception, a lone group named "each", which is covered
 * separately.
 */
#include "app/records/light_select.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Only std::invalid_argument is turned into text; another exception type would escape and fail the
// test.
std::string errorOf(std::string_view text) {
    try {
        parseLightSelectGroups(text);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no error";
}

LightSelectGroup named(std::string name) {
    LightSelectGroup group;
    group.name = std::move(name);
    return group;
}

// Builds "G0=|G1=|..." with distinct names and no members, so the number of groups is the only
// thing that can be at fault.
std::string groupsOf(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? "|G" : "G") + std::to_string(i) + "=";
    return text;
}

TEST(LightSelect, ErrorsCarryTheirExactMessages) {
    struct Case { std::string text; std::string message; };
    // Members are compared by meaning, not spelling: "env" and "Sky" clash, and so do "l03" and
    // "L3". The message shows the later one in lower case. A repeat inside a single group gets the
    // same "two groups" message. Group names also clash without regard to case, but the message
    // keeps the spelling of the second.
    const Case cases[] = {
        {"", "Light select needs at least one group"},
        {" | |  ", "Light select needs at least one group"},
        {"auto|x=sun", "Light select group without '=': auto"},
        {" auto", "Light select group without '=': auto"},
        {"Key=sun|key=env", "Duplicate light select group: key"},
        {"A=sun|B=sun", "Light select member in two groups: sun"},
        {"A=env|B=Sky", "Light select member in two groups: sky"},
        {"A=emissive,SelfIllum", "Light select member in two groups: selfillum"},
        {"A=lights|B=lights", "Light select member in two groups: lights"},
        {"A=user|B=USER", "Light select member in two groups: user"},
        {"A=l3|B=l3", "Light select member in two groups: l3"},
        {"A=l3,l3", "Light select member in two groups: l3"},
        {"A=l03|B=L3", "Light select member in two groups: l3"},
        {"A=l1234567", "Unknown light select member: l1234567"},
        {"A=x1", "Unknown light select member: x1"},
        {"A=l", "Unknown light select member: l"},
        {"A=l1x", "Unknown light select member: l1x"},
        {"A=Bogus", "Unknown light select member: bogus"},
        {"My group=sun", "Invalid light select group name: My group"},
        {"=sun", "Invalid light select group name: "},
        {std::string(33, 'n') + "=sun", "Invalid light select group name: " + std::string(33, 'n')},
        {groupsOf(65), "Light select has more than 64 groups"},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.text), c.message) << c.text;
}

TEST(LightSelect, ParsesMembersAndSpecialTexts) {
    // Blanks around groups and members are dropped, and a group may stay empty.
    const auto groups = parseLightSelectGroups(" Key= sun, l0 |Fill=l1,L2|Rest=env,emissive,lights,user,u7| Empty= ");
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].name, "Key");
    EXPECT_EQ(errorOf("Key =sun"), "Invalid light select group name: Key ");  // not trimmed before "="
    EXPECT_TRUE(groups[0].sun);
    EXPECT_EQ(groups[0].lightNumbers, (std::vector<std::int32_t>{0}));
    EXPECT_EQ(groups[1].lightNumbers, (std::vector<std::int32_t>{1, 2}));
    EXPECT_TRUE(groups[2].environment && groups[2].emissive && groups[2].lights && groups[2].viewerLights);
    EXPECT_EQ(groups[2].viewerLightNumbers, (std::vector<std::int32_t>{7}));
    EXPECT_EQ(groups[3].name, "Empty");
    EXPECT_EQ(groups[3], named("Empty"));

    EXPECT_TRUE(parseLightSelectGroups("A=sky")[0].environment);
    EXPECT_TRUE(parseLightSelectGroups("A=SelfIllum")[0].emissive);
    // Numbers after "l" and "u" are counted apart, so l3 and u3 do not clash.
    EXPECT_EQ(parseLightSelectGroups("A=l3|B=u3").size(), 2u);
    EXPECT_EQ(parseLightSelectGroups(groupsOf(64)).size(), 64u);

    for (const char* text : {"auto", "AUTO", "Auto"}) {
        const auto automatic = parseLightSelectGroups(text);
        // "auto" expands to five ordinary groups, so it is written back in full and the word
        // itself is lost.
        EXPECT_EQ(formatLightSelectGroups(automatic),
                  "Sun=sun|Environment=env|Emissive=emissive|Lights=lights|ViewerLights=user");
    }
    for (const char* text : {"each", "EACH"}) {
        const auto each = parseLightSelectGroups(text);
        ASSERT_EQ(each.size(), 1u);
        // The special group holds no members, and its name is lower case however the text was
        // typed.
        EXPECT_EQ(each[0], named("each"));
    }
}

TEST(LightSelect, FormatThenParseGivesTheSameList) {
    const char* texts[] = {
        "Key=sun,l0|Fill=l1,l2|Rest=env,emissive,lights,user",
        "A=u5,l999999,user,sun|b-_9=",
        "each=sun|Other=env",  // "each" among others is an ordinary group
        "X=l12,L3,U0,u44",
    };
    for (const char* text : texts) {
        const auto parsed = parseLightSelectGroups(text);
        const std::string formatted = formatLightSelectGroups(parsed);
        // Compares the parsed lists, not the texts, because formatting may change order and letter
        // case.
        EXPECT_EQ(parseLightSelectGroups(formatted), parsed) << text << " -> " << formatted;
        EXPECT_EQ(formatLightSelectGroups(parseLightSelectGroups(formatted)), formatted);
    }
    // Members come out in a fixed order, whatever the input order: named kinds first, then L
    // numbers, then U numbers, with capital letters.
    EXPECT_EQ(formatLightSelectGroups(parseLightSelectGroups("A=l12,u3,sun")), "A=sun,L12,U3");
    EXPECT_EQ(formatLightSelectGroups({}), "");

    // A lone group named exactly "each" reads back as the special group, whatever it held.
    LightSelectGroup each = named("each");
    each.sun = true;
    // The member is dropped and no "=" is written, because "each" alone must read back as the
    // special word. The match is case-sensitive, so "Each" below keeps its "=sun".
    EXPECT_EQ(formatLightSelectGroups({each}), "each");
    LightSelectGroup eachUpper = named("Each");
    eachUpper.sun = true;
    EXPECT_EQ(formatLightSelectGroups({eachUpper}), "Each=sun");
}

TEST(LightSelect, CopiesAndMovesOwnTheirLists) {
    LightSelectGroup a = named("A");
    a.lightNumbers = {1, 2};
    a.viewerLightNumbers = {3};
    LightSelectGroup copy = a;
    // Changes to the copy must not reach the original's list or name.
    copy.lightNumbers.push_back(9);
    copy.name += "x";
    EXPECT_EQ(a.lightNumbers.size(), 2u);
    EXPECT_EQ(a.name, "A");
    LightSelectGroup moved = std::move(a);
    EXPECT_EQ(moved.viewerLightNumbers, (std::vector<std::int32_t>{3}));
    EXPECT_TRUE(a.lightNumbers.empty());
    EXPECT_TRUE(a.viewerLightNumbers.empty());
}

}  // namespace
