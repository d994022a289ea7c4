/*
 * Feeds live scene updates, written as JSON text, to parseLiveDelta and checks both what it
 * refuses and what it fills in. A refused value raises InstanceTransformError with a fixed
 * sentence, while a wrong JSON type or an absent member raises the JSON library's own exception.
 * Accepted updates are compared field by field with the resulting LiveDelta. The updates are
 * parsed mostly as ordered_json, which keeps the members in the order the host wrote them, and one
 * test compares that with the plain, name-sorted model.
 */
#include "live/delta_parser.h"

#include "renderer/core/instance_transform.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::ordered_json;

// A light record object of the given type, area and flags; the rest well-formed.
std::string lightRecord(int type, double area, unsigned flags, double directional = 0.5,
                        const std::string& extra = "") {
    // The extra text lands just before the closing brace, so it must begin with a comma.
    // std::to_string writes six decimals, enough for 0.995 to arrive as 0.995000.
    return R"({"position":[0,0,2],"type":)" + std::to_string(type) + R"(,"color":[1,1,1],"radiance":10,)"
           R"("axisU":[0.5,0,0],"radius":0.1,"axisV":[0,0.5,0],"area":)" + std::to_string(area) +
           R"(,"normal":[0,0,-1],"flags":)" + std::to_string(flags) +
           R"(,"directional":)" + std::to_string(directional) + extra + "}";
}

// Retire runs of one bundle summing to `total` instances (runs of at most 4M).
std::string bundleRetiring(double total) {
    // Each run starts where the one before ended, so none overlap. A total of 16777216 gives four
    // runs of 4000000, starting at 0, 4000000, 8000000 and 12000000, and a last one of 777216
    // starting at 16000000.
    std::string runs;
    double first = 0;
    while (total > 0) {
        const double count = total > 4000000 ? 4000000 : total;
        runs += (runs.empty() ? "" : ",") + std::string("[") + std::to_string(static_cast<long long>(first)) + "," +
                std::to_string(static_cast<long long>(count)) + "]";
        first += count;
        total -= count;
    }
    return R"({"bundle":"C:/adds/a","retire":[)" + runs + "]}";
}

// Only the parser's own error is turned into text. A JSON library exception escapes and fails the
// calling test, so an ill-typed update cannot pass for a refused one.
std::string parseError(const std::string& text) {
    try {
        parseLiveDelta(ordered_json::parse(text));
    } catch (const InstanceTransformError& error) {
        return error.what();
    }
    return "(accepted)";
}

TEST(LiveDeltaParser, EveryFaultCarriesItsSentence) {
    // The message is the whole expected sentence, compared exactly, so rewording one in the parser
    // breaks its row here. "(accepted)" is what parseError() returns when nothing was thrown; the
    // row that expects it sits beside a refused one to show which texture dimensions pass.
    struct Case { std::string update; std::string message; };
    // Several rows sit right on a limit. The retire total is 2^24 + 1, one more than allowed, and
    // the run [4294967295, 1] ends at 2^32, beyond 32 bits. The visibility run of 3 from instance
    // 10 covers 10, 11 and 12, so naming 11 again is a duplicate. The "not finite" sentences also
    // cover a finite but far too large 1e9 and the boolean true. The record holding only a short
    // position gets the size sentence, so that size is checked before the absent members are
    // noticed.
    const Case cases[] = {
        {R"({"materials":[{"layer":0}]})", "Duplicate or invalid material layer"},
        {R"({"materials":[{"layer":3},{"layer":3}]})", "Duplicate or invalid material layer"},
        {R"({"materials":[{"layer":65536}]})", "Invalid material layer"},
        {R"({"materials":[{"layer":2.5}]})", "Invalid material layer"},
        {R"({"materials":[{"layer":1,"color":[1,1,1,1]}]})", "Material colour needs three values"},
        {R"({"materials":[{"layer":1,"color":[1,2,1]}]})", "Material colour outside the supported range"},
        {R"({"materials":[{"layer":1,"map":""}]})", "Invalid material map path"},
        {R"({"materials":[{"layer":1,"map":"C:maps/oak.png"}]})", "Material map path must be absolute"},
        {R"({"materials":[{"layer":1,"color":[1,1,1],"map":"D:\\oak.png"}]})", "Material colour and map are exclusive"},
        {R"({"materials":[{"layer":1,"cc":{"gamma":0.05}}]})", "Colour correction gamma outside the supported range"},
        {R"({"assign":[{"instance":1,"from":0,"layer":2}]})", "Invalid material layer in assignment"},
        {R"({"assign":[{"instance":1,"from":2,"layer":3},{"instance":1,"from":2,"layer":4}]})",
         "Duplicate material assignment"},
        {R"({"environmentMap":"hdri/dusk"})", "Environment map folder must be an absolute path"},
        {R"({"add":[]})", "An add section holds 1..16 bundles"},
        {R"({"add":[{"bundle":"adds/a"}]})", "Add bundle must be an absolute folder"},
        {R"({"add":[{"bundle":"C:/a","retire":[[1,2,3]]}]})", "Retire runs are [first, count]"},
        {R"({"add":[{"bundle":"C:/a","retire":[[4294967295,1]]}]})", "Invalid retire run"},
        {"{\"add\":[" + bundleRetiring(16777217) + "]}", "An add retires at most 16M instances"},
        {R"({"cameras":[{"source":"cam"},{"name":"x"}]})", "Host cameras need a source identity"},
        {R"({"lights":[{"id":1048576,"enabled":true}]})", "Invalid light id"},
        {R"({"lights":[{"id":4,"enabled":true},{"id":4,"enabled":false}]})", "Duplicate light in batch"},
        {R"({"lights":[{"id":1,"name":"Lamp"}]})", "Light edit carries no change"},
        {R"({"lights":[{"id":1,"profile":[2,1,0,0,0,0]}]})", "An IES profile needs an IES light record"},
        {R"({"lights":[{"id":1,"profile":[2,1,0,0,0]}]})", "Invalid IES profile dimensions"},
        {R"({"lights":[{"id":1,"profile":[2,1,0,0,4097,0]}]})", "Invalid IES profile value"},
        {R"({"lights":[{"id":1,"record":)" + lightRecord(1, 0, 0) + "}]}", "Light area must be positive"},
        {R"({"lights":[{"id":1,"record":)" + lightRecord(1, 1, 0, 0.995) + "}]}",
         "Light directionality outside the supported range"},
        {R"({"lights":[{"id":1,"record":)" + lightRecord(1, 1, 0x20) + "}]}", "IES light records are point lights"},
        {R"({"lights":[{"id":1,"record":)" + lightRecord(3, 0, 0x400000) + "}]}",
         "Light textures are on rect / disc lights"},
        {R"({"lights":[{"id":1,"record":)" + lightRecord(2, 1, 0x400000) + R"(,"profile":[2,2,0,0,0,0]}]})",
         "Invalid light texture dimensions"},
        {R"({"lights":[{"id":1,"record":)" + lightRecord(2, 1, 0x400000) + R"(,"profile":[1,1,0,0,0,0,0,0]}]})",
         "(accepted)"},
        {R"({"lights":[{"id":1,"record":{"position":[0,0,0],"type":3,"color":[-1,0,0],"radiance":1,"axisU":[1,0,0],)"
         R"("radius":0,"axisV":[-2,-2,0],"area":0,"normal":[0,0,1],"flags":0,"directional":0}}]})",
         "Light colour must not be negative"},
        {R"({"lights":[{"id":1,"record":{"position":[0,0]}}]})", "Light position has the wrong size"},
        {R"({"lights":[{"id":1,"record":{"position":[0,0,1e9]}}]})", "Light position is not finite"},
        {R"({"lightLinks":[[1,2],[3]]})", "Light link entries are [instance, mask]"},
        {R"({"lightLinks":[[4000000,1]]})", "Invalid light link entry"},
        {R"({"visibility":[{"instance":1,"count":0,"visible":true}]})", "Invalid visibility range"},
        {R"({"visibility":[{"instance":10,"count":3,"visible":false},{"instance":11,"visible":true}]})",
         "Duplicate instance in visibility batch"},
        {R"({"visibility":[{"instance":-1,"visible":true}]})", "Invalid instance ID"},
        {R"({"environment":{"exposure":1,"sunSize":2}})", "Unsupported environment field sunSize"},
        {R"({"environment":{"exposure":true}})", "Environment value is not finite"},
        // Sections are read in a fixed order: materials before lights whatever the text says.
        {R"({"lights":[{"id":1}],"materials":[{"layer":0}]})", "Duplicate or invalid material layer"},
    };
    // The update is printed with a failure because some sentences belong to more than one row.
    for (const Case& c : cases) EXPECT_EQ(parseError(c.update), c.message) << c.update;
}

TEST(LiveDeltaParser, WrongJsonTypesAndMissingMembersRaiseTheLibraryError) {
    // A layer of "3" ends here, while the number 2.5 gets a sentence of the parser's own: the type
    // fails in the library before the value is looked at. Code that calls the parser has to expect
    // both kinds of exception.
    for (const char* update : {R"({"materials":{}})", R"({"materials":[{"layer":"3"}]})",
                               R"({"visibility":[{"instance":1}]})", R"({"lights":[{"id":1,"record":[]}]})",
                               R"({"add":[{"bundle":7}]})"}) {
        EXPECT_THROW(parseLiveDelta(ordered_json::parse(update)), nlohmann::json::exception) << update;
    }
}

TEST(LiveDeltaParser, AcceptedSectionsFillTheDelta) {
    // An unknown section is ignored, and an empty materials list counts as no change. An empty add
    // list, in contrast, is refused.
    EXPECT_EQ(parseLiveDelta(ordered_json::parse(R"({"other":1,"materials":[]})")), LiveDelta{});

    // Two bundles each retire the full 16777216 instances, which shows that the limit holds per
    // bundle and not for their sum. Instance 7 is assigned twice without being a duplicate, since
    // the layers it changes from differ (2 and 3).
    const LiveDelta d = parseLiveDelta(ordered_json::parse(
        R"({"materials":[{"layer":5,"map":"\\\\server\\maps\\oak.png","roughness":0.25,"cc":{}}],)"
        R"("assign":[{"instance":7,"from":2,"layer":5},{"instance":7,"from":3,"layer":5}],)"
        R"("environmentMap":"/srv/hdri/dusk",)"
        R"("add":[)" + bundleRetiring(16777216) + "," + bundleRetiring(16777216) +
        R"(,{"bundle":"E:\\adds\\c","hidden":true}],)"
        R"("cameras":[{"source":"cam","fov":40}],)"
        R"("lights":[{"id":3,"record":)" + lightRecord(3, 0, 0x20, 1, R"(,"diffuse":2,"padding":200)") +
        R"(,"profile":[2,1,0,0,0,0],"name":)" + "\"" + std::string(300, 'n') + "\"" +
        R"(},{"id":4,"name":12,"intensityScale":3}],)"
        R"("lightLinks":[[5,3],[2,1],[5,7]],)"
        R"("visibility":[{"instance":10,"count":3,"visible":false}],)"
        R"("environment":{"sunAzimuth":90,"exposure":-1.5},)"
        R"("clippers":{"origin":[0,0,1]},"clipper":"not a clipper"})"));

    ASSERT_EQ(d.materials.size(), 1u);
    EXPECT_EQ(d.materials[0].map, std::filesystem::path("\\\\server\\maps\\oak.png"));
    EXPECT_EQ(d.materials[0].roughness, 0.25f);
    // An empty "cc" object still counts as given: it sets a correction made of default values.
    EXPECT_EQ(d.materials[0].cc, LiveColourCorrection{});
    EXPECT_FALSE(d.materials[0].color.has_value());
    EXPECT_EQ(d.assignments, (std::vector<LiveAssignment>{{7, 2, 5}, {7, 3, 5}}));
    EXPECT_EQ(d.environmentMap, std::filesystem::path("/srv/hdri/dusk"));
    EXPECT_EQ(d.addBundles.size(), 3u);
    // One flag serves the whole delta; the third bundle alone asks for it.
    EXPECT_TRUE(d.addHidden);
    EXPECT_EQ(d.retire.size(), 10u);  // five runs of each bundle
    // The cameras stay JSON text, with each member in the host's order.
    EXPECT_EQ(d.cameras, R"([{"source":"cam","fov":40}])");

    ASSERT_EQ(d.lights.size(), 2u);
    const LiveLightEdit& ies = d.lights[0];
    ASSERT_TRUE(ies.record.has_value());
    EXPECT_EQ(ies.record->diffuse, 2.0f);
    // The record names no specular, so this is the default. Diffuse was given as 2.
    EXPECT_EQ(ies.record->specular, 1.0f);
    EXPECT_EQ(ies.record->padding, 0.0f);  // an IES record never takes the drop-off
    EXPECT_EQ(ies.profile, (std::vector<float>{2, 1, 0, 0, 0, 0}));
    EXPECT_EQ(ies.name, std::string(256, 'n'));
    // A name that is not text is dropped without an error. The edit itself stands because it also
    // carries an intensity scale.
    EXPECT_TRUE(d.lights[1].name.empty());
    EXPECT_EQ(d.lights[1].intensityScale, 3.0f);

    // The pairs become a table indexed by instance, as long as the highest one needs: 5 + 1 = 6
    // entries. Instances not named hold 0, and of the two masks for instance 5 the later, 7, wins.
    EXPECT_EQ(d.lightLinks, (std::vector<std::uint32_t>{0, 0, 1, 0, 0, 7}));
    EXPECT_EQ(d.visibility, (std::vector<LiveVisibilityEdit>{{10, false}, {11, false}, {12, false}}));
    EXPECT_EQ(d.environment, R"({"sunAzimuth":90,"exposure":-1.5})");
    // With both spellings present "clippers" is taken and "clipper" is not even checked, though
    // its value here is no object.
    EXPECT_EQ(d.clippers, R"({"origin":[0,0,1]})");
}

TEST(LiveDeltaParser, BothObjectModelsReadTheSameDelta) {
    const std::string update =
        R"({"lights":[{"id":2,"color":[1,0.5,0]}],"clipper":{"origin":[0,0,1]},)"
        R"("environment":{"sunAzimuth":90,"exposure":-1.5}})";
    // The same text goes through both models, so a difference can come only from how they store
    // members. This update uses the single "clipper" spelling.
    LiveDelta ordered = parseLiveDelta(ordered_json::parse(update));
    LiveDelta plain = parseLiveDelta(nlohmann::json::parse(update));
    // Only the order of the environment members differs: the host's, or by name.
    EXPECT_EQ(ordered.environment, R"({"sunAzimuth":90,"exposure":-1.5})");
    EXPECT_EQ(plain.environment, R"({"exposure":-1.5,"sunAzimuth":90})");
    // Cleared on both sides so that the comparison below covers the other fields of the delta.
    ordered.environment.clear();
    plain.environment.clear();
    EXPECT_EQ(ordered, plain);

    // With two unknown fields the host's first one is named.
    EXPECT_EQ(parseError(R"({"environment":{"zenith":1,"alpha":2}})"), "Unsupported environment field zenith");
}

TEST(LiveDeltaParser, HostPathsAreAbsoluteInWindowsAndPosixForms) {
    // A drive letter needs a separator after it: "C:scene" depends on that drive's current folder,
    // and "\scene" on the current drive. std::filesystem would judge these by the platform it runs
    // on, where "/srv/scene" is not absolute on Windows nor "C:\scene" on POSIX; here both forms
    // must pass.
    struct Case { const char* path; bool absolute; };
    for (const Case c : {Case{"C:\\scene", true}, Case{"z:/scene", true}, Case{"\\\\server\\share", true},
                         Case{"\\\\?\\C:\\long", true}, Case{"/srv/scene", true}, Case{"C:scene", false},
                         Case{"\\scene", false}, Case{"scene\\a", false}, Case{"1:/scene", false}, Case{"", false}})
        EXPECT_EQ(isLiveAbsolutePath(c.path), c.absolute) << c.path;
}

}  // namespace
