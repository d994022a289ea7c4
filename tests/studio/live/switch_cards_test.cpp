/*
 * Checks how directSwitchCards merges a requested card list with the current one, comparing only
 * the names and order of the result.
 */
#include <gtest/gtest.h>

#include "studio/live/switch_cards.h"

namespace {

CameraBookmark card(const std::string& name, const std::string& source = {}) {
    CameraBookmark c;
    c.name = name;
    c.source = source;
    return c;
}

std::vector<std::string> names(const std::vector<CameraBookmark>& cards) {
    std::vector<std::string> out;
    for (const CameraBookmark& c : cards) out.push_back(c.name);
    return out;
}

}  // namespace

TEST(DirectSwitchCards, StudioCardsThenUnlinkedHostCardsThenLinkedOnes) {
    const std::vector<CameraBookmark> requested = {card("Linked old", "max:A"), card("Mine"), card("Gone", "max:Z")};
    // "Studio" has no source and is not requested, so neither result keeps it; "Host B" stays
    // although the request omits it.
    const std::vector<CameraBookmark> current = {card("Studio"), card("Linked now", "max:A"), card("Host B", "max:B")};
    struct Case {
        bool live;
        std::vector<std::string> expected;
    };
    // Both lists hold max:A: live takes the current card, otherwise the requested one. max:Z has
    // no current card, so "Gone" survives either way.
    for (const Case& c : std::vector<Case>{{true, {"Mine", "Host B", "Linked now", "Gone"}},
                                           {false, {"Mine", "Host B", "Linked old", "Gone"}}}) {
        const std::optional<std::vector<CameraBookmark>> cards = directSwitchCards(requested, current, c.live);
        ASSERT_TRUE(cards);
        EXPECT_EQ(names(*cards), c.expected) << c.live;
    }
    // The unrequested host card makes kMaxSavedCameras + 1, which yields no list rather than a
    // shortened one.
    std::vector<CameraBookmark> many(kMaxSavedCameras, card("S"));
    EXPECT_FALSE(directSwitchCards(many, {card("H", "max:H")}, true));
}
