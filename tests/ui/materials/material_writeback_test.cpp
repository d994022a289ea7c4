// Writing material edits back to a Live Link host, without windows: the request ids and the
// reading of answers (also ill-typed ones), the values the host lacks, the "values" and
// materialAssign messages, an Apply whose sender fails part way, and host echoes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/materials/material_assign_message.h"
#include "ui/materials/material_editor_controls.h"
#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_refresh.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/material_host_sync.h"
#include "ui/materials/material_writeback.h"
#include "ui/materials/viewer_materials.h"

namespace {

using namespace materials;
using json = nlohmann::json;

// The surface most tests compare against. An override of 0.2 or 0.3 differs from its roughness of
// 0.5 and counts as a change, while an override of 0.5 counts as none.
MaterialSurfaceInfo knownSurface() {
    MaterialSurfaceInfo s;
    s.known = true;
    s.roughness = 0.5f;
    s.baseColour = {0.2f, 0.3f, 0.4f};
    return s;
}

// Roughness is set by a flag and a value together; the tests assign metalness, tint and
// normalStrength directly, without a flag.
MaterialOverride roughnessOverride(std::uint32_t layer, float roughness) {
    MaterialOverride o;
    o.layer = layer;
    o.overrideRoughness = true;
    o.roughness = roughness;
    return o;
}

// Adds the braces, so a case can list bare members and share the id prefix with others.
std::string answer(const std::string& members) { return "{" + members + "}"; }

// Request ids start at 1000000000000 in a new MaterialHostSync and rise by one per message.
// Several tests write that first id out literally in their answers, so changing the start value
// breaks them too.
TEST(MaterialHostSync, CountsIdsAndReadsAnswersOnce) {
    MaterialHostSync sync;
    const HostMessage first = sync.makeMaterialQuery(3, "Oak");
    const HostMessage second = sync.makeMaterialQuery(4, "");
    EXPECT_EQ(first.id, 1000000000000ull);
    EXPECT_EQ(second.id, 1000000000001ull);
    // Both sides are parsed, so the order of members in the text does not matter.
    EXPECT_EQ(json::parse(first.text), json::parse(R"({"id":1000000000000,"kind":"materialQuery","layer":3,"material":"Oak"})"));

    const std::string id = "\"id\":1000000000000";
    // Four lines give two answers: 999 was not asked for, and the third line repeats an id that
    // the second has already used up. The order of the lines is kept in the result.
    const auto taken = sync.takeAnswers({
        answer("\"id\":999"),  // not pending
        answer(id + R"(,"status":"applied","host":{"objects":-5,"values":{"roughness":0.25,"note":"x"},"application":"3ds Max"},"objects":7)"),
        answer(id + R"(,"status":"applied")"),  // the second arrival
        answer("\"id\":1000000000001,\"host\":{\"objects\":3e9},\"values\":{\"roughness\":1}"),
    });
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].layer, 3u);
    EXPECT_TRUE(taken[0].query);
    ASSERT_TRUE(taken[0].host);
    // A negative count of -5 reads as 0. The 7 outside "host" is not taken for it.
    EXPECT_EQ(taken[0].host->objects, 0u);
    EXPECT_EQ(taken[0].host->application, "3ds Max");
    // Values that are not numbers are dropped one by one: "note" goes, roughness stays.
    EXPECT_EQ(taken[0].host->values, (std::map<std::string, double>{{"roughness", 0.25}}));
    // An answer without a status counts as failed, so a host that says nothing about the outcome
    // is not taken to have applied the edit.
    EXPECT_EQ(taken[1].status, "failed");
    ASSERT_TRUE(taken[1].host);
    // Object counts are capped: 3e9 becomes 1000000000.
    EXPECT_EQ(taken[1].host->objects, 1000000000u);
    // This answer has its "values" beside "host" instead of inside it, and there they are not
    // read.
    EXPECT_TRUE(taken[1].host->values.empty());
    EXPECT_TRUE(sync.pending.empty());
}

// What a host sends never throws: ids that are not whole numbers of 0 or more are skipped,
// members of another type read as absent.
TEST(MaterialHostSync, IllTypedAnswersReadAsAbsent) {
    MaterialHostSync sync;
    const std::uint64_t id = sync.makeMaterialQuery(2, "Oak").id;
    const std::string n = std::to_string(id);
    // Each line here must leave the request pending, because the answer after the loop uses the
    // same id and still has to find it.
    const struct {
        std::string line;
        bool read;
    } skipped[] = {
        {"not json", false},
        {"[1,2]", false},
        {answer("\"id\":\"" + n + "\""), false},
        {answer("\"id\":-1"), false},
        {answer("\"id\":" + n + ".5"), false},
        {answer("\"id\":null"), false},
    };
    for (const auto& c : skipped) {
        std::vector<HostMaterialAnswer> taken;
        EXPECT_NO_THROW(taken = sync.takeAnswers({c.line})) << c.line;
        EXPECT_TRUE(taken.empty()) << c.line;
    }
    std::vector<HostMaterialAnswer> taken;
    // An id written as 1000000000000.0 is a whole number and matches, unlike the .5 above. The
    // other members have wrong types, yet the answer itself still counts and falls back member by
    // member.
    ASSERT_NO_THROW(taken = sync.takeAnswers({answer(
                        "\"id\":" + n + ".0,\"status\":5,\"message\":[1],\"host\":{\"class\":2,\"objects\":\"7\",\"values\":[1]}")}));
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].status, "failed");
    EXPECT_EQ(taken[0].message, "");
    ASSERT_TRUE(taken[0].host);
    EXPECT_EQ(taken[0].host->className, "");
    EXPECT_EQ(taken[0].host->objects, 0u);
    EXPECT_TRUE(taken[0].host->values.empty());

    // The first id is used up by now, so the next check needs a request of its own.
    const std::uint64_t other = sync.makeMaterialQuery(2, "Oak").id;
    ASSERT_NO_THROW(taken = sync.takeAnswers({answer("\"id\":" + std::to_string(other) + ",\"host\":\"3ds Max\"")}));
    ASSERT_EQ(taken.size(), 1u);
    // A "host" that is not an object gives no host at all, whereas the object with ill-typed
    // members above gave one with empty fields.
    EXPECT_FALSE(taken[0].host);
}

// An edit's bits sit in awaiting from the send until the host echoes them. "applied" leaves them
// there, since the echo is still to come; "kept" and "failed" move them to kept, because no echo
// will follow.
TEST(MaterialHostSync, KeptAnswersMoveBitsFromAwaitingToKept) {
    const struct {
        const char* status;
        std::uint32_t awaiting, kept;
    } cases[] = {
        {"applied", 0x3, 0},
        {"kept", 0, 0x3},
        {"failed", 0, 0x3},
    };
    for (const auto& c : cases) {
        MaterialHostSync sync;
        // Stands in for a sent edit of layer 5 with bits 0x3. It is stored under nextId, which in
        // a new sync is the id the answer below names.
        sync.pending[sync.nextId] = {5, 0x3, false};
        sync.awaiting[5] = 0x3;
        const auto taken = sync.takeAnswers({answer("\"id\":1000000000000,\"status\":\"" + std::string(c.status) + "\"")});
        ASSERT_EQ(taken.size(), 1u) << c.status;
        // The count comes first because operator[] would insert an entry for a missing layer; a
        // missing layer reads as 0.
        EXPECT_EQ(sync.awaiting.count(5) ? sync.awaiting[5] : 0, c.awaiting) << c.status;
        EXPECT_EQ(sync.kept.count(5) ? sync.kept[5] : 0, c.kept) << c.status;
    }
}

// An edit can be applied while the host keeps its own emission colour (bit 0x80). The keptValues
// list decides when there is one, and the message is searched for its fixed phrase when there is
// none. In the second case the list names only roughness, so the phrase in the message does not
// count.
TEST(MaterialHostSync, EmissionColourKeptByTheHost) {
    const struct {
        const char* partialKept;
        std::string members;
        bool kept;
    } cases[] = {
        {nullptr, R"("keptValues":["emissionColor"])", true},
        {nullptr, R"x("keptValues":["roughness"],"message":"comes from a texture (only its intensity was written)")x", false},
        {nullptr, R"x("message":"Colour comes from a texture (only its intensity was written).")x", true},
        {"00", R"("keptValues":["emissionColor"])", true},
        {"0", R"("keptValues":["emissionColor"])", false},
    };
    // The variable changes between cases within one process, so its value must not be cached on
    // first use. "0" makes the list go unread, while "00" does not.
    for (const auto& c : cases) {
        if (c.partialKept)
            setenv("HALCYTE_PARTIAL_KEPT", c.partialKept, 1);
        else
            unsetenv("HALCYTE_PARTIAL_KEPT");
        MaterialHostSync sync;
        sync.pending[sync.nextId] = {5, 0x80, false};
        sync.awaiting[5] = 0x80;
        const auto taken = sync.takeAnswers({answer("\"id\":1000000000000,\"status\":\"applied\"," + c.members)});
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken[0].emissionKept, c.kept) << c.members << " " << (c.partialKept ? c.partialKept : "unset");
        // The layer is also remembered in the sync, so the fact outlives the answer that brought
        // it.
        EXPECT_EQ(sync.emissionKeptLayers.count(5), c.kept ? 1u : 0u);
    }
    // The environment belongs to the whole process; a value left here would reach the tests that
    // run later.
    unsetenv("HALCYTE_PARTIAL_KEPT");
}

// A bit is unapplied when the override differs from the surface and the value has not already been
// dealt with. Dealt with means two things at once: the bit is in awaiting or kept, and the value
// still equals the baseline.
TEST(MaterialHostSync, UnappliedBits) {
    const MaterialSurfaceInfo s = knownSurface();
    MaterialOverride tintOnly;
    tintOnly.layer = 1;
    tintOnly.tint = 0x00FF00;
    MaterialOverride sameRoughness = roughnessOverride(1, 0.5f);
    MaterialOverride colourAndRoughness = roughnessOverride(1, 0.2f);
    colourAndRoughness.baseColor = Vec3f{1, 0, 0};
    // The baseline as it stands after sending: the surface values with the override laid over
    // them, here red and roughness 0.2.
    const MaterialEditValues sentRoughness = mergeMaterialEditValues(&colourAndRoughness, s);
    // Rows three and six show each half failing alone. Awaiting 0x2 without a baseline still gives
    // 0x3, and a matching baseline without awaiting or kept bits gives 0x3 as well.
    const struct {
        const char* what;
        MaterialOverride o;
        bool baseline;
        std::uint32_t awaiting, kept, bits;
    } cases[] = {
        {"tint has no value bit", tintOnly, false, 0, 0, 0},
        {"the host's own roughness", sameRoughness, false, 0, 0, 0},
        {"colour and roughness, no baseline", colourAndRoughness, false, 0x2, 0, 0x3},
        {"sent with the same value", colourAndRoughness, true, 0x3, 0, 0},
        {"kept by the host, unchanged since", colourAndRoughness, true, 0, 0x2, 0x1},
        {"not sent but equal to the baseline", colourAndRoughness, true, 0, 0, 0x3},
    };
    for (const auto& c : cases) {
        MaterialHostSync sync;
        if (c.baseline) sync.baselines[1] = sentRoughness;
        if (c.awaiting) sync.awaiting[1] = c.awaiting;
        if (c.kept) sync.kept[1] = c.kept;
        // Without a colour in the baseline the override's colour counts as changed, while the kept
        // roughness still matches. That leaves 0x1 of the 0x3.
        if (c.kept) sync.baselines[1].color.reset();
        EXPECT_EQ(sync.unappliedBits(1, &c.o, s), c.bits) << c.what;
    }
    // A layer without an override has nothing to apply.
    EXPECT_EQ(MaterialHostSync{}.unappliedBits(1, nullptr, s), 0u);
}

// The bits choose which values are written, and a chosen value that is not set is left out without
// an error. The floats are exact in binary, so comparing the JSON for equality is sound.
TEST(MaterialHostSync, ValuesJson) {
    MaterialEditValues v;
    v.color = Rgb{0.5f, 0.25f, 1.0f};
    v.roughness = 0.5f;
    v.normalScale = 2.0f;
    v.coatAmount = 0.25f;
    v.cc = MaterialColorCorrection{};
    MaterialEditValues previous;
    // A normal scale travels with the one before it, which is 1.0 when none is known. Here 1.5
    // must replace that default.
    previous.normalScale = 1.5f;
    const struct {
        const char* what;
        std::uint32_t bits;
        MaterialEditValues previous;
        const char* expected;
    } cases[] = {
        {"one value", 0x2, {}, R"({"roughness":0.5})"},
        {"absent members are left out", 0x4 | 0x8 | 0x80, {}, R"({})"},
        {"colour and coat", 0x1 | 0x400, {}, R"({"color":[0.5,0.25,1.0],"coatAmount":0.25})"},
        {"normal scale, no previous", 0x200, {}, R"({"normalScale":2.0,"normalScalePrevious":1.0})"},
        {"normal scale after an unechoed one", 0x200, previous, R"({"normalScale":2.0,"normalScalePrevious":1.5})"},
    };
    for (const auto& c : cases) EXPECT_EQ(materialValuesJson(v, c.bits, c.previous), json::parse(c.expected)) << c.what;
    EXPECT_TRUE(materialValuesJson(v, 0x800, {}).at("cc").is_object());
}

// Sending moves the baseline on at once, without waiting for the echo. The second message
// therefore names 2.0 as the previous scale, not the 1.0 of the surface.
TEST(MaterialHostSync, SecondNormalScaleSendCarriesTheFirst) {
    MaterialHostSync sync;
    const MaterialSurfaceInfo s = knownSurface();
    sync.storeBaseline(1, s);
    const auto surface = [&](std::uint32_t) { return &s; };
    MaterialOverride o;
    o.layer = 1;
    o.normalStrength = 2.0f;
    const auto first = sync.makeMaterialEdits({o}, surface, [](std::uint32_t) { return std::string("Oak"); });
    ASSERT_EQ(first.size(), 1u);
    const json a = json::parse(first[0].text);
    EXPECT_EQ(a["kind"], "materialEdit");
    EXPECT_EQ(a["material"], "Oak");
    EXPECT_EQ(a["values"], json::parse(R"({"normalScale":2.0,"normalScalePrevious":1.0})"));
    o.normalStrength = 3.0f;
    // The name lookup may be empty; the message is still made.
    const auto second = sync.makeMaterialEdits({o}, surface, {});
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].id, first[0].id + 1);
    EXPECT_EQ(json::parse(second[0].text)["values"], json::parse(R"({"normalScale":3.0,"normalScalePrevious":2.0})"));
    // The same override again makes no message, since 3.0 is now both awaited and in the baseline.
    EXPECT_TRUE(sync.makeMaterialEdits({o}, surface, {}).empty());
}

// Bit 0x2 is roughness and 0x4 is metalness, so 0x6 means both. A host edit beats a local change
// that was not sent, but counts as the echo of one that was.
TEST(MaterialHostSync, HostEditsConflictAndSettle) {
    MaterialHostSync sync;
    const MaterialSurfaceInfo s = knownSurface();
    const auto surface = [&](std::uint32_t) { return &s; };
    MaterialOverride o = roughnessOverride(1, 0.2f);
    o.metalness = 1.0f;
    LiveMaterialEdit roughness;
    roughness.layer = 1;
    roughness.roughness = 0.3f;
    LiveMaterialEdit metal;
    metal.layer = 1;
    metal.metal = true;
    // Unapplied: both values lose to the host; sent: neither does.
    EXPECT_EQ(sync.hostWinsConflicts({roughness, metal}, {o}, surface), (LayerBits{{1, 0x6}}));
    sync.awaiting[1] = 0x6;
    EXPECT_TRUE(sync.hostWinsConflicts({roughness, metal}, {o}, surface).empty());
    // Two edits of one layer in one update: both edits' bits settle.
    EXPECT_EQ(sync.settleHostEcho({roughness, metal}), (LayerBits{{1, 0x6}}));
    EXPECT_TRUE(sync.awaiting.empty());
}

// "everywhere" goes with an empty object list, while a list of objects gives each one's key, name,
// first and count.
TEST(MaterialAssignMessage, EverywhereAndCreate) {
    const json everywhere = json::parse(makeMaterialAssignMessage(3000000000000ull, {}, true, "Oak", 2, "Brick", 4));
    EXPECT_EQ(everywhere, json::parse(R"({"id":3000000000000,"kind":"materialAssign","objects":[],"everywhere":true,
        "from":{"name":"Oak","layer":2},"to":{"name":"Brick","layer":4}})"));
    material_lister::ViewerMaterial made;
    made.name = "Red";
    // With a material to create, "to" describes it under "create" and leaves out the layer, even
    // though 9 is passed.
    const json create = json::parse(
        makeMaterialAssignMessage(7, {{"k1", "Chair", 10, 2}}, false, "Oak", 2, "Red", 9, made));
    EXPECT_EQ(create["objects"], json::parse(R"([{"key":"k1","name":"Chair","first":10,"count":2}])"));
    EXPECT_TRUE(create["to"].contains("create"));
    EXPECT_FALSE(create["to"].contains("layer"));
    made.name.clear();
    // A material to create must have a name: with both names empty the call throws instead of
    // sending a nameless one.
    EXPECT_THROW(makeMaterialAssignMessage(7, {}, true, "Oak", 2, "", 9, made), std::exception);
}

// Runs against the editor's global state, which each test starts from scratch: a linked scene of
// three materials, where layers 1 and 2 have known surfaces, baselines and one unapplied roughness
// each. Layer 3 has neither a surface nor an override.
class WritebackTest : public ::testing::Test {
protected:
    std::vector<std::string> status;
    std::vector<std::uint64_t> sent;

    void SetUp() override {
        materialEditor() = {};
        viewerMaterials() = {};
        materialEditorHost() = {};
        materialWriteback() = {};
        // Collects the status texts, so tests can check their number as well as their wording.
        materialEditorHost().setStatus = [this](const std::string& text) { status.push_back(text); };
        MaterialEditorState& e = materialEditor();
        e.sceneMaterialCount = 3;
        e.linked = true;
        for (std::uint32_t layer : {1u, 2u}) {
            e.surfaces[layer] = knownSurface();
            e.hostSync.storeBaseline(layer, knownSurface());
        }
        e.overrides = {roughnessOverride(1, 0.2f), roughnessOverride(2, 0.3f)};
    }
    // The globals outlive the fixture and hold lambdas that capture it, so they are emptied before
    // it is destroyed.
    void TearDown() override {
        materialEditor() = {};
        materialEditorHost() = {};
        materialWriteback() = {};
    }
};

// A sender that fails part way: what the host never got stays a change to apply, and the
// status line says why.
TEST_F(WritebackTest, MessagesTheSenderDidNotTakeStayChanges) {
    // Takes the first message and throws on the second, so layer 1 is sent and layer 2 is not.
    materialWriteback().sender = [this](std::uint64_t id, const std::string&) {
        if (!sent.empty()) throw std::runtime_error("the host went away");
        sent.push_back(id);
    };
    ASSERT_EQ(countMaterialChangesToApply(), 2u);
    applyMaterialChanges();
    ASSERT_EQ(sent.size(), 1u);
    const MaterialHostSync& sync = materialEditor().hostSync;
    // What was noted for the unsent message is taken back: no pending id, no awaiting bit, and a
    // baseline equal to the plain surface. If any of it stayed, layer 2 would look sent and drop
    // out of the count.
    EXPECT_EQ(sync.pending.size(), 1u);
    EXPECT_EQ(sync.awaiting, (LayerBits{{1, 0x2}}));
    EXPECT_EQ(sync.baselines.at(2), mergeMaterialEditValues(nullptr, knownSurface()));
    EXPECT_EQ(countMaterialChangesToApply(), 1u);
    ASSERT_FALSE(status.empty());
    EXPECT_NE(status.back().find("the host went away"), std::string::npos) << status.back();

    // The next press sends the one left; a third finds nothing.
    materialWriteback().sender = [this](std::uint64_t id, const std::string&) { sent.push_back(id); };
    applyMaterialChanges();
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(countMaterialChangesToApply(), 0u);
    applyMaterialChanges();
    EXPECT_EQ(status.back(), "Nothing to apply: the materials here match the host.");
}

// A host update that comes before the editor has asked about every edited layer (the queries
// go one at a time, and a resting view answers the host at once): the layer it knows keeps its
// surface, the others take what the renderer draws before the update, and the host wins over
// both unapplied changes with one status; a layer without a change is never asked about.
TEST_F(WritebackTest, AnUpdateBeforeTheSurfaceQueriesWinsOverEveryUnappliedChange) {
    MaterialEditorState& e = materialEditor();
    // Puts layer 2 back to the state before its surface query; layer 1 stays known, and layer 3
    // has an edit but no override.
    e.surfaces.erase(2);
    e.hostSync.baselines.erase(2);
    std::vector<LiveMaterialEdit> edits;
    for (std::uint32_t layer : {1u, 2u, 3u}) {
        LiveMaterialEdit edit;
        edit.layer = layer;
        edit.roughness = 0.35f;
        edits.push_back(edit);
    }
    std::vector<std::uint32_t> asked;
    // Has to run before the edits are applied: the baseline must hold the 0.5 from before the
    // update, not the 0.35 it brings.
    learnHostEditedSurfaces(edits, [&asked](std::uint32_t layer) {
        asked.push_back(layer);
        return knownSurface();
    });
    EXPECT_EQ(asked, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(e.hostSync.baselines.at(2), mergeMaterialEditValues(nullptr, knownSurface()));
    applyHostMaterialEdits(edits);
    // Roughness was the one value in each override, and an override left without values is
    // removed.
    EXPECT_TRUE(e.overrides.empty());
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0], "the host changed material 1, material 2: its value replaces the unapplied Halcyte change of that material.");
    EXPECT_EQ(e.surfaces.at(2).roughness, 0.35f);
}

// Two edits of one layer echo two written-back values in one update: both leave the override.
TEST_F(WritebackTest, AnEchoInTwoEditsSettlesBothValues) {
    MaterialEditorState& e = materialEditor();
    // Replaces the two overrides of SetUp by one with two values, so a single message carries 0x6.
    e.overrides = {roughnessOverride(1, 0.2f)};
    e.overrides[0].metalness = 1.0f;
    materialWriteback().sender = [this](std::uint64_t id, const std::string&) { sent.push_back(id); };
    applyMaterialChanges();
    ASSERT_EQ(e.hostSync.awaiting, (LayerBits{{1, 0x6}}));
    LiveMaterialEdit roughness;
    roughness.layer = 1;
    roughness.roughness = 0.2f;
    LiveMaterialEdit metal;
    metal.layer = 1;
    metal.metal = true;
    applyHostMaterialEdits({roughness, metal});
    // Each edit settles its own bit. If just the first were matched, metalness would stay in the
    // override and be offered for applying again.
    EXPECT_TRUE(e.overrides.empty());
    EXPECT_EQ(countMaterialChangesToApply(), 0u);
}

// A detached Materials tab keeps the host's changes aside, but not the echoes of its own
// write-backs: those parts of an edit come out.
TEST_F(WritebackTest, EchoesComeOutOfTheHostsEdits) {
    // Waits for roughness (0x2) and colour (0x1) of layer 1. The ior of the first edit has no bit
    // here, and layer 2 waits for nothing.
    materialEditor().hostSync.awaiting = {{1, 0x2 | 0x1}};
    LiveMaterialEdit both;
    both.layer = 1;
    both.roughness = 0.2f;
    both.ior = 1.4f;
    LiveMaterialEdit map;
    map.layer = 1 + 1;
    map.roughness = 0.3f;
    LiveMaterialEdit mapped;
    mapped.layer = 1;
    mapped.map = "/maps/oak.png";
    std::vector<LiveMaterialEdit> edits = {both, map};
    // Splits the list in place: the awaited parts are returned, and the caller's edits keep the
    // rest.
    const std::vector<LiveMaterialEdit> echoes = takeWritebackEchoes(edits);
    ASSERT_EQ(echoes.size(), 1u);
    EXPECT_EQ(echoes[0].roughness, 0.2f);
    EXPECT_FALSE(echoes[0].ior);
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_FALSE(edits[0].roughness);
    EXPECT_EQ(edits[0].ior, 1.4f);
    EXPECT_EQ(edits[1], map);
    // A map is never an echo of a studio colour; an edit that was all echo leaves the list.
    edits = {mapped};
    EXPECT_TRUE(takeWritebackEchoes(edits).empty());
    EXPECT_EQ(edits.size(), 1u);
    // The same echo can be taken twice, because taking it leaves the awaiting bits alone.
    edits = {echoes[0]};
    EXPECT_EQ(takeWritebackEchoes(edits).size(), 1u);
    EXPECT_TRUE(edits.empty());
}

// Rows whose values the scene does not carry show the host's answer, the override over it.
TEST_F(WritebackTest, RowsShowTheHostsValuesTheSceneLacks) {
    MaterialEditorState& e = materialEditor();
    // The two indexes differ in kind: hostInfo is keyed by layer, while overrides is a list, so
    // overrides[1] is the one for layer 2.
    e.hostInfo[1].values = {{"coatAmount", 0.4}, {"coatGlossiness", 0.7}, {"roughness", 0.9}};
    e.overrides[1].coatGlossiness = 0.25f;
    const struct {
        std::uint32_t layer;
        float refraction, coat, coatGloss;
    } cases[] = {
        {1, 1.0f, 0.4f, 0.7f},   // the host's values, refraction glossiness unnamed
        {2, 1.0f, 0.0f, 0.25f},  // no answer: the defaults, the override's own value
    };
    for (const auto& c : cases) {
        e.selectedLayer = c.layer;
        loadMaterialEditorRows(false);
        EXPECT_FLOAT_EQ(editorSlot(EditorRow::refractionGlossiness), c.refraction) << c.layer;
        EXPECT_FLOAT_EQ(editorSlot(EditorRow::coatAmount), c.coat) << c.layer;
        EXPECT_FLOAT_EQ(editorSlot(EditorRow::coatGlossiness), c.coatGloss) << c.layer;
        // The override wins for roughness: layer 1 shows 0.2, not the host's 0.9 or the surface's
        // 0.5.
        EXPECT_FLOAT_EQ(editorSlot(EditorRow::roughness), c.layer == 1 ? 0.2f : 0.3f) << c.layer;
    }
}

// Layer 5 lies beyond the scene's three materials and is added; layer 2 belongs to the scene and
// is not. Naming layer 5 again changes its name without a second entry.
TEST_F(WritebackTest, LiveLayersAreRegisteredOnce) {
    MaterialEditorState& e = materialEditor();
    addLiveMaterialLayers({{"Brick", 5}, {"Scene's own", 2}, {"", 0}});
    EXPECT_EQ(e.liveLayers, (std::set<std::uint32_t>{5}));
    EXPECT_EQ(e.materialMap.at(5), "Brick");
    addLiveMaterialLayers({{"Brick wall", 5}});
    EXPECT_EQ(e.liveLayers.size(), 1u);
    EXPECT_EQ(e.materialMap.at(5), "Brick wall");
}

// The first character decides, so "false" leaves the layers on and "0x1" turns them off.
// HALCYTE_PARTIAL_KEPT follows another rule, where "00" does not turn it off.
TEST(LiveMaterialLayers, OffOnlyForAValueStartingWithZero) {
    const struct {
        const char* value;
        bool on;
    } cases[] = {{nullptr, true}, {"", true}, {"1", true}, {"false", true}, {"0", false}, {"00", false}, {"0x1", false}};
    for (const auto& c : cases) EXPECT_EQ(liveMaterialLayersOn(c.value), c.on) << (c.value ? c.value : "(unset)");
}

}  // namespace
