/*
 * Checks how key lists are evaluated and edited, and how channels are grouped into rows. The
 * evaluation tests pin exact curve values, including easing, angle wrapping and clamping. The
 * editing tests work on an AnimationTimeline, where one row can span several separate key lists,
 * and follow its state through successive calls, so the order of the statements matters. Times are
 * matched with small tolerances rather than exactly, and many expectations probe both sides of
 * such a limit.
 */
#include "animation/channel_table.h"
#include "animation/key_editing.h"
#include "animation/key_tracks.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace {

using anim::ChannelKind;
using anim::Interpolation;
using anim::TrackRow;

// These are the raw values kept in a key's interpolation field; keyModesAt also packs them into
// its result.
constexpr std::uint8_t kStep = 0, kLinear = 1, kSmooth = 2;

std::vector<ChannelKey> keys(std::initializer_list<std::pair<double, float>> points, std::uint8_t interpolation,
                             bool easeOutFirst = false, bool easeInLast = false) {
    std::vector<ChannelKey> list;
    for (auto [t, v] : points) list.push_back({t, v, interpolation, false, false});
    // front() and back() on an empty list are undefined, hence the guard. With a single point both
    // flags land on the same key.
    if (!list.empty()) {
        list.front().easeOut = easeOutFirst;
        list.back().easeIn = easeInLast;
    }
    return list;
}

TEST(KeyEvaluation, QuotedValues) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct Case {
        const char* name;
        std::vector<ChannelKey> list;
        ChannelKind kind;
        // For a continuous channel these bounds clamp the result, and infinite ones leave it
        // alone. For an angle they are the range it wraps in.
        float minimum, maximum;
        double time;
        float expected;
    } cases[] = {
        {"linear mid", keys({{0, 0}, {1, 10}}, kLinear), ChannelKind::continuous, -inf, inf, 0.5, 5.0f},
        {"before first", keys({{0, 0}, {1, 10}}, kLinear), ChannelKind::continuous, -inf, inf, -1.0, 0.0f},
        {"after last", keys({{0, 0}, {1, 10}}, kLinear), ChannelKind::continuous, -inf, inf, 3.0, 10.0f},
        {"smooth mid", keys({{0, 0}, {1, 10}}, kSmooth), ChannelKind::continuous, -inf, inf, 0.5, 5.0f},
        {"smooth quarter", keys({{0, 0}, {1, 10}}, kSmooth), ChannelKind::continuous, -inf, inf, 0.25, 1.5625f},
        // Right key's slope is the central 15: 0.5 · 10 + (0.125 − 0.25) · 15.
        {"smooth with neighbour", keys({{0, 0}, {1, 10}, {2, 30}}, kSmooth), ChannelKind::continuous, -inf, inf, 0.5,
         3.125f},
        // Unwrapped 350, 370, 390: right slope 20, value 360 − 0.125 · 20, wrapped.
        {"smooth angle unwrapped", keys({{0, 350}, {1, 10}, {2, 30}}, kSmooth), ChannelKind::angle, 0, 360, 0.5,
         357.5f},
        {"discrete before key", keys({{0, 0}, {1, 1}}, kSmooth), ChannelKind::discrete, 0, 1, 0.999, 0.0f},
        {"discrete at key", keys({{0, 0}, {1, 1}}, kLinear), ChannelKind::discrete, 0, 1, 1.0, 1.0f},
        {"angle through 360", keys({{0, 350}, {1, 10}}, kLinear), ChannelKind::angle, 0, 360, 0.5, 0.0f},
        {"angle quarter", keys({{0, 350}, {1, 10}}, kLinear), ChannelKind::angle, 0, 360, 0.25, 355.0f},
        {"ease out left", keys({{0, 0}, {1, 10}}, kLinear, true, false), ChannelKind::continuous, -inf, inf, 0.5, 3.75f},
        {"ease in right", keys({{0, 0}, {1, 10}}, kLinear, false, true), ChannelKind::continuous, -inf, inf, 0.5, 6.25f},
        {"ease both", keys({{0, 0}, {1, 10}}, kLinear, true, true), ChannelKind::continuous, -inf, inf, 0.5, 5.0f},
        {"step holds", keys({{0, 2}, {1, 10}}, kStep), ChannelKind::continuous, -inf, inf, 0.9, 2.0f},
        {"clamped", keys({{0, 0}, {1, 10}}, kLinear), ChannelKind::continuous, 0, 4, 0.5, 4.0f},
        {"empty", {}, ChannelKind::continuous, 1, 2, 0.5, 0.0f},
    };
    // End keys have flat smooth tangents, so the quarter point is 10 * (3 * 0.0625 - 2 * 0.015625)
    // = 1.5625. Easing flattens one side of a linear segment of slope 10: easing out gives 5 -
    // 0.125 * 10 = 3.75, easing in 5 + 1.25 = 6.25. An empty list returns 0 even when that lies
    // below the minimum.
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(anim::evaluateKeys(c.list, c.kind, c.minimum, c.maximum, c.kind != ChannelKind::discrete, c.time),
                        c.expected)
            << c.name;
}

TEST(KeyEvaluation, SmoothTangentsAreLimitedAndFlatAtExtremes) {
    // Values 0, 10, 0: the middle key is an extreme, with or without the monotone flag.
    EXPECT_EQ(anim::smoothKeyTangent({0, 0}, {1, 10}, {2, 0}, true, true, true), 0.0);
    EXPECT_EQ(anim::smoothKeyTangent({0, 0}, {1, 10}, {2, 0}, true, true, false), 0.0);
    // Values 0, 10, 30: the central slope 15 lies within 3 · min(10, 20).
    EXPECT_EQ(anim::smoothKeyTangent({0, 0}, {1, 10}, {2, 30}, true, true, true), 15.0);
    // Values 0, 1, 100: the central slope 50 is limited to 3 · 1.
    EXPECT_EQ(anim::smoothKeyTangent({0, 0}, {1, 1}, {2, 100}, true, true, true), 3.0);
    // With the monotone flag off the central slope (100 - 0) / 2 = 50 is returned in full.
    EXPECT_EQ(anim::smoothKeyTangent({0, 0}, {1, 1}, {2, 100}, true, true, false), 50.0);
    // Marking one neighbour as absent makes the key an end key, whose tangent is flat, although
    // the same three points gave 15 above.
    EXPECT_EQ(anim::smoothKeyTangent({0, 0}, {1, 10}, {2, 30}, false, true, true), 0.0);

    // The limited tangent keeps a three-key curve inside its keys.
    const auto list = keys({{0, 0}, {1, 1}, {2, 100}}, kSmooth);
    // With slopes 0 and 3 the first segment reduces to t cubed, which stays between 0 and 1. The
    // unlimited slope of 50 would give 0.5 - 0.125 * 50 = -5.75 halfway.
    for (double t = 0.0; t <= 1.0; t += 0.05) {
        const float v = anim::evaluateKeys(list, ChannelKind::continuous, -1000, 1000, true, t);
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
}

TEST(KeyLists, SetKeyMergesWithinAMicrosecondAndRefusesNonFiniteValues) {
    std::vector<ChannelKey> list;
    anim::setKey(list, 1.0, 1.0f, kSmooth, false, false);
    // setKey returns the index of the key it wrote. Half a microsecond away it overwrites key 0;
    // two microseconds away it adds a key, and the one at 0.5 s is then inserted in front to keep
    // the list in time order.
    EXPECT_EQ(anim::setKey(list, 1.0000005, 2.0f, kSmooth, false, false), 0u);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].value, 2.0f);
    EXPECT_EQ(anim::setKey(list, 1.000002, 3.0f, kSmooth, false, false), 1u);
    EXPECT_EQ(anim::setKey(list, 0.5, 4.0f, kSmooth, false, false), 0u);
    EXPECT_EQ(list.size(), 3u);

    // The copy proves that a refused time or value leaves the list untouched.
    const auto before = list;
    EXPECT_THROW(anim::setKey(list, std::nan(""), 1.0f, kSmooth, false, false), std::invalid_argument);
    EXPECT_THROW(anim::setKey(list, 2.0, std::numeric_limits<float>::infinity(), kSmooth, false, false),
                 std::invalid_argument);
    EXPECT_EQ(list, before);

    // The list is filled to the limit with keys in rising time order. A new key at -1 would exceed
    // the limit, but writing to the existing key at 5 does not grow the list and must still work.
    std::vector<ChannelKey> full(100000);
    for (std::size_t i = 0; i < full.size(); ++i) full[i].time = static_cast<double>(i);
    EXPECT_THROW(anim::setKey(full, -1.0, 0.0f, kSmooth, false, false), std::length_error);
    EXPECT_NO_THROW(anim::setKey(full, 5.0, 1.0f, kSmooth, false, false));
}

TEST(KeyEditing, SetChannelKeyKeepsANearKeysTimeAndModesAndFitsTheValue) {
    AnimationTimeline t;
    const std::size_t exposure = *anim::findChannelByName("exposure");
    t.channels[exposure].push_back({1.0, 0.0f, kLinear, true, false});
    anim::setChannelKey(t, exposure, 1.00005, 40.0f);
    ASSERT_EQ(t.channels[exposure].size(), 1u);
    // The edit 50 microseconds away lands on the existing key, which keeps its time, linear mode
    // and easing. Only the value changes, with 40 clamped to the channel's maximum of 16.
    EXPECT_EQ(t.channels[exposure][0], (ChannelKey{1.0, 16.0f, kLinear, true, false}));

    anim::setChannelKey(t, anim::kSunAzimuth, 0.0, 370.0f);
    // An angle is wrapped into its range where exposure was clamped, so 370 becomes 10 and not
    // 360.
    EXPECT_FLOAT_EQ(t.channels[anim::kSunAzimuth][0].value, 10.0f);
    const std::size_t sky = *anim::findChannelByName("skyMode");
    anim::setChannelKey(t, sky, 0.0, 1.0f);
    // A discrete channel cannot blend, so its key is stored as a step.
    EXPECT_EQ(t.channels[sky][0].interpolation, kStep);

    EXPECT_TRUE(anim::eraseChannelKeyNear(t, exposure, 1.0, 0.0001));
    EXPECT_FALSE(anim::eraseChannelKeyNear(t, exposure, 1.0, 0.0001));
}

TEST(KeyEditing, KeyModesPackTheFirstKeyFoundContinuousFirst) {
    AnimationTimeline t;
    // Bit 0 tells whether a key was found and the next byte holds the interpolation. With no key,
    // 512 is 2 << 8: not found, with smooth as the mode to offer.
    EXPECT_EQ(anim::keyModesAt(t, TrackRow::scene, 1.0, 1e-6), 512u);
    const std::size_t bloomEnabled = *anim::findChannelByName("bloomEnabled");
    const std::size_t exposure = *anim::findChannelByName("exposure");
    t.channels[bloomEnabled].push_back({1.0, 1.0f, kStep, false, false});
    EXPECT_EQ(anim::keyModesAt(t, TrackRow::scene, 1.0, 1e-6), 0x00000001u);
    t.channels[exposure].push_back({1.0, 1.0f, kLinear, false, true});
    // The continuous exposure key now takes precedence over the discrete one. Its value is 1 for
    // found, 1 << 8 for linear and 1 << 24 for easing out.
    EXPECT_EQ(anim::keyModesAt(t, TrackRow::scene, 1.0, 1e-6), 0x01000101u);

    // Setting smooth and easeIn changes the continuous key fully and only the discrete key's easing.
    EXPECT_EQ(anim::setKeyModesAt(t, TrackRow::scene, 1.0, anim::setMode(kSmooth), anim::setMode(1), anim::kKeepMode, 1e-6),
              2u);
    // kKeepMode left the easing out as it was, so this key ends with both flags set, while the
    // discrete key below keeps its step mode.
    EXPECT_EQ(t.channels[exposure][0], (ChannelKey{1.0, 1.0f, kSmooth, true, true}));
    EXPECT_EQ(t.channels[bloomEnabled][0], (ChannelKey{1.0, 1.0f, kStep, true, false}));

    CameraKey camera;
    camera.time = 2.0;
    camera.interpolation = kLinear;
    t.setCameraKey(camera);
    EXPECT_EQ(anim::keyModesAt(t, TrackRow::cameras, 2.0, 1e-6), 0x00000101u);
}

TEST(KeyEditing, RowOperationsWorkOnEveryListOfTheRow) {
    AnimationTimeline t;
    CameraKey camera;
    camera.time = 1.0;
    t.setCameraKey(camera);
    // Channel 39 belongs to the cameras row, as do the camera and shutter keys. Its time is half a
    // microsecond past the camera key, so the row must report the two as one time.
    t.channels[39].push_back({1.0000005, 50.0f});
    t.shutter.push_back({3.0, 0.01f});
    t.findOrAddLightTrack(5, "lamp").multiplier.push_back({1.0, 2.0f});
    t.channels[20].push_back({2.0, 1.0f});

    EXPECT_EQ(rowKeyTimes(t, TrackRow::cameras), (std::vector<double>{1.0, 3.0}));
    EXPECT_EQ(rowKeyTimes(t, TrackRow::scene), (std::vector<double>{1.0, 2.0}));
    EXPECT_TRUE(rowKeyTimes(t, TrackRow::sun).empty());

    // Moving the scene row's key at 1 s onto the key at 2 s replaces that key.
    EXPECT_EQ(anim::moveRowKeys(t, TrackRow::scene, 1.0, 2.0, 1e-6), 1u);
    EXPECT_EQ(t.lights[0].multiplier[0].time, 2.0);
    // The light key moved to 2 s and the exposure key already there are in different lists, so
    // both exist and this move counts two.
    EXPECT_EQ(anim::moveRowKeys(t, TrackRow::scene, 2.0, 2.5, 1e-6), 2u);
    EXPECT_EQ(t.channels[20][0].time, 2.5);
    // A time that is not finite moves nothing and returns 0, whereas setKey throws for it.
    EXPECT_EQ(anim::moveRowKeys(t, TrackRow::scene, 2.5, std::nan(""), 1e-6), 0u);

    // The camera key and the field-of-view key half a microsecond later move together.
    EXPECT_EQ(anim::moveRowKeys(t, TrackRow::cameras, 1.0, 4.0, 1e-6), 2u);
    EXPECT_EQ(t.cameraKeys[0].time, 4.0);
    // Both keys land exactly on the target time; their half-microsecond offset is not carried
    // along.
    EXPECT_EQ(t.channels[39][0].time, 4.0);
    EXPECT_EQ(anim::deleteRowKeysAt(t, TrackRow::cameras, 4.0, 1e-6), 2u);
    EXPECT_EQ(rowKeyTimes(t, TrackRow::cameras), (std::vector<double>{3.0}));
    EXPECT_EQ(anim::deleteRowKeysAt(t, TrackRow::scene, 2.5, 1e-6), 2u);

    t.channels[20] = {{1.0, 0.0f}, {2.0, 0.0f}, {3.0, 0.0f}};
    // A key within the tolerance counts as the current one and is skipped. Stepping back from
    // 2.00005 therefore gives 1 and not 2, and stepping forward from 1.99995 gives 3. Direction 0
    // and a step past the first key have no answer.
    EXPECT_EQ(*anim::adjacentKeyTime(t, 20, 2.00005, -1), 1.0);
    EXPECT_EQ(*anim::adjacentKeyTime(t, 20, 1.99995, 1), 3.0);
    EXPECT_FALSE(anim::adjacentKeyTime(t, 20, 2.0, 0).has_value());
    EXPECT_FALSE(anim::adjacentKeyTime(t, 20, 0.5, -1).has_value());
}

TEST(KeyEditing, KeyChannelGroupKeysTheSunByDateOrByAnglesAndTheLights) {
    CurrentValues current;
    for (std::size_t c = 0; c < kAnimationChannelCount; ++c) current.values[c] = anim::channelRow(c).defaultValue;
    current.sunDateMode = true;
    current.dayOfYear = 400.0f;  // clamped to the row
    current.hour = 9.5f;

    AnimationTimeline t;
    // In date mode the group keys the day and hour and enables the date sun, leaving the angles
    // without keys. The second timeline below checks the reverse.
    anim::keyChannelGroup(t, anim::ChannelGroup::sun, 1.0, current, kLinear);
    EXPECT_TRUE(t.sun.enabled);
    EXPECT_TRUE(t.channels[anim::kSunAzimuth].empty());
    EXPECT_TRUE(t.channels[anim::kSunElevation].empty());
    EXPECT_FLOAT_EQ(t.channels[anim::kSunDayOfYear][0].value, 366.0f);
    EXPECT_FLOAT_EQ(t.channels[anim::kSunHour][0].value, 9.5f);
    EXPECT_EQ(t.channels[anim::kSunIntensity][0].interpolation, kLinear);

    AnimationTimeline free;
    current.sunDateMode = false;
    anim::keyChannelGroup(free, anim::ChannelGroup::sun, 1.0, current, kLinear);
    EXPECT_FALSE(free.sun.enabled);
    EXPECT_EQ(free.channels[anim::kSunAzimuth].size(), 1u);
    EXPECT_TRUE(free.channels[anim::kSunHour].empty());

    current.lights = {{9, "lamp", true, true, 250.0f, false}, {2, "spot", false, true, 1.0f, true}};
    anim::keyChannelGroup(t, anim::ChannelGroup::lights, 2.0, current, kSmooth);
    EXPECT_EQ(t.channels[anim::kLocalLightGain].size(), 1u);
    ASSERT_EQ(t.lights.size(), 2u);
    // The lights were passed as 9, then 2, but the tracks are kept in id order, so the indexes
    // below are swapped against the input.
    EXPECT_EQ(t.lights[0].id, 2u);
    EXPECT_TRUE(t.lights[0].multiplier.empty());
    // The multiplier 250 is clamped to 100. The enabled key below is a step even though smooth was
    // asked for, since on and off cannot blend.
    EXPECT_EQ(t.lights[1].multiplier[0], (ChannelKey{2.0, 100.0f, kSmooth, false, false}));
    EXPECT_EQ(t.lights[1].enabled[0], (ChannelKey{2.0, 0.0f, kStep, false, false}));
}

TEST(KeyEditing, MonthAndDayOfADayOfTheYear) {
    const struct {
        int year, day, month, dayOfMonth;
    } cases[] = {{2024, 60, 2, 29}, {2023, 60, 3, 1}, {2023, 400, 12, 31}, {2023, 0, 1, 1}, {2024, 366, 12, 31}};
    // January has 31 days, so day 60 is 29 February in a leap year (31 + 29) and 1 March
    // otherwise. Days outside the year are clamped: 0 becomes 1 January and 400 becomes 31
    // December.
    for (const auto& c : cases) {
        const anim::MonthDay md = anim::monthDayOfYear(c.year, c.day);
        EXPECT_EQ(md.month, c.month) << c.year << " " << c.day;
        EXPECT_EQ(md.day, c.dayOfMonth) << c.year << " " << c.day;
        // Converting back must give the clamped day. Testing the year by 4 alone is enough for the
        // two years in the table.
        EXPECT_EQ(anim::dayOfYear(c.year, md.month, md.day), std::clamp(c.day, 1, c.year % 4 == 0 ? 366 : 365));
    }
}

TEST(ChannelTable, RowsNamesAndTitles) {
    EXPECT_EQ(anim::channelTable().size(), 70u);
    EXPECT_EQ(anim::trackRowOfChannel(6), TrackRow::sun);
    EXPECT_EQ(anim::trackRowOfChannel(7), TrackRow::scene);
    for (std::size_t c = 39; c <= 43; ++c) EXPECT_EQ(anim::trackRowOfChannel(c), TrackRow::cameras);
    EXPECT_EQ(anim::trackRowOfChannel(68), TrackRow::sun);
    EXPECT_EQ(anim::trackRowOfChannel(69), TrackRow::sun);
    EXPECT_EQ(anim::trackRowOfChannel(19), TrackRow::scene);
    EXPECT_EQ(trackRowTitle(2), "Cameras animation");
    // Out-of-range numbers do not fail: an unknown row has an empty title, and an unknown
    // interpolation such as 7 reads as smooth.
    EXPECT_EQ(trackRowTitle(3), "");
    EXPECT_EQ(interpolationName(7), "smooth");
    EXPECT_EQ(interpolationName(0), "step");
    EXPECT_EQ(*anim::findChannelByName("glareDispersion"), 67u);
    // The lookup is case-sensitive.
    EXPECT_FALSE(anim::findChannelByName("Exposure").has_value());
    // Names are unique, so files can key lists by name.
    for (std::size_t a = 0; a < 70; ++a)
        EXPECT_EQ(*anim::findChannelByName(anim::channelTable()[a].name), a);
}

}  // namespace
