// The side inputs of a batch render: the instance transforms file, the sequence envelope,
// the two material-audit blocks, the light-value keys resolved against the audit files, and
// a fuzz of every reader (a mutated file is read or refused with an exception, never more).
#include "batch/material_tags.h"
#include "batch/batch_state.h"
#include "batch/scene_inputs.h"
#include "batch/sequence_frame.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>

#include "app/process/log_stream.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Binary mode keeps the bytes exactly as given, which the byte-order marks and the test at the
// size cap rely on. Truncating lets a test rewrite one path case after case.
void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The entries go in as raw JSON text, already joined by commas; an empty string gives an empty
// transforms array.
std::string transformsText(const std::string& scene, const std::string& entries) {
    return R"({"format":"PentraxInstanceTransforms","version":1,"scene":")" + scene + R"(","transforms":[)" + entries +
           "]}";
}

// Twelve numbers in three rows of four, so the translation sits at indexes 3, 7 and 11, the last
// of each row.
const char* kIdentity = R"({"instance":3,"worldFromObject":[1,0,0,0,0,1,0,0,0,0,1,0]})";

// An empty result means that nothing was thrown, so a test can expect "" for success and a
// sentence for a refusal. Anything not derived from std::exception passes through and fails the
// test.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The scene file holds just "x": the readers under test need it to exist, not to be a real scene.
// It lies one folder down so that a path such as "../scene/./scene.pgr" has something to resolve
// through.
struct Fixture {
    fs::path folder = test_support::freshFolder("batch-inputs");
    StudioProject project;
    Fixture() {
        fs::create_directories(folder / "scene");
        writeText(folder / "scene" / "scene.pgr", "x");
        project.scenePath = folder / "scene" / "scene.pgr";
    }
};

}  // namespace

// Each case rewrites the same file beside the scene, since a relative scene name is resolved from
// there.
TEST(InstanceTransformsFile, EveryRuleAndItsSentence) {
    Fixture f;
    const fs::path file = f.folder / "scene" / "moves.json";
    struct Case {
        std::string text;
        const char* error;  // empty: read
    };
    const std::string row = "[1,0,0,0,0,1,0,0,0,0,1,0]";
    auto entry = [](const std::string& instance, const std::string& matrix) {
        return R"({"instance":)" + instance + R"(,"worldFromObject":)" + matrix + "}";
    };
    std::string many;
    // 4097 entries, one past the limit of 4096. The comma goes before each entry but the first.
    for (int i = 0; i < 4097; ++i) many += std::string(i ? "," : "") + kIdentity;
    // The first three rows name one scene in three ways: relative, absolute and through dot
    // segments. The ids sit on both sides of the 32-bit limit: 4294967295 is read, 4294967296
    // refused. Two kinds of bad matrix have their own sentences: a 1e-9 scale is too small, while
    // the rows 1,2,3 and 2,4,6 are of normal size but parallel. A translation of 1e8 still fits
    // the coordinate budget and 1.5e8 does not.
    const Case cases[] = {
        {transformsText("scene.pgr", kIdentity), ""},
        {transformsText(f.project.scenePath.string(), kIdentity), ""},
        {transformsText("../scene/./scene.pgr", entry("4294967295", row)), ""},
        {R"({"format":"Other","version":1,"scene":"scene.pgr","transforms":[]})", "Unsupported transform file format"},
        {R"({"format":"PentraxInstanceTransforms","version":2,"scene":"scene.pgr","transforms":[]})",
         "Unsupported transform file format"},
        {transformsText("other.pgr", kIdentity), "filesystem error"},
        {transformsText("scene.pgr", ""), "Transform file needs 1..4096 entries"},
        {transformsText("scene.pgr", many), "Transform file needs 1..4096 entries"},
        {transformsText("scene.pgr", entry("3.5", row)), "Invalid transform instance ID"},
        {transformsText("scene.pgr", entry("-1", row)), "Invalid transform instance ID"},
        {transformsText("scene.pgr", entry("4294967296", row)), "Invalid transform instance ID"},
        {transformsText("scene.pgr", entry("1", "[1,0,0,0]")), "Expected a row-major 3x4 transform"},
        {transformsText("scene.pgr", entry("1", "[0,0,0,0,0,0,0,0,0,0,0,0]")), "Singular or undersized instance transform"},
        {transformsText("scene.pgr", entry("1", "[1e-9,0,0,0,0,1e-9,0,0,0,0,1e-9,0]")),
         "Singular or undersized instance transform"},
        {transformsText("scene.pgr", entry("1", "[1,2,3,0,2,4,6,0,0,0,1,0]")),
         "Singular or ill-conditioned instance transform"},
        {transformsText("scene.pgr", entry("1", "[1,0,0,1e8,0,1,0,0,0,0,1,0]")), ""},
        {transformsText("scene.pgr", entry("1", "[1,0,0,1.5e8,0,1,0,0,0,0,1,0]")),
         "Transform exceeds finite scene coordinate budget"},
        {"[1,2]", "JSON value is not an object"},
        {R"({"format":"PentraxInstanceTransforms","version":1,"transforms":[]})", "key 'scene' not found"},
    };
    // A refusal is matched as a part of the message, because the filesystem and JSON libraries put
    // their own text around it; a success must be exactly empty. The printed text is cut at 120
    // characters, as one case holds thousands of entries.
    for (const Case& c : cases) {
        writeText(file, c.text);
        const std::string error = errorOf([&] { batch::readInstanceTransformsFile(file, f.project); });
        if (!*c.error) EXPECT_EQ(error, "") << c.text.substr(0, 120);
        else EXPECT_NE(error.find(c.error), std::string::npos) << error << " for " << c.text.substr(0, 120);
    }
    // The size cap holds at exactly 4 MiB and is tested before anything is read.
    std::string padded = transformsText("scene.pgr", kIdentity);
    // Trailing spaces are legal JSON whitespace, so the padded text stays valid and its length
    // alone decides. One more space tips it over the cap.
    padded.resize(batch::kTransformFileCap, ' ');
    writeText(file, padded);
    EXPECT_EQ(errorOf([&] { batch::readInstanceTransformsFile(file, f.project); }), "");
    writeText(file, padded + " ");
    EXPECT_EQ(errorOf([&] { batch::readInstanceTransformsFile(file, f.project); }), "Transform file exceeds 4 MiB");
    // A byte-order mark is not skipped in a transforms file.
    writeText(file, "\xEF\xBB\xBF" + transformsText("scene.pgr", kIdentity));
    EXPECT_NE(errorOf([&] { batch::readInstanceTransformsFile(file, f.project); }), "");
}

TEST(SequenceFile, EnvelopeAndSize) {
    Fixture f;
    const fs::path file = f.folder / "frames.json";
    // Unlike a transforms file, a sequence file may start with a byte-order mark.
    writeText(file, "\xEF\xBB\xBF{\"format\":\"PentraxSequence\",\"version\":1,\"width\":640,\"height\":360}");
    const Json seq = batch::readSequenceFile(file);
    std::uint32_t w = 0, h = 0;
    EXPECT_TRUE(batch::sequenceSize(seq, w, h));
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 360u);
    // The size is optional as a pair: the first case has neither member and passes, while a width
    // alone or a fractional width is refused. A missing version counts as an unsupported format.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"format":"K4PentraxSequence","version":1})", ""},
        {R"({"format":"Nope","version":1})", "Unsupported sequence format"},
        {R"({"format":"PentraxSequence"})", "Unsupported sequence format"},
        {R"({"format":"PentraxSequence","version":1,"width":640})",
         "Sequence width/height must be whole numbers from 16 to 8192"},
        {R"({"format":"PentraxSequence","version":1,"width":640.5,"height":360})",
         "Sequence width/height must be whole numbers from 16 to 8192"},
    };
    for (const auto& [text, error] : cases) {
        writeText(file, text);
        // Both calls share one errorOf, so an envelope refusal comes from the first and a size
        // refusal from the second.
        const std::string got = errorOf([&] {
            const Json s = batch::readSequenceFile(file);
            batch::sequenceSize(s, w, h);
        });
        EXPECT_EQ(got, error) << text;
    }
    EXPECT_NE(errorOf([&] { batch::readSequenceFile(f.folder / "missing.json"); }), "");
}

TEST(MaterialAudit, EmissionLayersAndWaterHints) {
    // Of the eight emission entries, layers 3, 7, 10 and 11 remain. The second entry for layer 3,
    // flags 65, layer 0 and the bare string are all passed over without an exception.
    const Json audit = Json::parse(R"({
      "emission": [
        {"layer": 3, "flags": 1, "material": "Lamp", "radiance": [2, 1, 0]},
        {"layer": 7, "flags": 1, "material": "Lamp", "radiance": [0, 0, 0]},
        {"layer": 3, "flags": 1, "material": "Again"},
        {"layer": 9, "flags": 65, "material": "Skipped"},
        {"layer": 10, "flags": 1, "material": "Mtl_Glow_12_brdf", "kind": "neon", "radiance": [1, 2, 3, 4]},
        {"layer": 11, "flags": 1},
        {"layer": 0, "flags": 1},
        "text"
      ],
      "water_hints": [{"layer": 4, "host_sigma_per_metre": [0.1, 0.2, 0.3]}, {"layer": 5, "host_sigma_per_metre": [1, 2]}],
      "glass_shadows": {"layers": [{"layer": 6, "host_shadow": {"enabled": false}},
                                   {"layer": 4, "host_shadow": {"enabled": true, "color": [0.5, 0.5, 0.5]}},
                                   {"layer": 8, "host_shadow": {"enabled": true}}]}
    })");
    const auto layers = batch::readEmissionLayers(&audit, 1024);
    ASSERT_EQ(layers.size(), 4u);
    // Two layers share the name "Lamp", so each gets its layer number to keep the names apart.
    EXPECT_EQ(layers[0].name, "Lamp #3");
    EXPECT_EQ(layers[1].name, "Lamp #7");
    // The radiance is scaled by its largest component: 2, 1, 0 becomes 1, 0.5, 0. All zeros, four
    // components or no usable colour give white instead, which also avoids dividing by zero.
    EXPECT_EQ(layers[0].colour, (std::array<float, 3>{1, 0.5f, 0}));
    EXPECT_EQ(layers[1].colour, (std::array<float, 3>{1, 1, 1}));
    EXPECT_EQ(layers[2].name, "Glow");
    EXPECT_EQ(layers[2].kind, "neon");
    EXPECT_EQ(layers[2].colour, (std::array<float, 3>{1, 1, 1}));
    EXPECT_EQ(layers[3].name, "Material 11");
    // The second argument caps the list, here cutting four layers to two.
    EXPECT_EQ(batch::readEmissionLayers(&audit, 2).size(), 2u);
    EXPECT_TRUE(batch::readEmissionLayers(nullptr, 1024).empty());
    // The result is a layer number, not an index, and 0 means no match; that works because layer 0
    // is kept out of the list. The bare "Lamp" finds nothing once both names carry a number.
    EXPECT_EQ(batch::findLightMaterialLayer(layers, batch::lightMaterialTag("Lamp")), 0u);
    EXPECT_EQ(batch::findLightMaterialLayer(layers, batch::lightMaterialTag("Lamp #7")), 7u);

    // Hints are keyed by layer and merged from two blocks: layer 4 gets its sigma from one and its
    // shadow from the other. Layer 5 drops out for having two components, and layer 8 for an
    // enabled shadow without a colour. Layer 6 stays, as a disabled shadow needs no colour.
    const auto hints = batch::readWaterHints(&audit);
    ASSERT_EQ(hints.size(), 2u);
    EXPECT_TRUE(hints.at(4).hasSigma && hints.at(4).hasHostShadow);
    EXPECT_EQ(hints.at(4).hostShadowEnabled, 1.0f);
    EXPECT_FALSE(hints.at(6).hasSigma);
    EXPECT_TRUE(hints.at(6).hasHostShadow);
    EXPECT_EQ(hints.at(6).hostShadowEnabled, 0.0f);
    EXPECT_EQ(batch::hostMaterialDisplayName("Mtl_Oak_Floor_3_brdf"), "Oak_Floor");
    // The name is shortened only when a number stands before the "_brdf" ending; "x" is none, so
    // it comes back whole.
    EXPECT_EQ(batch::hostMaterialDisplayName("Mtl_Oak_x_brdf"), "Mtl_Oak_x_brdf");
}

TEST(MaterialTags, LightValuesBecomeGroupCodesOrLeaveTheProject) {
    Fixture f;
    const fs::path scene = f.folder / "scene";
    writeText(scene / "material-audit.json",
              R"({"emission":[{"layer":5,"flags":1,"material":"Lamp"}],"surface_maps":[{"material":"Oak","layer":12},
                  {"material":"Twice","layer":12},{"material":"Twice","layer":40}]})");
    writeText(scene / "material-interior.json", R"({"materials":[{"layer":0,"name":"City"},{"layer":9,"name":"City"}]})");
    // An id of 3.5 is not a whole number, so "Spot" cannot be resolved even though the audit names
    // it.
    writeText(scene / "light-audit.json", R"({"lights":[{"source":"Sun","id":2},{"source":"Spot","id":3.5}]})");
    auto override = [](std::int32_t id, std::string key) {
        LightOverride o;
        o.id = id;
        o.source = std::move(key);
        return o;
    };
    // Ten values go in and seven stay, in order. Interior maps take 0x10000 plus their layer and
    // light materials 0x20000 plus theirs: "Lamp" on layer 5 becomes 0x20005, and "City" becomes
    // 0x10009 because its layer 0 entry is passed over. "Sun" moves from the saved id 7 to the
    // audited 2. Values with an empty source keep their id.
    f.project.lightOverrides = {override(0, batch::interiorMapsTag()),
                                override(0, batch::lightMaterialsTag()),
                                override(0, batch::lightMaterialTag("Lamp")),
                                override(0, batch::lightMaterialTag("Unknown")),
                                override(0, batch::interiorMapTag("City")),
                                override(0, batch::interiorMapTag("Nowhere")),
                                override(0x20005, ""),
                                override(7, "Sun"),
                                override(1, "Spot"),
                                override(4, "")};
    // The pending list outlives the call, so it is emptied before and after to keep values from
    // leaking between tests.
    batch::pendingLightMaterialValues().clear();
    std::vector<std::string> lines;
    log_stream::setTee([&](std::string_view l) { lines.emplace_back(l); });
    batch::resolveProjectLightOverrides(f.project);
    // The tee holds a reference to the local lines, so it must come off before they go out of
    // scope.
    log_stream::setTee(nullptr);
    std::vector<std::int32_t> ids;
    for (const LightOverride& o : f.project.lightOverrides) ids.push_back(o.id);
    EXPECT_EQ(ids, (std::vector<std::int32_t>{0x10000, 0x20000, 0x20005, 0x10009, 0x20005, 2, 4}));
    ASSERT_EQ(batch::pendingLightMaterialValues().size(), 1u);
    // An unknown light material is held back as pending rather than dropped; the unknown interior
    // map "Nowhere" leaves no such record.
    EXPECT_EQ(batch::pendingLightMaterialValues()[0].source, batch::lightMaterialTag("Unknown"));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "RENDER JOB SKIPPED saved light edit (not in this scene) name=Spot"),
              lines.end());
    batch::pendingLightMaterialValues().clear();

    // Saved material edits: one id is taken, two ids keep a record already on one of them.
    std::int64_t id = 7;
    // The id is both input and output: the saved 7 is replaced by the audited 12.
    EXPECT_TRUE(batch::resolveSavedEditByAudit(f.project.scenePath, "material-audit.json", "surface_maps", "material",
                                               "layer", "Oak", id));
    EXPECT_EQ(id, 12);
    id = 40;
    EXPECT_TRUE(batch::resolveSavedEditByAudit(f.project.scenePath, "material-audit.json", "surface_maps", "material",
                                               "layer", "Twice", id));
    // 7 is neither 12 nor 40, so nothing tells which of the two layers was meant and the edit is
    // refused.
    id = 7;
    EXPECT_FALSE(batch::resolveSavedEditByAudit(f.project.scenePath, "material-audit.json", "surface_maps", "material",
                                                "layer", "Twice", id));
    EXPECT_FALSE(batch::resolveSavedEditByAudit(f.project.scenePath, "none.json", "lights", "source", "id", "x", id));
    // Material overrides: studio materials stay with their layer, audited names take theirs.
    f.project.viewerMaterials.resize(1);
    f.project.viewerMaterials[0].name = "Studio";
    f.project.materials.resize(3);
    f.project.materials[0].name = "Studio";
    f.project.materials[0].layer = 1001;
    f.project.materials[1].name = "Oak";
    f.project.materials[2].name = "Gone";
    // The return value counts the removed overrides: "Gone" is the one that is neither a studio
    // material nor audited.
    EXPECT_EQ(batch::pruneMaterialOverridesByAudit(f.project), 1u);
    ASSERT_EQ(f.project.materials.size(), 2u);
    EXPECT_EQ(f.project.materials[0].layer, 1001u);
    EXPECT_EQ(f.project.materials[1].layer, 12u);
    // With an empty name there is nothing to look up, so the edit stands even though the audit
    // file is missing.
    EXPECT_TRUE(batch::resolveSavedEditByAudit(f.project.scenePath, "none.json", "lights", "source", "id", "", id));
}

TEST(SequenceFrame, MembersOverTheProjectAndTheirRefusals) {
    Fixture f;
    f.project.lighting[lighting::word::fieldOfView] = 50;
    f.project.lightOverrides = {LightOverride{}};
    f.project.lightOverrides[0].id = 2;
    f.project.lightOverrides[0].source = "Kept";
    // Absent members leave the optionals unset. The material overrides point at the project's own
    // list, so the project must outlive the frame.
    const batch::FinalFrame empty = batch::readSequenceFrame(Json::object(), f.project, f.folder);
    EXPECT_FALSE(empty.lightOverrides.has_value());
    EXPECT_FALSE(empty.time.has_value());
    EXPECT_TRUE(empty.output.empty());
    EXPECT_EQ(empty.materialOverrides, &f.project.materials);

    const batch::FinalFrame frame = batch::readSequenceFrame(
        Json::parse(R"({"lighting":{"fieldOfView":30},"fieldOfView":60,"time":5.5,"output":"out/a.png",
                         "linearOutput":7,"lights":[{"id":2,"multiplier":3,"source":"Other"},{"id":65536,"enabled":false}]})"),
        f.project, f.folder);
    // The top-level field of view wins over the one inside "lighting", and both win over the
    // project's 50.
    EXPECT_EQ(frame.lighting[lighting::word::fieldOfView], 60);
    // The time is stored twice, as the frame's own value and in the lighting words; 5.5 is exact
    // as a float, so plain equality holds.
    EXPECT_EQ(frame.lighting[lighting::word::cloudTime], 5.5f);
    EXPECT_EQ(*frame.time, 5.5);
    EXPECT_EQ(frame.output, f.folder / "out" / "a.png");
    // A linear output that is not a string is ignored, not refused.
    EXPECT_TRUE(frame.linearOutput.empty());
    ASSERT_EQ(frame.lightOverrides->size(), 2u);
    // Light 2 is already in the project, so its saved source stays and "Other" from the frame is
    // not taken; the multiplier is.
    EXPECT_EQ((*frame.lightOverrides)[0].source, "Kept");
    EXPECT_EQ((*frame.lightOverrides)[0].multiplier, 3);
    EXPECT_FALSE((*frame.lightOverrides)[1].enabled);

    // Valid light ids are not one unbroken range: 4096 is refused although the larger 65536 was
    // read above. Matrices meet the same checks as in a transforms file, but a wrong element count
    // has its own sentence.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"lights":[{"id":4096}]})", "Invalid sequence light id"},
        {R"({"lights":[{"id":200000}]})", "Invalid sequence light id"},
        {R"({"lights":[{"id":3.5}]})", "Invalid sequence light id"},
        {R"({"lights":[{"id":1,"multiplier":100.5}]})", "Invalid sequence light multiplier"},
        {R"({"transforms":[{"instance":1,"worldFromObject":[0,0,0,0,0,0,0,0,0,0,0,0]}]})",
         "Singular or undersized instance transform"},
        {R"({"transforms":[{"instance":1,"worldFromObject":[1,0,0,0,1,0,0,0,0,0,1,0]}]})",
         "Singular or ill-conditioned instance transform"},
        {R"({"transforms":[{"instance":1,"worldFromObject":[1,0,0,2e8,0,1,0,0,0,0,1,0]}]})",
         "Transform exceeds finite scene coordinate budget"},
        {R"({"transforms":[{"instance":1,"worldFromObject":[1]}]})", "Sequence transforms need 3x4 matrices"},
        {R"({"fieldOfView":200})", "Project contains an invalid numeric value"},
    };
    for (const auto& [text, error] : refused)
        EXPECT_EQ(errorOf([&] { batch::readSequenceFrame(Json::parse(text), f.project, f.folder); }), error) << text;
    EXPECT_NE(errorOf([&] { batch::readSequenceFrame(Json::parse(R"({"time":"soon"})"), f.project, f.folder); }), "");
    EXPECT_EQ(errorOf([&] { batch::readSequenceFrame(Json::parse(R"({"time":1e7})"), f.project, f.folder); }), "");
}

// Every reader either reads a mutated file into what its callers rely on, or refuses it
// with an exception that carries a sentence.
TEST(SideInputFuzz, MutatedFilesAreReadOrRefused) {
    Fixture f;
    const fs::path file = f.folder / "scene" / "fuzz.json";
    // One seed for each kind of input. Every mutated text goes to all the readers, so each also
    // meets well-formed JSON meant for another.
    const std::string seeds[] = {
        transformsText("scene.pgr", std::string(kIdentity) + "," + kIdentity),
        R"({"format":"PentraxSequence","version":1,"width":64,"height":32,"frames":[{"output":"a.png"}]})",
        R"({"emission":[{"layer":3,"flags":1,"material":"Lamp","radiance":[2,1,0]}],"water_hints":[{"layer":4,
            "host_sigma_per_metre":[0.1,0.2,0.3]}],"glass_shadows":{"layers":[{"layer":4,"host_shadow":{"enabled":true,
            "color":[1,1,1]}}]}})",
        R"({"lights":[{"id":2,"multiplier":3}],"time":2,"output":"x.png","camera":{"azimuth":1},"lighting":{"exposure":1}})",
    };
    struct Tally {
        int read = 0, refused = 0;
    } transforms, sequences;
    // A refusal must carry its sentence.
    auto refusedWithSentence = [](const std::exception& e, const std::string& text) {
        EXPECT_STRNE(e.what(), "") << text;
    };
    // A fixed seed makes each run repeat the same mutations. Taking remainders of the raw output
    // keeps them equal across standard libraries, which the library's distributions do not
    // promise.
    std::mt19937 random(1234);
    // The last two bytes are not valid UTF-8 on their own. The picks below use sizeof minus 1 to
    // leave out the terminating zero.
    const char alphabet[] = "{}[]\",:0123456789.-eE truefalsnul\\\x80\xff";
    for (int round = 0; round < 1200; ++round) {
        std::string text = seeds[round % std::size(seeds)];
        const int edits = 1 + static_cast<int>(random() % 4);
        // The empty check keeps the remainder below from dividing by zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = random() % text.size();
            switch (random() % 3) {
                case 0: text[at] = alphabet[random() % (sizeof alphabet - 1)]; break;
                case 1: text.erase(at, 1 + random() % 3); break;
                default: text.insert(at, 1, alphabet[random() % (sizeof alphabet - 1)]);
            }
        }
        writeText(file, text);
        // Each reader has its own try block, so a refusal by one does not keep the text from the
        // next.
        try {
            // A read list is never empty, within the entry cap, and every matrix passes the checks.
            const std::vector<InstanceTransform> read = batch::readInstanceTransformsFile(file, f.project);
            ++transforms.read;
            EXPECT_FALSE(read.empty()) << text;
            EXPECT_LE(read.size(), batch::kMaxTransformEntries) << text;
            for (const InstanceTransform& t : read)
                EXPECT_NO_THROW(batch::checkInstanceMatrix(t.worldFromObject)) << text;
        } catch (const std::exception& e) {
            ++transforms.refused;
            refusedWithSentence(e, text);
        }
        try {
            const Json s = batch::readSequenceFile(file);
            std::uint32_t w = 0, h = 0;
            // Without a size in the file w and h are not filled in, so the range is checked only
            // on true.
            if (batch::sequenceSize(s, w, h)) {
                EXPECT_TRUE(w >= 16 && w <= 8192 && h >= 16 && h <= 8192) << text;
            }
            ++sequences.read;
        } catch (const std::exception& e) {
            ++sequences.refused;
            refusedWithSentence(e, text);
        }
        try {
            // A parse failure lands in the same catch as a reader's refusal; this block keeps no
            // tally.
            const Json parsed = Json::parse(text);
            // At most the cap, each layer once.
            const std::vector<batch::EmissionLayer> layers = batch::readEmissionLayers(&parsed, 1024);
            EXPECT_LE(layers.size(), 1024u) << text;
            std::set<std::uint32_t> seen;
            // The insert reports false for a layer already seen, which exposes a duplicate.
            for (const batch::EmissionLayer& layer : layers) EXPECT_TRUE(seen.insert(layer.layer).second) << text;
            batch::readWaterHints(&parsed);
            if (parsed.is_object()) batch::readSequenceFrame(parsed, f.project, f.folder);
        } catch (const std::exception& e) {
            refusedWithSentence(e, text);
        }
    }
    // The mutations reach both sides of each reader.
    EXPECT_GT(transforms.read, 0);
    // Without these counts the test would also pass if every mutation were refused, or none.
    EXPECT_GT(transforms.refused, 0);
    EXPECT_GT(sequences.read, 0);
    EXPECT_GT(sequences.refused, 0);
}
