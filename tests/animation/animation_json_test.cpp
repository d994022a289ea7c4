/*
 * Checks reading and writing of animation JSON: whole documents, bounded numbers, key lists,
 * camera views and host light values. Refusals are compared by their exact text through messageOf,
 * which yields "(no error)" when nothing was thrown, so rewording a message breaks these tests.
 * The read and write cases share their limits: small overshoots are clamped on reading, larger
 * ones refused.
 */
#include "animation/animation_json.h"
#include "support/thrown_message.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

using anim::AnimationJson;

using test_support::messageOf;

TEST(AnimationJsonDocument, ByteOrderMarkSizeCapAndMalformedText) {
    EXPECT_EQ(anim::parseAnimationDocument("\xEF\xBB\xBF{\"a\":1}")["a"], 1);
    // Invalid UTF-8 inside a string is repaired, not refused.
    EXPECT_EQ(anim::parseAnimationDocument("{\"a\":\"x\xFFy\"}")["a"], "x\xEF\xBF\xBDy");
    // Text holding only a byte-order mark counts as empty, and a valid document that is not an
    // object is refused like broken syntax.
    for (const char* bad : {"", "\xEF\xBB\xBF", "[1]", "{", "{\"a\":1} x", "nul"})
        EXPECT_EQ(messageOf([&] { anim::parseAnimationDocument(bad); }), "Animation JSON is malformed") << bad;

    // Exactly the cap after a byte-order mark is let through; one byte more is refused before parsing.
    std::string text = "\xEF\xBB\xBF";
    // The three extra bytes are the mark, which the cap does not count.
    text.resize(3 + anim::kAnimationJsonSizeCap, ' ');
    EXPECT_EQ(anim::animationDocumentBody(text).size(), anim::kAnimationJsonSizeCap);
    text += ' ';
    // The text is all spaces and would also fail to parse, so this message shows that the size
    // check comes first.
    EXPECT_EQ(messageOf([&] { anim::parseAnimationDocument(text); }), "Animation JSON is too large");
}

TEST(AnimationJsonNumbers, BoundedNumbersAcceptTheToleranceAndClamp) {
    // The member n has the fallback 30 and the range 1 to 240. An overshoot of 0.00005 is clamped
    // to the limit, one of 0.0002 is refused.
    const struct {
        const char* json;
        double expected;  // NaN: refused
    } cases[] = {
        {R"({})", 30.0},
        {R"({"n":240})", 240.0},
        {R"({"n":240.00005})", 240.0},
        {R"({"n":0.99995})", 1.0},
        {R"({"n":240.0002})", NAN},
        {R"({"n":0.9998})", NAN},
        {R"({"n":1e400})", NAN},
    };
    for (const auto& c : cases) {
        const std::string message = messageOf([&] {
            const double v = anim::readBoundedNumber(anim::parseAnimationDocument(c.json), "n", 30.0, 1.0, 240.0);
            // NaN equals nothing, so a refused case that wrongly returns a number fails here too.
            EXPECT_EQ(v, c.expected) << c.json;
        });
        if (std::isnan(c.expected)) {
            // Two messages are accepted because 1e400 does not fit a double and the parser may
            // refuse it before the range check sees it.
            EXPECT_TRUE(message == "Animation contains an invalid numeric value" ||
                        message == "Animation JSON is malformed")
                << c.json << ": " << message;
        } else {
            EXPECT_EQ(message, "(no error)") << c.json;
        }
    }
    // The fallback must pass the range check as well: 500 is refused although the member is
    // absent.
    EXPECT_EQ(messageOf([] { anim::readBoundedNumber(AnimationJson::object(), "n", 500.0, 1.0, 240.0); }),
              "Animation contains an invalid numeric value");
    // A number inside a string is not converted.
    EXPECT_EQ(messageOf([] { anim::readBoundedNumber(AnimationJson{{"n", "1"}}, "n", 1.0, 1.0, 240.0); }),
              "Animation JSON member \"n\" must be a number");
    EXPECT_EQ(messageOf([] { anim::finiteNumberValue(std::numeric_limits<double>::infinity()); }),
              "Cannot save a non-finite animation value");
}

TEST(AnimationJsonKeyLists, ReadSortValidateAndWrite) {
    const KeyRow& exposure = anim::channelRow(*anim::findChannelByName("exposure"));
    const KeyRow& sky = anim::channelRow(*anim::findChannelByName("skyMode"));

    auto read = [](const char* json, const KeyRow& row) { return anim::readKeyList(AnimationJson::parse(json), row); };
    // Times 2 and 1 arrive in reverse, so the first key of the result is the one without a value.
    const auto sorted = read(R"([{"time":2,"value":1},{"time":1}])", exposure);
    ASSERT_EQ(sorted.size(), 2u);
    EXPECT_EQ(sorted[0], (ChannelKey{1.0, 0.0f, 2, false, false}));  // row default, smooth
    // A missing time becomes 0. The sky row stores interpolation 0 although the text asks for
    // smooth, yet the easeIn flag is kept.
    EXPECT_EQ(read(R"([{"value":1,"interp":"smooth","easeIn":true}])", sky)[0], (ChannelKey{0.0, 1.0f, 0, true, false}));
    EXPECT_FLOAT_EQ(read(R"([{"value":-16.00005}])", exposure)[0].value, -16.0f);

    // Times 0.0000005 seconds apart count as the same key, and interpolation names are
    // case-sensitive.
    const struct {
        const char* json;
        const char* message;
    } refusals[] = {
        {R"([{"time":1},{"time":1.0000005}])", "Duplicate key time in exposure"},
        {R"([{"interp":"Smooth"}])", "Unknown key interpolation"},
        {R"([{"value":-16.0002}])", "Animation contains an invalid numeric value"},
        {R"([{"time":1000000.1}])", "Animation contains an invalid numeric value"},
        {R"([1])", "Animation JSON member \"exposure\" must be an object"},
    };
    for (const auto& r : refusals) EXPECT_EQ(messageOf([&] { read(r.json, exposure); }), r.message) << r.json;
    AnimationJson many = AnimationJson::array();
    // The empty objects would all land on time 0, so getting the count message shows that the
    // limit is checked before duplicates.
    for (int i = 0; i < 100001; ++i) many.push_back(AnimationJson::object());
    EXPECT_EQ(messageOf([&] { anim::readKeyList(many, exposure); }), "Too many keys in an animation track");

    // Flags that are false are left out, and the members keep the order time, value, interp.
    const AnimationJson written = anim::writeKeyList({{0.5, 2.0f, 1, false, true}}, exposure);
    EXPECT_EQ(written.dump(), R"([{"time":0.5,"value":2.0,"interp":"linear","easeOut":true}])");
    const struct {
        ChannelKey key;
        const char* message;
    } unsavable[] = {
        {{0.0, std::nanf(""), 2, false, false}, "Cannot save invalid key value for exposure"},
        {{0.0, 17.0f, 2, false, false}, "Cannot save invalid key value for exposure"},
        {{std::nan(""), 1.0f, 2, false, false}, "Cannot save a non-finite animation value"},
        {{2000000.0, 1.0f, 2, false, false}, "Cannot save an animation key beyond 1000000 seconds"},
    };
    // Writing is stricter than a plain dump: a key that reading would refuse must not reach a
    // saved document.
    for (const auto& u : unsavable) EXPECT_EQ(messageOf([&] { anim::writeKeyList({u.key}, exposure); }), u.message);
    // The duplicate rule holds on writing too; these times differ by 0.0000001.
    EXPECT_EQ(messageOf([&] { anim::writeKeyList({{1.0, 0.0f}, {1.0000001, 0.0f}}, exposure); }),
              "Duplicate key time in exposure");
}

TEST(AnimationJsonViews, ReadDefaultsExplicitCamerasAndRefusals) {
    // The second argument is the field of view used when the JSON gives none.
    auto read = [](const char* json) { return anim::readCameraView(AnimationJson::parse(json), 50.0f); };
    const CameraView plain = read("{}");
    EXPECT_FLOAT_EQ(plain.azimuth, 0.2914568f);
    EXPECT_FLOAT_EQ(plain.fieldOfView, 50.0f);
    EXPECT_FALSE(plain.isExplicit);

    const CameraView eye = read(R"({"eye":[1,2,3],"forward":[0,1,0],"up":[0,0,1]})");
    EXPECT_TRUE(eye.isExplicit);
    // Without a distance the view takes 10, and the focus lies that far along forward from the
    // eye: y is 2 + 10 = 12.
    EXPECT_FLOAT_EQ(eye.distance, 10.0f);
    EXPECT_NEAR(eye.azimuth, 0.0f, 1e-6);
    EXPECT_NEAR(eye.focus[1], 12.0f, 1e-5);
    const CameraView kept = read(R"({"azimuth":0.5,"eye":[1,2,3],"forward":[0,1,0],"up":[0,0,1]})");
    // An azimuth in the JSON wins over the 0 that forward would give.
    EXPECT_FLOAT_EQ(kept.azimuth, 0.5f);

    // An eye makes the camera explicit and then requires the other vectors. Forward and up must
    // span a plane, so parallel or zero vectors fail.
    const struct {
        const char* json;
        const char* message;
    } refusals[] = {
        {R"({"eye":[1,2,3],"up":[0,0,1]})", "Animation JSON is missing the member \"forward\""},
        {R"({"eye":[1,2,3],"forward":[0,0,1],"up":[0,0,1]})", "Explicit camera forward/up must be non-zero and not parallel"},
        {R"({"eye":[1,2,3],"forward":[0,0,0],"up":[0,0,1]})", "Explicit camera forward/up must be non-zero and not parallel"},
        {R"({"focus":[1,2]})", "Camera vectors need three coordinates"},
        {R"({"focus":[1,2,1000001]})", "Invalid camera coordinate"},
        {R"({"elevation":1.46})", "Animation contains an invalid numeric value"},
    };
    for (const auto& r : refusals) EXPECT_EQ(messageOf([&] { read(r.json); }), r.message) << r.json;
}

TEST(AnimationJsonViews, WrittenViewsAlwaysReadBack) {
    CameraView view;
    view.elevation = 1.6f;   // beyond the reader's range: held at 1.45
    view.distance = 0.2f;    // held at 1
    view.isExplicit = true;
    view.eye = {1, 2, 3};
    const AnimationJson json = anim::writeCameraView(view);
    // Elevation and distance come back clamped, while the explicit eye returns exactly.
    const CameraView back = anim::readCameraView(json, view.fieldOfView);
    EXPECT_FLOAT_EQ(back.elevation, 1.45f);
    EXPECT_FLOAT_EQ(back.distance, 1.0f);
    EXPECT_EQ(back.eye, view.eye);
    EXPECT_TRUE(back.isExplicit);

    view.up = view.forward;
    EXPECT_EQ(messageOf([&] { anim::writeCameraView(view); }),
              "Explicit camera forward/up must be non-zero and not parallel");
    // Up is repaired first, so that the focus is the only fault left.
    view.up = {0, 0, 1};
    view.focus[0] = 2e6f;
    EXPECT_EQ(messageOf([&] { anim::writeCameraView(view); }), "Invalid camera coordinate");
    // NaN gets a different message from a finite coordinate that is out of range.
    view.focus[0] = std::nanf("");
    EXPECT_EQ(messageOf([&] { anim::writeCameraView(view); }), "Cannot save a non-finite animation value");
}

TEST(AnimationJsonShared, RepeatMarkersAndLightWriters) {
    EXPECT_TRUE(anim::isRepeatObject(AnimationJson::parse(R"({"repeat":3})")));
    // An object is a repeat marker only when repeat is its sole member.
    EXPECT_FALSE(anim::isRepeatObject(AnimationJson::parse(R"({"repeat":3,"enabled":true})")));
    EXPECT_FALSE(anim::isRepeatObject(AnimationJson(3)));
    EXPECT_FALSE(anim::isRepeatObject(AnimationJson::parse(R"({"repeats":3})")));

    HostLightSample s;
    // The present bits pick the members to write, so enabled appears although its value is false.
    s.present = kHostLightEnabled | kHostLightRecord;
    s.enabled = false;
    s.record[3] = 2;
    const AnimationJson light = anim::writeHostLightValueJson(s);
    EXPECT_EQ(light.size(), 2u);
    EXPECT_EQ(light["enabled"], false);
    const AnimationJson& record = light["record"];
    EXPECT_EQ(record.size(), 14u);
    EXPECT_EQ(record.begin().key(), "position");
    // Slot 3 of the flat record is written under the name type.
    EXPECT_EQ(record["type"], 2.0);
    // One non-finite slot refuses the whole light.
    s.record[21] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(messageOf([&] { anim::writeHostLightValueJson(s); }), "Cannot save a non-finite animation value");
}

}  // namespace
