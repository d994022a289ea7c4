// Live snapshots and host cameras: every refusal as a table, the defaults, and snapshots
// written and read back to equal records with floats exact.
#include "live/snapshot_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace {

using nlohmann::json;

// The sentence of a refused read ("" when it passed); `kind` says which error type it was.
std::string refusal(const std::function<void()>& read, std::string* kind = nullptr) {
    // Handlers are tried from top to bottom, so a type must stand above any base class of it to
    // get its own kind. An exception that matches none of them leaves this function and fails the
    // running test.
    try {
        read();
    } catch (const InstanceTransformError& e) {
        if (kind) *kind = "transform";
        return e.what();
    } catch (const json::exception& e) {
        // json::exception derives from std::exception and not from std::runtime_error, so it needs
        // its own handler. A fixed word replaces the library's text, which keeps the tables free
        // of its wording.
        if (kind) *kind = "json";
        return "json";
    } catch (const std::runtime_error& e) {
        if (kind) *kind = "runtime";
        return e.what();
    }
    // Reached only when the read returned; `kind` is then left as the caller set it.
    return "";
}

// Parsing happens inside the lambda, so text that is not valid JSON also comes back as "json"
// instead of ending the test.
std::string snapshotRefusal(const std::string& text, bool additions = true, std::string* kind = nullptr) {
    return refusal([&] { parseLiveSnapshot(json::parse(text), additions); }, kind);
}

std::string cameraRefusal(const std::string& text) {
    return refusal([&] { parseCameraJson(json::parse(text)); });
}

// The members come without their outer braces, so a case can append more, such as `,"roll":3.2`,
// before the caller closes the object.
const std::string kCamera = R"("azimuth":0.5,"elevation":0.2,"distance":10,"fieldOfView":45,"focus":[1,2,3])";

}  // namespace

TEST(LiveSnapshotReader, Refusals) {
    // Seventeen absolute paths, "/a/0" to "/a/16", are one more than the limit of 16, so only
    // their number can be refused.
    const std::string bundles17 = [] {
        std::string s;
        for (int i = 0; i < 17; ++i) s += std::string(i ? "," : "") + "\"/a/" + std::to_string(i) + "\"";
        return s;
    }();
    // Some rows also fix the order of the checks: a bad transform instance comes with an empty
    // matrix, yet the instance is what gets reported. Others sit just past a 32-bit edge:
    // 4294967296 is 2^32, and the retire run 4294967290 + 10 ends at 4294967300. The matrix with
    // two equal rows has determinant zero although its entries are ordinary. The last row leaves
    // out the instance, and the JSON library's own exception comes through.
    const struct {
        std::string text;
        std::string message;
        std::string kind;
    } cases[] = {
        {R"({"additions":[{"bundles":["relative/a"]}]})", "Live snapshot add bundles must be absolute folders", "runtime"},
        {R"({"additions":[{"bundles":[""]}]})", "Live snapshot add bundles must be absolute folders", "runtime"},
        {R"({"additions":[{"bundles":["/)" + std::string(4096, 'a') + R"("]}]})",
         "Live snapshot add bundles must be absolute folders", "runtime"},
        {R"({"additions":[{"bundles":[]}]})", "A live snapshot add holds 1..16 bundles", "runtime"},
        {R"({"additions":[{"bundles":[)" + bundles17 + "]}]}", "A live snapshot add holds 1..16 bundles", "runtime"},
        {R"({"additions":[{"bundles":["/a"],"first":-1}]})", "Invalid live snapshot add instance", "runtime"},
        {R"({"additions":[{"bundles":["/a"],"first":4294967296}]})", "Invalid live snapshot add instance", "runtime"},
        {R"({"additions":[{"bundles":["/a"],"count":1.5}]})", "Invalid live snapshot add count", "runtime"},
        {R"({"additions":[{"bundles":["/a"],"count":1e300}]})", "Invalid live snapshot add count", "runtime"},
        {R"({"additions":[{"bundles":["/a"],"retire":[[1]]}]})", "Invalid live snapshot retire run", "runtime"},
        {R"({"additions":[{"bundles":["/a"],"retire":[[1,"2"]]}]})", "Invalid live snapshot retire run", "runtime"},
        {R"({"additions":[{"bundles":["/a"],"retire":[[-3,1]]}]})", "Invalid live snapshot retire instance", "runtime"},
        {R"({"additions":[{"bundles":["/a"],"retire":[[3,-1e20]]}]})", "Invalid live snapshot retire count", "runtime"},
        {R"({"additions":[{"bundles":["/a"],"retire":[[10,0]]}]})", "Invalid live snapshot retire run", "runtime"},
        {R"({"additions":[{"bundles":["/a"],"retire":[[4294967290,10]]}]})", "Invalid live snapshot retire run", "runtime"},
        {R"({"transforms":[{"instance":-1,"worldFromObject":[]}]})", "Invalid live snapshot instance", "runtime"},
        {R"({"transforms":[{"instance":2.5,"worldFromObject":[]}]})", "Invalid live snapshot instance", "runtime"},
        {R"({"transforms":[{"instance":1,"worldFromObject":[1,0,0,0,0,1,0,0,0,0,1]}]})",
         "Live snapshot transforms need 3x4 matrices", "runtime"},
        {R"({"transforms":[{"instance":1,"worldFromObject":[0,0,0,0,0,0,0,0,0,0,0,0]}]})",
         "Singular or undersized instance transform", "transform"},
        {R"({"transforms":[{"instance":1,"worldFromObject":[1e-9,0,0,0,0,1e-9,0,0,0,0,1e-9,0]}]})",
         "Singular or undersized instance transform", "transform"},
        {R"({"transforms":[{"instance":1,"worldFromObject":[1,2,3,0,1,2,3,0,0,0,1,0]}]})",
         "Singular or ill-conditioned instance transform", "transform"},
        {R"({"transforms":[{"instance":1,"worldFromObject":[1,0,0,1e9,0,1,0,0,0,0,1,0]}]})",
         "Transform exceeds finite scene coordinate budget", "transform"},
        {R"({"transforms":[{"instance":1,"worldFromObject":[1,0,0,1e300,0,1,0,0,0,0,1,0]}]})",
         "Transform exceeds finite scene coordinate budget", "transform"},
        {R"({"materials":[{"layer":3},{"layer":3}]})", "Duplicate or invalid material layer", "transform"},
        {R"({"assignBatches":[[{"instance":1,"from":0,"layer":3}]]})", "Invalid material layer in assignment", "transform"},
        {R"({"transforms":[{"worldFromObject":[]}]})", "json", "json"},
    };
    for (const auto& c : cases) {
        // A fresh string per row means a row that is wrongly accepted shows an empty kind, not the
        // one from the row before.
        std::string kind;
        // The text is cut to 120 characters because one row carries a path of over 4096.
        EXPECT_EQ(snapshotRefusal(c.text, true, &kind), c.message) << c.text.substr(0, 120);
        EXPECT_EQ(kind, c.kind) << c.text.substr(0, 120);
    }
    // With additions off, even malformed additions are not looked at.
    EXPECT_EQ(snapshotRefusal(R"({"additions":[{"bundles":"nonsense"}]})", false), "");
}

TEST(LiveSnapshotReader, DefaultsAndBatches) {
    // An unknown key is ignored, and the result equals a default snapshot.
    EXPECT_EQ(parseLiveSnapshot(json::parse(R"({"other":1})"), true), LiveSnapshot{});
    const LiveSnapshot s = parseLiveSnapshot(
        json::parse(R"({"additions":[{"bundles":["/b/one","C:/b/two"]}],
                        "assignBatches":[[],[{"instance":1,"from":2,"layer":3}],[{"instance":1,"from":2,"layer":4}]]})"),
        true);
    // The addition gives only bundles, so the values below are what absent keys turn into. A path
    // with a drive letter counts as absolute, just like one with a leading slash.
    ASSERT_EQ(s.additions.size(), 1u);
    EXPECT_EQ(s.additions[0].first, 0u);
    EXPECT_EQ(s.additions[0].count, 0u);
    EXPECT_FALSE(s.additions[0].hidden);
    ASSERT_EQ(s.assignBatches.size(), 3u);
    // An empty batch keeps its place, so later batches do not move up. The last two batches name
    // the same instance and source and stay separate, in the order sent.
    EXPECT_TRUE(s.assignBatches[0].empty());
    EXPECT_EQ(s.assignBatches[2][0].layer, 4u);
}

TEST(LiveSnapshotWriter, RetireRunsAreWrittenOnlyWhereAnAdditionHasThem) {
    LiveSnapshot s;
    s.additions.push_back({{"/adds/a"}, false, 40, 3, {}});
    s.additions.push_back({{"/adds/b"}, true, 43, 2, {{120, 3}}});
    const json written = writeLiveSnapshot(s);
    const json& additions = written.at("additions");
    ASSERT_EQ(additions.size(), 2u);
    // The key must be missing altogether; an empty array would fail here.
    EXPECT_FALSE(additions[0].contains("retire")) << written.dump();
    EXPECT_EQ(additions[1].at("retire"), json::parse("[[120,3]]")) << written.dump();
}

TEST(LiveSnapshotReader, WrittenSnapshotsReadBackExactly) {
    // The fixed seed makes the engine give the same sequence on every run, so a failure can be
    // repeated with the same standard library.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0, 1);
    // Values are narrowed to float before they enter the snapshot, so the comparison is with
    // floats that really exist. Each call advances the shared generator, so adding or moving a
    // call changes every later value.
    auto f = [&](double lo, double hi) { return static_cast<float>(lo + (hi - lo) * unit(rng)); };
    LiveSnapshot s;
    // The second run ends at 4294967290 + 5 = 4294967295, which still fits 32 bits; the refusal
    // table uses a count of 10 from the same start.
    s.additions.push_back({{"/adds/a", "/adds/b"}, true, 40, 3, {{1, 2}, {4294967290u, 5}}});
    s.additions.push_back({{"C:/adds/c"}, false, 0, 0, {}});
    for (std::uint32_t i = 0; i < 5; ++i) {
        // The twelve values are three rows of four, with the translation last in each row. The 3x3
        // part is upper triangular, so its determinant is the product of the diagonal, at least
        // 0.5 * 0.5 * 0.5 = 0.125. That keeps every draw clear of the singular refusals.
        InstanceTransform t{i * 1000, {f(0.5, 2), f(-0.1, 0.1), 0, f(-1e7, 1e7), 0, f(0.5, 2), 0, f(-1, 1), 0, 0,
                                       f(0.5, 2), 0.1f}};
        s.transforms.push_back(t);
    }
    LiveMaterialEdit m;
    m.layer = 7;
    // A third has no exact binary or short decimal form, so it comes back equal only if enough
    // digits are written.
    m.color = Vec3f{f(0, 1), f(0, 1), 1.0f / 3};
    m.roughness = f(0, 1);
    m.metal = true;
    m.ior = 1.5f;
    m.emission = Vec3f{f(0, 1000), 0, 1e6f};
    // This is the smallest positive float, about 1.4e-45; rounding it to zero on the way would
    // break the equality below.
    m.opacity = std::nextafter(0.0f, 1.0f);
    m.cc = LiveColourCorrection{true, f(-180, 180), 5, {0.1f, 0.2f, 0.3f}, 7, -3, 4, 2.2f};
    // Only a layer and a map are set, so the fields left alone must also read back as they were.
    LiveMaterialEdit map;
    map.layer = 8;
    map.map = "/textures/wood.png";
    s.delta.materials = {m, map};
    LiveLightEdit l;
    l.id = 3;
    // The record is given a value first because the lines below write through it.
    l.record = SceneLight{};
    l.record->type = 3;
    l.record->flags = 0x20;
    l.record->color = {f(0, 5), 1, 1};
    l.record->radiance = f(0, 1e6);
    l.record->normal = {0, 0, -1};
    l.profile = {3, 2, 0.5f, f(0, 4096), 1, 2, 3, 4, 5, 6};
    // The escaped bytes are one two-byte UTF-8 character. The JSON library's dump() throws by
    // default on invalid UTF-8, so names must be valid.
    l.name = "Lamp \xC3\xA9";
    l.intensityScale = f(0, 10);
    // The counterpart to the full light: just an ID and the off switch, with no record.
    LiveLightEdit off;
    off.id = 4;
    off.enabled = false;
    s.delta.lights = {l, off};
    s.delta.visibility = {{5, false}, {9, true}};
    s.delta.environmentMap = "/env/sky";
    s.assignBatches = {{}, {{1, 2, 3}, {2, 2, 3}}, {{1, 2, 5}}};
    const json written = writeLiveSnapshot(s);
    // Going through dump() and parse() puts the number formatting under test too, which comparing
    // the JSON tree alone would miss.
    EXPECT_EQ(parseLiveSnapshot(json::parse(written.dump()), true), s) << written.dump();
    // Writing what was read must give the same text, so a save and load cycle does not drift.
    EXPECT_EQ(writeLiveSnapshot(parseLiveSnapshot(json::parse(written.dump()), true)).dump(), written.dump());
    // Nothing is written for an empty snapshot, not even empty lists.
    EXPECT_EQ(writeLiveSnapshot(LiveSnapshot{}).dump(), "{}");
}

TEST(LiveCameraReader, RefusalsAndDefaults) {
    // Rows built on kCamera start from a valid orbit, so just the appended part can be at fault.
    // The up vector [0,0.1,1] has length about 1.005 and passes the unit check, but its dot
    // product with the forward vector is 0.1, so it is refused as not perpendicular.
    const struct {
        std::string fields;
        std::string message;
    } cases[] = {
        {R"("azimuth":0,"elevation":1.5,"distance":10,"fieldOfView":45,"focus":[0,0,0])", "Camera value outside supported range"},
        {R"("azimuth":1e6,"elevation":0,"distance":10,"fieldOfView":45,"focus":[0,0,0])", "Camera value outside supported range"},
        {R"("azimuth":0,"elevation":0,"distance":0.5,"fieldOfView":45,"focus":[0,0,0])", "Camera value outside supported range"},
        {R"("azimuth":0,"elevation":0,"distance":10,"fieldOfView":101,"focus":[0,0,0])", "Camera value outside supported range"},
        {kCamera + R"(,"roll":3.2)", "Camera value outside supported range"},
        {R"("azimuth":0,"elevation":0,"distance":10,"fieldOfView":45,"focus":[0,0])", "Expected camera focus XYZ"},
        {R"("azimuth":0,"elevation":0,"distance":10,"fieldOfView":45,"focus":[0,0,2e6])", "Invalid camera focus"},
        {kCamera + R"(,"view":{"eye":[0,0],"forward":[0,1,0],"up":[0,0,1]})", "Expected camera view XYZ"},
        {kCamera + R"(,"view":{"eye":[0,0,1e7],"forward":[0,1,0],"up":[0,0,1]})", "Invalid camera view"},
        {kCamera + R"(,"view":{"eye":[0,0,0],"forward":[0,2,0],"up":[0,0,1]})", "Camera view direction is not a unit vector"},
        {kCamera + R"(,"view":{"eye":[0,0,0],"forward":[0,1,0],"up":[0,0,0.4]})", "Camera view direction is not a unit vector"},
        {kCamera + R"(,"view":{"eye":[0,0,0],"forward":[0,1,0],"up":[0,0.1,1]})", "Camera view up is not perpendicular"},
        {kCamera + R"(,"view":{"eye":[0,0,0],"forward":[0,1,0],"up":[0,0,1],"fieldOfView":171})",
         "Camera view value outside supported range"},
        {kCamera + R"(,"view":{"eye":[0,0,0],"forward":[0,1,0],"up":[0,0,1],"clipNear":-1})",
         "Camera view value outside supported range"},
        {kCamera + R"(,"view":{"eye":[0,0,0],"forward":[0,1,0],"up":[0,0,1],"clipFar":1e300})",
         "Camera view value outside supported range"},
    };
    for (const auto& c : cases) EXPECT_EQ(cameraRefusal("{" + c.fields + "}"), c.message) << c.fields;

    // Without a view, the view's field of view stays 0 and the source stays empty; neither is
    // filled from the orbit.
    const LiveCameraPose orbit = parseCameraJson(json::parse("{" + kCamera + "}"));
    EXPECT_EQ(orbit.roll, 0.0f);
    EXPECT_FALSE(orbit.hasView);
    EXPECT_EQ(orbit.viewFieldOfView, 0.0f);
    EXPECT_EQ(orbit.source, "");
    const LiveCameraPose view =
        parseCameraJson(json::parse("{" + kCamera + R"(,"view":{"eye":[1,2,3],"forward":[0,1.2,0],"up":[0,0,1]}})"));
    EXPECT_TRUE(view.hasView);
    // A forward vector of length 1.2 is accepted and scaled to length 1, while the table refuses
    // length 2.
    EXPECT_EQ(view.forward, (Vec3f{0, 1, 0}));
    // The view gives no field of view of its own, so it takes the orbit's 45.
    EXPECT_EQ(view.viewFieldOfView, 45.0f);
    EXPECT_EQ(view.source, "viewport");
    const LiveCameraPose named = parseCameraJson(json::parse(
        "{" + kCamera + R"(,"view":{"eye":[1,2,3],"forward":[0,1,0],"up":[0,0,1],"source":")" + std::string(300, 's') + "\"}}"));
    // A source name that is too long is cut, not refused: 300 characters become 256.
    EXPECT_EQ(named.source, std::string(256, 's'));
}
