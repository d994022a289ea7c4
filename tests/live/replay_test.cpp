// The replay of a live snapshot: recorded ids of additions mapped onto the ids they get
// here, edits that no longer fit skipped and logged under a budget, and a recorded journal
// written, read back and replayed onto fresh renderers giving the same tables.
#include "live/replay.h"

#include <gtest/gtest.h>

#include "live/addition_step.h"
#include "live/material_apply.h"
#include "renderer/frame_test_support.h"
#include "renderer/scene_build_test_support.h"
#include "support/add_bundle_writer.h"
#include "support/process_driver.h"

namespace {

using namespace frame_test;
using Capture = scene_build_test::LogCapture;

// With the ten others the scene has 140 instances, ids 0 to 139. The first free id, 140, is what
// an addition really made here receives.
constexpr std::uint32_t kInstances = 130;  // of the quad; ten more carry the other layers

// 130 instances of one quad, faces on layer 1; twelve material layers with parameters.
std::unique_ptr<Asset> scene() {
    tiny_scene::Builder s;
    const std::uint32_t quad = s.quad(0.1f, 1);
    // A grid of 13 columns and 10 rows. Instance 77, for example, is in column 12 and row 5, which
    // puts it at x = 1.6, y = 0.
    for (std::uint32_t i = 0; i < kInstances; ++i) place(s, quad, {float(i % 13) * 0.3f - 2, float(i / 13) * 0.3f - 1.5f, -6});
    // Ids 130 to 139 carry layers 2 to 11, so no layer after 0 is without faces and edits are not
    // refused for that reason.
    for (std::uint32_t layer = 2; layer < 12; ++layer) place(s, s.quad(0.05f, layer), {0, 0, -9});
    Asset& a = s.asset();
    a.materialRows.assign(12 * kMaterialRowWords, 0);
    a.surfaceTable.assign(12 * 4, 0);
    a.surfaceTable[0] = 1;  // texture side: one 1x1 slice per layer after 0
    // Eleven texels for layers 1 to 11; layer 0 has none.
    a.textureTexels.assign(11, 0xFFBCBCBCu);
    for (int layer = 1; layer < 12; ++layer) a.surfaceTable[4 * layer + 2] = std::bit_cast<std::uint32_t>(1.0f);
    return s.take();
}

// The baseline gives the renderer its live state. Without it, live material edits are refused as
// not available.
std::unique_ptr<Renderer> fresh(const Asset& asset) {
    auto r = std::make_unique<Renderer>(0, asset, scene_build_test::kRay, 16, 16);
    r->prepareLiveBaseline(asset);
    return r;
}

// A row-major 3x4 matrix without rotation or scale. The fourth value of each row is the
// translation, here x, 0 and -6.
InstanceTransform moveOf(std::uint32_t instance, float x) {
    return {instance, {1, 0, 0, x, 0, 1, 0, 0, 0, 0, 1, -6}};
}

// `first` and `count` are the ids as recorded, not the ones the replay hands out. The fake
// appliers below never open the bundle path; its parent folder, "session", is the name a skip line
// shows.
LiveAddition addition(std::uint32_t first, std::uint32_t count) {
    LiveAddition a;
    a.bundles = {"/recorded/session/bundle-1"};
    a.first = first;
    a.count = count;
    return a;
}

LiveMaterialEdit roughness(std::uint32_t layer, float value) {
    LiveMaterialEdit e;
    e.layer = layer;
    e.roughness = value;
    return e;
}

// What the fake addition gives: a first id and a count, or a refusal.
LiveAdditionApplier gives(std::uint32_t first, std::uint32_t count) {
    // Only reports ids and adds nothing to the renderer, so the scene keeps its 140 instances. For
    // a mapped move to be applied, the ids given must already exist, as 120 to 124 do.
    return [=](Renderer&, const LiveAddition&) { return LiveAdditionResult{first, count, {}}; };
}
LiveAdditionApplier refuses() {
    // The return type has to be spelled out, because a lambda that only throws would be deduced to
    // return void. The exception's text ends up in brackets in the skip line.
    return [](Renderer&, const LiveAddition&) -> LiveAdditionResult { throw std::runtime_error("bundle gone"); };
}

// The prefix includes "adds=" so that the ADD and SKIPPED lines of the same replay are not picked
// up.
std::string finalLine(const Capture& log) { return log.last("LIVE REPLAY adds="); }

}  // namespace

// Each case replays one snapshot with additions on and compares the skip lines, the closing line,
// the moved instances and both skip counts. A refused edit must never end the replay here.
TEST(LiveReplay, RecordedIdsAreMappedAndEditsThatNoLongerFitAreSkipped) {
    const auto asset = scene();
    struct Case {
        std::string name;
        LiveSnapshot snapshot;
        LiveAdditionApplier applier;
        std::vector<std::string> skipLines;  // every LIVE REPLAY SKIPPED line, in order
        std::string final;
        std::vector<std::uint32_t> transformed;  // instances of applied.transforms
        std::uint64_t editsSkipped = 0, addsSkipped = 0;
    };
    std::vector<Case> cases;
    // The applier may be null as long as the snapshot has no additions.
    cases.push_back({"empty", {}, nullptr, {}, "LIVE REPLAY adds=0/0 adds_skipped=0 edits_skipped=0 transforms=0 "
                                                "materials=0 visibility=0 remap=identity", {}, 0, 0});
    {
        // Recorded ids 100 to 104 become 120 to 124, so the move of 102 lands on 102 - 100 + 120 =
        // 122. Instance 20 lies outside the recorded range and keeps its id.
        LiveSnapshot s;
        s.additions = {addition(100, 5)};
        s.transforms = {moveOf(102, 1), moveOf(20, 1)};
        cases.push_back({"moved add", s, gives(120, 5), {},
                         "LIVE REPLAY adds=1/1 adds_skipped=0 edits_skipped=0 transforms=2 materials=0 visibility=0 "
                         "remap=mapped", {122, 20}, 0, 0});
        // Instance 102 does exist in this scene, but in the recording it belonged to the lost
        // addition. Moving it would shift an unrelated object, so the edit is dropped.
        cases.push_back({"refused add", s, refuses(),
                         {"LIVE REPLAY SKIPPED add session (1 bundle(s)) (bundle gone)",
                          "LIVE REPLAY SKIPPED transform instance=102 (its add was not replayed)"},
                         "LIVE REPLAY adds=0/1 adds_skipped=1 edits_skipped=1 transforms=1 materials=0 visibility=0 "
                         "remap=mapped", {20}, 1, 1});
        // With four instances in place of five, it is no longer certain which is which. The
        // addition counts as made, but the whole recorded range is left unmapped, so even 102, the
        // third of them, is skipped.
        cases.push_back({"short add", s, gives(100, 4),
                         {"LIVE REPLAY SKIPPED add ids 5 viewer instances (the add gave 4 here: edits of them are "
                          "left out)",
                          "LIVE REPLAY SKIPPED transform instance=102 (its add was not replayed)"},
                         "LIVE REPLAY adds=1/1 adds_skipped=0 edits_skipped=1 transforms=1 materials=0 visibility=0 "
                         "remap=mapped", {20}, 1, 0});
        // An addition of no instances maps nothing, and the closing line says identity. Id 140
        // equals the instance count and is therefore the first one outside.
        s.additions = {addition(100, 0)};
        s.transforms = {moveOf(20, 1), moveOf(kInstances + 10, 1)};
        cases.push_back({"empty add, instance outside", s, gives(140, 0),
                         {"LIVE REPLAY SKIPPED transform instance=140 (not in this scene (140 instances))"},
                         "LIVE REPLAY adds=1/1 adds_skipped=0 edits_skipped=1 transforms=1 materials=0 visibility=0 "
                         "remap=identity", {20}, 1, 0});
    }
    {
        // The budget limits the lines and not the count: 24 are written, one says that more were
        // left out, and edits_skipped still reports all 30.
        LiveSnapshot s;  // 30 failing material edits: 24 lines, then one that says more were left out
        for (std::uint32_t k = 0; k < 30; ++k) s.delta.materials.push_back(roughness(9000 + k, 0.5f));
        std::vector<std::string> lines;
        for (std::uint32_t k = 0; k < 24; ++k)
            lines.push_back("LIVE REPLAY SKIPPED material layer=" + std::to_string(9000 + k) +
                            " (Live material edit names an unknown or duplicate layer " + std::to_string(9000 + k) + ")");
        lines.push_back("LIVE REPLAY SKIPPED ... (more lines left out)");
        cases.push_back({"30 failing", s, nullptr, lines,
                         "LIVE REPLAY adds=0/0 adds_skipped=0 edits_skipped=30 transforms=0 materials=0 visibility=0 "
                         "remap=identity", {}, 30, 0});
    }
    {
        LiveSnapshot s;  // visibility fails whole; one bad material edit of ten is left out; the map is gone
        // The list names 1 twice with opposite values. It is refused as a whole, so none of the
        // three edits is applied and all three count as skipped. With one material edit and the
        // environment map that makes 5.
        s.delta.visibility = {{1, false}, {2, false}, {1, true}};
        for (std::uint32_t layer = 1; layer <= 10; ++layer) s.delta.materials.push_back(roughness(layer, 0.5f));
        // Index 4 is layer 5. Materials are judged one by one, so the other nine are applied.
        s.delta.materials[4].opacity = 2.0f;
        s.delta.environmentMap = std::filesystem::path(test_support::freshFolder("replay-env")) / "missing";
        // The expected sentence comes from a direct call on a separate renderer. The case then
        // checks that the replay passes the sentence on, and does not depend on its wording.
        const std::string visibilityError = scene_build_test::failure([&] {
            auto r = fresh(*asset);
            r->applyLiveVisibility(s.delta.visibility, true);
        });
        const std::string environmentError = scene_build_test::failure([&] {
            auto r = fresh(*asset);
            r->loadLiveEnvironment(*s.delta.environmentMap, true);
        });
        cases.push_back({"partial lists", s, nullptr,
                         {"LIVE REPLAY SKIPPED material layer=5 (Material layer 5: opacity must be 0..1)",
                          "LIVE REPLAY SKIPPED visibility 3 edits (" + visibilityError + ")",
                          "LIVE REPLAY SKIPPED environment map (" + environmentError + ")"},
                         "LIVE REPLAY adds=0/0 adds_skipped=0 edits_skipped=5 transforms=0 materials=9 visibility=0 "
                         "remap=identity", {}, 5, 0});
    }

    for (const Case& c : cases) {
        // A new renderer for each case, since the replay edits the live state and a later case
        // would otherwise start from it.
        auto r = fresh(*asset);
        Capture log;
        const LiveEditEntry entry = replayLiveEdits(*r, c.snapshot, true, c.applier);
        EXPECT_EQ(log.all("LIVE REPLAY SKIPPED "), c.skipLines) << c.name;
        EXPECT_EQ(finalLine(log), c.final) << c.name;
        std::vector<std::uint32_t> moved;
        // The applied list holds the ids valid in this scene, in recorded order, and leaves out
        // the skipped moves.
        for (const InstanceTransform& t : entry.applied.transforms) moved.push_back(t.instance);
        EXPECT_EQ(moved, c.transformed) << c.name;
        EXPECT_EQ(entry.editsSkipped, c.editsSkipped) << c.name;
        EXPECT_EQ(entry.addsSkipped, c.addsSkipped) << c.name;
        EXPECT_EQ(entry.applied.additions, entry.additions) << c.name;
        // No case loads a map: only the last one names an environment map, and that one fails. A
        // failed map must not be listed as applied.
        EXPECT_FALSE(entry.applied.delta.environmentMap) << c.name;
    }
}

TEST(LiveReplay, RetireRunsFollowTheirAdditions) {
    const auto asset = scene();
    auto r = fresh(*asset);
    LiveSnapshot s;
    // The lost addition recorded ids 140 to 143 and the kept one 100 to 104. The retire run at 50
    // is in neither range and maps to itself; the run at 141 belongs to the lost one and has to
    // go.
    LiveAddition lost = addition(140, 4), kept = addition(100, 5);
    kept.retire = {{50, 3}, {141, 2}};  // outside every addition; inside the refused one
    s.additions = {lost, kept};
    Capture log;
    int calls = 0;
    const LiveEditEntry entry = replayLiveEdits(*r, s, true, [&](Renderer&, const LiveAddition&) -> LiveAdditionResult {
        // The first call refuses and the second succeeds, which relies on additions being replayed
        // in snapshot order.
        if (calls++ == 0) throw std::runtime_error("bundle gone");
        return {100, 5, {{"Lamp", 7}}};
    });
    ASSERT_EQ(entry.additions.size(), 1u);
    // The entry lists the addition with its cleaned runs, so replaying the entry would not refer
    // to the lost instances again.
    EXPECT_EQ(entry.additions[0].retire, (std::vector<InstanceRun>{{50, 3}}));
    const auto& retired = r->liveScene()->retiredInstances;
    ASSERT_GE(retired.size(), 53u);
    // A run is a first id and a count: {50, 3} retires 50, 51 and 52, and the neighbours on both
    // sides stay.
    EXPECT_TRUE(retired[50] && retired[51] && retired[52] && !retired[49] && !retired[53]);
    EXPECT_EQ(entry.lightMaterials, (std::vector<LiveLightMaterialRow>{{"Lamp", 7}}));
    EXPECT_EQ(log.last("LIVE REPLAY ADD "), "LIVE REPLAY ADD bundles=1 instances=5 first=100 viewer_first=100");

    // With additions off a refused edit ends the replay with its sentence.
    LiveSnapshot bad;
    // The same edit that is skipped and logged when additions are on is thrown to the caller when
    // they are off.
    bad.delta.materials = {roughness(9000, 0.5f)};
    EXPECT_EQ(scene_build_test::failure([&] { replayLiveEdits(*r, bad, false, nullptr); }),
              "Live material edit names an unknown or duplicate layer 9000");
}

// Compares three renderers: one edited live, one given the journal after a round trip through
// text, and one given what the second reports as applied.
TEST(LiveReplay, AJournalWrittenAndReadBackReplaysToTheSameTables) {
    const auto asset = scene();
    // The live session: batches of material edits, moves and visibility, recorded as one snapshot.
    auto live = fresh(*asset);
    LiveSnapshot journal;
    const std::vector<std::vector<LiveMaterialEdit>> materialBatches = {{roughness(2, 0.25f), roughness(3, 0.75f)},
                                                                        {roughness(4, 0.5f)}};
    // The live session applies two batches, while the journal keeps one flat list in the same
    // order. Equal tables at the end show that the grouping does not matter.
    for (const auto& batch : materialBatches) {
        applyLiveMaterials(*live, batch, false);
        journal.delta.materials.insert(journal.delta.materials.end(), batch.begin(), batch.end());
    }
    LiveMaterialEdit glow;
    glow.layer = 5;
    // 0.1f / 3 has no short decimal form, like -1.0f / 3 in the moves below. The journal must
    // write enough digits to give back the same float.
    glow.emission = Vec3f{0.3f, 0.1f / 3, 7.0f};
    applyLiveMaterials(*live, std::vector{glow}, false);
    journal.delta.materials.push_back(glow);
    journal.transforms = {moveOf(3, 0.125f), moveOf(77, -1.0f / 3)};
    live->applyInstanceTransforms(journal.transforms);
    journal.delta.visibility = {{8, false}, {9, false}};
    live->applyLiveVisibility(journal.delta.visibility, false);

    // Written, read back and replayed onto a fresh renderer.
    const LiveSnapshot read = parseLiveSnapshot(writeLiveSnapshot(journal), true);
    // An assert, because the comparisons below mean nothing if the journal changed on its way
    // through the text.
    ASSERT_EQ(read, journal);
    auto replayed = fresh(*asset);
    const LiveEditEntry entry = replayLiveEdits(*replayed, read, true, nullptr);
    // Nothing was skipped or given another id, so the applied edits are the journal itself.
    EXPECT_EQ(entry.applied, journal);
    // Includes the pool position: the emission edit takes a record from the pool, and the replay
    // has to take the same one for the rows to match. Moves are not in these tables; the trace
    // below covers them.
    auto tables = [](const Renderer& r) {
        const LiveSceneState& s = *r.liveScene();
        return std::make_tuple(s.materialRows, s.layerWords, s.hiddenInstances, s.recordPoolNext,
                               r.sceneBuild().materialWords[0], r.sceneBuild().layerHeaders[0]);
    };
    EXPECT_TRUE(tables(*replayed) == tables(*live));
    // Both traced as final frames: an edit leaves a viewport renderer interactive, and the
    // interactive trace depends on each renderer's own frame history.
    const auto moved = [](const Renderer& r) {
        // Casting const away is allowed here because the renderers themselves are not const
        // objects.
        const_cast<Renderer&>(r).resetAccumulation(true);
        return traceFrame(const_cast<Renderer&>(r), {0, 0, 0}, {0, 0, -1});
    };
    const auto a = moved(*live), b = moved(*replayed);
    ASSERT_EQ(a.size(), b.size());
    // Distances are compared exactly: equal tables and transforms should give the same hits, not
    // merely close ones.
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(a[i].t == b[i].t && a[i].instanceId == b[i].instanceId) << i;

    // What was applied, replayed once more, gives the same again.
    auto again = fresh(*asset);
    // The applied edits form a snapshot of their own, and replaying them must lead to the same
    // result and report the same list.
    const LiveEditEntry second = replayLiveEdits(*again, entry.applied, true, nullptr);
    EXPECT_EQ(second.applied, entry.applied);
    EXPECT_TRUE(tables(*again) == tables(*live));
}

// The replay's own addition step: a recorded bundle joins the scene and a recorded move of
// the added object lands on the id it got here.
TEST(LiveReplay, RecordedAdditionIsMadeAndItsMoveFollowsIt) {
    const auto asset = scene();
    auto r = fresh(*asset);
    const auto& table = r->sceneBuild().layerHeaders[0];
    add_bundle_writer::Bundle b = add_bundle_writer::oneTriangle();
    b.faceLayer = 1;
    // The bundle's normal encoding follows word 1 of the running scene's table, so that both
    // agree. The size test guards the read of that word.
    b.normalEncoding = table.size() >= 2 && table[1] == 1 ? 1 : 0;
    b.layerLines = {"65280\t0\t1\t0.5\t0.25\t0.5\t1.5\tPaint"};
    const std::filesystem::path folder = test_support::freshFolder("replay-add");
    add_bundle_writer::writeBundle(folder, b);
    // The faces name 65280, the same number that opens the layer line above, which ties them to
    // the "Paint" layer.
    add_bundle_writer::writeText(folder / "add-faces.bin", add_bundle_writer::facesBytes(1, 65280));

    LiveSnapshot s;
    // Id 500 is far beyond this scene's 140 instances. The move below can only succeed if it is
    // mapped to the new id.
    LiveAddition a = addition(500, 1);
    a.bundles = {folder};
    s.additions = {a};
    s.transforms = {moveOf(500, 1.5f)};
    Capture log;
    const LiveEditEntry entry = replayLiveEdits(*r, s, true, applyRecordedAddition);
    // Ids 0 to 139 are taken, so the added object gets 140.
    const std::uint32_t id = kInstances + 10;
    ASSERT_EQ(entry.additions.size(), 1u);
    EXPECT_EQ(entry.additions[0].first, id);
    EXPECT_EQ(entry.additions[0].count, 1u);
    // `first` is the id given here and `viewer_first` the recorded one, so the log line shows both
    // ends of the mapping.
    EXPECT_EQ(log.last("LIVE REPLAY ADD "), "LIVE REPLAY ADD bundles=1 instances=1 first=" + std::to_string(id) +
                                                " viewer_first=500");
    // Row 0, column 3 is the x translation. Reading 1.5 at the new id shows that the move recorded
    // for 500 was applied after the addition, to the added object.
    EXPECT_EQ(r->currentDescriptors().at(id).transform[0][3], 1.5f);
    EXPECT_EQ(r->liveScene()->layerFaceRuns.at(r->addedMaterials().at(0).layer),
              (std::vector<FaceRun>{{static_cast<std::uint32_t>(r->liveScene()->faceCount - 1), 1}}));
}
