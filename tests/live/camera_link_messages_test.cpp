/*
 * Checks the JSON text a camera is sent as and the reading of the reply that comes back. Camera
 * cards and keyed views go through the builders, and the text is parsed again so that members can
 * be compared by name. Replies go the other way, from raw text to an optional result, with
 * malformed members among the inputs. Message ids and the host's display name have tables or
 * sequences of their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "live/camera_link_messages.h"
#include "live/host_names.h"

using namespace camera_link;

namespace {

// Fills in only the name, source and orbit. The other members keep their defaults, and the tests
// count on that: without a film width set here, the message says 36.
CameraBookmark card(const std::string& source = {}) {
    CameraBookmark c;
    c.name = "Hall";
    c.source = source;
    c.camera.azimuth = 0.0f;
    c.camera.elevation = 0.0f;
    c.camera.distance = 10.0f;
    c.camera.focus = {1.0f, 2.0f, 3.0f};
    return c;
}

// The id is the first of the range takeId() hands out. An exception from the builder passes
// straight through.
nlohmann::json message(const CameraBookmark& c) { return nlohmann::json::parse(buildCameraMessage(4000000000000ULL, c)); }

}  // namespace

TEST(HostNames, IdThenCardsThenTheHost) {
    struct Case {
        std::string id;
        std::vector<std::string> sources;
        std::string name;
    };
    // A known id wins over the cards; otherwise the first source with a known prefix decides.
    // Matching is case-sensitive: "3DSMAX" is no known id, and "Max:Cam" names no host although
    // "max:" alone does.
    const std::vector<Case> cases = {
        {"3dsmax", {"blender:Cam"}, "3ds Max"},
        {"blender", {}, "Blender"},
        {"3DSMAX", {"", "blender:Cam", "max:Cam"}, "Blender"},
        {"", {"max:"}, "3ds Max"},
        {"", {"Max:Cam", "Blender:Cam"}, "the host"},
        {"", {"other", "max:A", "blender:B"}, "3ds Max"},
        {"", {}, "the host"},
    };
    for (const Case& c : cases) {
        std::vector<CameraBookmark> cards;
        for (const std::string& s : c.sources) cards.push_back(card(s));
        EXPECT_EQ(hostDisplayName(c.id, cards), c.name) << c.id;
    }
}

TEST(CameraLinkIds, RunInTheirRangeAndWrap) {
    // The counter is the only state and moves on with each call. 4999999999999 is the last id, so
    // the next is 4000000000000 again, and a counter outside the range, such as 7, restarts there
    // too.
    std::uint64_t counter = 4999999999999ULL;
    EXPECT_EQ(takeId(counter), 4999999999999ULL);
    EXPECT_EQ(takeId(counter), 4000000000000ULL);
    EXPECT_EQ(takeId(counter), 4000000000001ULL);
    std::uint64_t stray = 7;
    EXPECT_EQ(takeId(stray), 4000000000000ULL);
}

TEST(CameraMessage, MembersFollowTheCard) {
    CameraBookmark c = card("max:Cam001");
    nlohmann::json m = message(c);
    EXPECT_EQ(m["kind"], "camera");
    EXPECT_EQ(m["source"], "max:Cam001");
    EXPECT_EQ(m["filmWidth"], 36.0);
    EXPECT_FALSE(m.contains("lens"));
    EXPECT_FALSE(m.contains("dof"));
    EXPECT_FALSE(m.contains("width"));
    // Azimuth 0, elevation 0: the eye stands distance back along -Y from the focus.
    const nlohmann::json& v = m["view"];
    // With the focus at (1, 2, 3) and a distance of 10, the eye's y is 2 - 10 = -8 while x and z
    // stay the focus's.
    EXPECT_NEAR(v["eye"][0].get<double>(), 1.0, 1e-6);
    EXPECT_NEAR(v["eye"][1].get<double>(), -8.0, 1e-6);
    EXPECT_NEAR(v["eye"][2].get<double>(), 3.0, 1e-6);
    EXPECT_NEAR(v["forward"][1].get<double>(), 1.0, 1e-6);
    EXPECT_NEAR(v["up"][2].get<double>(), 1.0, 1e-6);

    c.source.clear();
    // A negative film width falls back to 36. The output width is set without a height, and since
    // the two are sent only as a pair, neither member may appear until the height is given below.
    c.filmWidth = -2.0f;
    c.outputWidth = 1920;
    c.hasDepthOfField = true;
    c.depthOfField.dofEnabled = 0.5f;
    c.hasLens = true;
    c.lens.clipFar = 500.0f;
    m = message(c);
    EXPECT_FALSE(m.contains("source"));
    EXPECT_EQ(m["filmWidth"], 36.0);
    EXPECT_FALSE(m.contains("width"));
    EXPECT_FALSE(m.contains("height"));
    EXPECT_EQ(m["dof"]["enabled"], true);
    EXPECT_EQ(m["lens"]["clipFar"], 500.0);
    EXPECT_EQ(m["lens"].size(), 7u);
    c.outputHeight = 1080;
    c.filmWidth = 24.0f;
    m = message(c);
    EXPECT_EQ(m["width"], 1920);
    EXPECT_EQ(m["height"], 1080);
    EXPECT_EQ(m["filmWidth"], 24.0);
}

TEST(CameraMessage, ANonFiniteValueThrowsInsteadOfSendingNull) {
    CameraBookmark c = card();
    // The JSON library writes NaN and infinity as null without complaint, so the builder itself
    // has to refuse them. One case breaks a plain number, the other a coordinate of the focus.
    c.fieldOfView = std::numeric_limits<float>::quiet_NaN();
    EXPECT_THROW(buildCameraMessage(4000000000000ULL, c), std::invalid_argument);
    c = card();
    c.camera.focus.x = std::numeric_limits<float>::infinity();
    EXPECT_THROW(buildCameraMessage(4000000000000ULL, c), std::invalid_argument);
}

TEST(AnimatedCameraMessage, KeysAndFirstKeyView) {
    EXPECT_THROW(buildAnimatedCameraMessage(1, "F", "", 30.0, {}, 0.0f), std::invalid_argument);
    CameraView a, b;
    a.fieldOfView = 40.0f;
    b.fieldOfView = 50.0f;
    // The members outside "animation" describe the first key, hence a field of view of 40 and not
    // 50, and startFrame is that key's frame, 60.
    const nlohmann::json m =
        nlohmann::json::parse(buildAnimatedCameraMessage(4000000000005ULL, "Fly", "blender:Fly", 24.0, {{60, a}, {61, b}}, 0.0f));
    EXPECT_EQ(m["id"], 4000000000005ULL);
    EXPECT_EQ(m["source"], "blender:Fly");
    EXPECT_EQ(m["fieldOfView"], 40.0);
    EXPECT_EQ(m["filmWidth"], 36.0);
    EXPECT_EQ(m["animation"]["fps"], 24.0);
    EXPECT_EQ(m["animation"]["startFrame"], 60.0);
    ASSERT_EQ(m["animation"]["keys"].size(), 2u);
    EXPECT_EQ(m["animation"]["keys"][1]["frame"], 61.0);
    EXPECT_EQ(m["animation"]["keys"][1]["fieldOfView"], 50.0);
}

TEST(CameraSendResultReading, IdsStatusAndTexts) {
    struct Case {
        std::string text;
        bool read;
        std::uint64_t id;
        std::string status, message;
    };
    // A fractional id is cut towards zero, so 4000000000002.75 reads as ...002 and -0.5 as 0. The
    // largest 64-bit value is taken, but 2^64 is not. A status without an id still gives a result,
    // with id 0; an object holding nothing but an unusable id gives none.
    const std::vector<Case> cases = {
        {R"({"id":4000000000001,"status":"applied"})", true, 4000000000001ULL, "applied", ""},
        {R"({"status":"refused","message":7})", true, 0, "refused", ""},
        {R"({"id":4000000000002.75,"status":"applied"})", true, 4000000000002ULL, "applied", ""},
        {R"({"id":18446744073709551615})", true, 18446744073709551615ULL, "", ""},
        // Ids that are no unsigned 64-bit number are ignored, never converted undefined.
        {R"({"id":-4000000000000})", false, 0, "", ""},
        {R"({"id":-0.5})", true, 0, "", ""},
        {R"({"id":1e300})", false, 0, "", ""},
        {R"({"id":18446744073709551616.0})", false, 0, "", ""},
        {R"({"id":"4000000000000"})", false, 0, "", ""},
        {R"([1,2])", false, 0, "", ""},
        {"not json", false, 0, "", ""},
    };
    for (const Case& c : cases) {
        const std::optional<CameraSendResult> r = parseCameraSendResult(c.text);
        // This has to stop the test on a mismatch, because the lines below dereference the result.
        ASSERT_EQ(r.has_value(), c.read) << c.text;
        if (!r) continue;
        EXPECT_EQ(r->id, c.id) << c.text;
        EXPECT_EQ(r->status, c.status) << c.text;
        EXPECT_EQ(r->message, c.message) << c.text;
    }
}

TEST(CameraSendResultReading, LongTextsAreCutTo1024UnitsWithoutSplittingAPair) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
    struct Case {
        std::string value;
        std::string expected;
    };
    // The limit counts UTF-16 units, not bytes. After 1023 letters the emoji would end at unit
    // 1025, so it is dropped whole; after 1022 it ends exactly at 1024 and stays. The accented
    // letter takes two bytes but one unit, so it still fits after 1023.
    const std::vector<Case> cases = {
        {std::string(2000, 's'), std::string(1024, 's')},
        {std::string(1023, 'a') + emoji, std::string(1023, 'a')},
        {std::string(1022, 'a') + emoji + "b", std::string(1022, 'a') + emoji},
        {std::string(1023, 'a') + "\xC3\xA9" + "z", std::string(1023, 'a') + "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        const nlohmann::json object = {{"message", c.value}};
        EXPECT_EQ(readJsonStringMember(object, "message"), c.expected) << c.value.size();
        // dump() throws on invalid UTF-8, which shows a cut inside a character's bytes.
        EXPECT_NO_THROW((void)nlohmann::json(readJsonStringMember(object, "message")).dump());
    }
}
