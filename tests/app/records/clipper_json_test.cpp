/*
 * Feeds JSON texts to parseClippers and parseClipper and compares the resulting SectionPlane
 * records, or the error raised, with what is expected. Bad values surface as std::runtime_error
 * with a fixed message, while a wrong JSON type surfaces as the library's own type_error. The
 * later tests cover name trimming and the copy, move and equality behaviour of SectionPlane that
 * other code can rely on.
 */
#include "app/records/clipper_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

using nlohmann::json;

namespace {

// Catches std::runtime_error only. json::type_error does not derive from it, so a wrong JSON type
// escapes from here and fails the calling test instead of being mistaken for a message.
std::string errorOf(const json& value) {
    try {
        parseClippers(value);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(ClipperJson, FaultsCarryTheirExactMessagesInKeyOrder) {
    struct Case { const char* text; const char* message; };
    const Case cases[] = {
        {R"({"normal": [0, 0, 0]})", "The clipper normal is zero"},
        {R"({"normal": [0, 0, 1e-10]})", "The clipper normal is zero"},
        {R"({"origin": [0, 0]})", "A clipper vector needs 3 numbers"},
        {R"({"origin": [0, 0, "1"]})", "A clipper vector needs 3 numbers"},
        {R"({"color": 1})", "A clipper vector needs 3 numbers"},
        {R"({"origin": [0, 0, 10000001]})", "Invalid clipper number"},
        {R"({"instances": [[0, 0]]})", "Invalid clipper instance span"},
        {R"({"instances": [[4294967295, 1]]})", "Invalid clipper instance span"},
        {R"({"instances": [[-1, 2]]})", "Invalid clipper instance span"},
        {R"({"instances": [[0.5, 2]]})", "Invalid clipper instance span"},
        {R"({"instances": [[0, 1, 2]]})", "A clipper instance span is [first, count]"},
        {R"({"instances": [3]})", "A clipper instance span is [first, count]"},
        {R"({"planes": [[0, 0, 1]]})", "A clipper plane is [nx, ny, nz, d]"},
        {R"({"planes": [[0, 0, 1, 1e8]]})", "Invalid clipper plane"},
        {R"({"capLayer": 65536})", "Invalid clipper cap layer"},
        {R"({"capLayer": 1.5})", "Invalid clipper cap layer"},
        {R"({"capLayer": -1})", "Invalid clipper cap layer"},
        {R"({"capLayer": 65535, "capScale": 0.0001})", "Invalid clipper cap scale"},
        {R"({"capScale": 100000})", "Invalid clipper cap scale"},
        // Of two faults the earlier key in reading order wins.
        {R"({"capScale": 0, "origin": [1, 2], "normal": [0, 0, 0]})", "A clipper vector needs 3 numbers"},
        {R"({"capLayer": 70000, "capScale": 0})", "Invalid clipper cap layer"},
        {R"({"normal": [0, 0, 0], "instances": [[0, 0]]})", "The clipper normal is zero"},
        {R"([{}, {}, {}, {}, {}, {}, {}, {}, {}])", "At most 8 clippers"},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(json::parse(c.text)), c.message) << c.text;

    // One plane above the limit. Each plane is well formed, so the count alone causes the error.
    json planes = json::array();
    for (int i = 0; i < 25; ++i) planes.push_back({0, 0, 1, i});
    EXPECT_EQ(errorOf(json{{"planes", planes}}), "A mesh clipper has at most 24 planes");
}

TEST(ClipperJson, WrongJsonTypesRaiseTheLibraryError) {
    // The last two texts fail on shape: a bare string is neither an object nor a list, and the
    // list holds a number where an object belongs.
    for (const char* text : {R"({"enabled": 1})", R"({"listMode": 2})", R"({"capLayer": "3"})", R"({"instances": {}})",
                             R"("text")", R"([3])"}) {
        EXPECT_THROW(parseClippers(json::parse(text)), json::type_error) << text;
    }
}

TEST(ClipperJson, ReadsEveryKeyOntoTheDefaults) {
    // A single object is accepted as well as an array and gives a list of one.
    const auto one = parseClippers(json::parse(R"({"normal": [1, 0, 0]})"));
    ASSERT_EQ(one.size(), 1u);
    SectionPlane expected;
    expected.present = true;
    expected.normal = {1, 0, 0};
    // Comparing the whole record also proves that the keys left out kept their defaults.
    EXPECT_EQ(one[0], expected);

    const auto list = parseClippers(json::parse(R"([
        {"enabled": false, "origin": [1, 2, 3], "normal": [0, -2, 0], "color": [1, 0.5, 0],
         "cameraOnly": true, "objectMaterial": true, "clipLights": true, "caps": false,
         "listMode": "include", "instances": [[4294967294, 1], [5, 3]], "name": "Cut A",
         "planes": [[1, 0, 0, -2], [0, 1, 0, 3.5]], "removeInside": false, "capLayer": 65535, "capScale": 99999},
        {"listMode": "Include", "instances": [[1, 1]], "normal": [0, 0, 0], "planes": []},
        {"listMode": "exclude"}
    ])"));
    ASSERT_EQ(list.size(), 3u);
    const SectionPlane& a = list[0];
    EXPECT_TRUE(a.present);
    EXPECT_FALSE(a.enabled);
    EXPECT_EQ(a.origin, (Vec3d{1, 2, 3}));
    EXPECT_EQ(a.normal, (Vec3d{0, -2, 0}));  // kept as read
    EXPECT_EQ(a.color, (Vec3d{1, 0.5, 0}));
    EXPECT_TRUE(a.cameraOnly && a.objectMaterial && a.clipLights);
    EXPECT_FALSE(a.caps);
    EXPECT_EQ(a.listMode, 2u);
    ASSERT_EQ(a.instances.size(), 2u);
    // The largest span that fits: 4294967294 + 1 = 4294967295. The span [4294967295, 1] in the
    // fault table sums to one more, which 32 bits cannot hold, and is rejected.
    EXPECT_EQ(a.instances[0], (ClipperInstanceSpan{4294967294u, 1}));
    EXPECT_EQ(a.name, "Cut A");
    EXPECT_TRUE(a.mesh);
    EXPECT_EQ(a.planes[1], (ClipperPlane{0, 1, 0, 3.5}));
    EXPECT_FALSE(a.removeInside);
    EXPECT_EQ(a.capLayer, 65535u);
    EXPECT_EQ(a.capScale, 99999.0);

    // "Include" with a capital is every instance; spans are read whatever the mode.
    EXPECT_EQ(list[1].listMode, 0u);
    EXPECT_EQ(list[1].instances.size(), 1u);
    // A zero normal is allowed when the object has "planes", even an empty list: a single-plane clipper.
    EXPECT_FALSE(list[1].mesh);
    EXPECT_EQ(list[1].normal, (Vec3d{0, 0, 0}));
    EXPECT_EQ(list[2].listMode, 1u);
    // An empty array is valid input that means no clippers, not an error.
    EXPECT_TRUE(parseClippers(json::array()).empty());
}

TEST(ClipperJson, LongNamesAreCutTo256Utf16Units) {
    EXPECT_EQ(parseClipper(json{{"name", std::string(300, 'n')}}).name, std::string(256, 'n'));
    // 255 units then a character outside the basic plane: the pair is not split.
    const std::string name = std::string(255, 'n') + "\xF0\x9F\x98\x80" + "tail";
    // The character needs two UTF-16 units, and 255 + 2 = 257 exceeds 256, so it is dropped whole.
    // The cut ends the name there: "tail" is not pulled forward into the free unit.
    EXPECT_EQ(parseClipper(json{{"name", name}}).name, std::string(255, 'n'));
    // Each accented letter is two UTF-8 bytes but one UTF-16 unit. 254 + 2 = 256 units keeps two
    // of the three letters, although the result is 258 bytes long; a limit counted in bytes would
    // cut too early.
    const std::string accented = std::string(254, 'n') + "\xC3\xA9\xC3\xA9\xC3\xA9";
    EXPECT_EQ(parseClipper(json{{"name", accented}}).name, std::string(254, 'n') + "\xC3\xA9\xC3\xA9");
}

TEST(SectionPlane, DefaultsEqualityAndMoves) {
    const SectionPlane d;
    EXPECT_FALSE(d.present);
    EXPECT_TRUE(d.enabled && d.caps && d.removeInside);
    EXPECT_EQ(d.normal, (Vec3d{0, 0, 1}));
    EXPECT_EQ(d.color, (Vec3d{0.6, 0.03, 0.03}));
    EXPECT_EQ(d.listMode, 0u);
    EXPECT_EQ(d.capScale, 1.0);
    EXPECT_FALSE(d.mesh);

    SectionPlane a;
    a.name = "cut";
    a.planes = {{1, 0, 0, 2}};
    a.instances = {{3, 4}};
    SectionPlane b = a;
    EXPECT_EQ(a, b);
    // Changing the copy must leave the source alone, so the lists are copied and not shared.
    b.planes[0].d = 3;
    EXPECT_NE(a, b);
    EXPECT_EQ(a.planes[0].d, 2);

    SectionPlane n = a;
    n.capScale = std::nan("");
    const SectionPlane nCopy = n;
    EXPECT_NE(n, nCopy);  // a NaN member never compares equal, so the clipper is sent again

    SectionPlane moved = std::move(a);
    // The language leaves a moved-from string valid but unspecified, so the empty name checked
    // below is a promise of this record that goes beyond the standard's.
    EXPECT_TRUE(a.planes.empty());
    EXPECT_TRUE(a.instances.empty());
    EXPECT_TRUE(a.name.empty());
    EXPECT_EQ(moved.name, "cut");
    a = moved;  // a moved-from record can be reused
    EXPECT_EQ(a, moved);
}

}  // namespace
