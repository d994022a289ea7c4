// The lister's operations against a scene of three materials and two objects, with the
// renderer's calls faked: adding, assigning, duplicating, deleting, the drop pick, the
// host's results and echoes, and the material commands.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/log_capture.h"
#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/material_lister.h"
#include "ui/materials/material_presets.h"
#include "ui/materials/material_writeback.h"
#include "ui/materials/viewer_materials.h"

using namespace materials;

namespace {

// Runs the lister's operations on a small fake scene and reads back what they leave behind: status
// texts, log lines, requests to the host and the global state. The editor, viewer materials, host
// and lister are process-wide singletons, so SetUp resets them before installing its callbacks and
// TearDown resets them again. Assignments go through the faked scene access, which can refuse them
// or report shared copies. Requests to the host are queued until pump() runs one iteration, which
// hands over results and collects what is sent.
class MaterialListerTest : public ::testing::Test {
protected:
    std::vector<std::string> status;
    std::vector<std::vector<LayerReassignment>> applied;
    // Request id and JSON text, in sending order.
    std::vector<std::pair<std::uint64_t, std::string>> sent;
    SceneObjects objects;
    // Makes the fake renderer throw before it records the list, so a refused assignment leaves no
    // entry in applied.
    bool refuse = false;
    std::uint64_t shared = 0;  // instanced copies the fake renderer reports

    void SetUp() override {
        materialEditor() = {};
        viewerMaterials() = {};
        materialEditorHost() = {};
        materialLister() = {};
        // The callbacks here capture this, so they must not outlive the fixture; TearDown drops
        // them with the singletons.
        materialEditorHost().setStatus = [this](const std::string& text) { status.push_back(text); };
        materialEditorHost().sceneObjects = [this] { return &objects; };
        MaterialEditorState& e = materialEditor();
        e.sceneMaterialCount = 3;
        // Scene layers are 1 to 3 and viewer layers start at 10, so a layer number alone tells
        // which kind a test is dealing with.
        e.materialMap = {{1, "Wood"}, {2, "Glass"}, {3, "Steel"}};
        // Object "Table@node" is instances 0..1 (mesh 0: Wood), "Lamp" instance 2 (mesh 1: Steel, Glass).
        objects.items = {{"Table", "Table@node", 0, 0, 0, {{0, 2}}, 2}, {"Lamp", "Lamp", 0, 0, 0, {{2, 1}}, 1}};
        objects.instanceCount = 3;
        // The index is built from the items and the instance count, so it has to follow both.
        objects.rebuildInstanceIndex();
        MaterialSceneAccess a;
        a.firstViewerLayer = [] { return 10u; };
        a.installViewerLayers = [](const std::vector<ViewerMaterialLayer>&) {};
        a.applyAssignments = [this](const std::vector<LayerReassignment>& list) {
            if (refuse) throw std::runtime_error("Refused by the renderer");
            applied.push_back(list);
            ViewerAssignmentReport report;
            report.sharedInstances = shared;
            return report;
        };
        // Indexed by mesh. The lists are fixed: an assignment doesn't change what the fake
        // reports, so Steel stays on the Lamp's mesh even after Gold has replaced it.
        a.meshLayers = [] { return std::vector<std::vector<std::uint32_t>>{{1}, {2, 3}}; };
        // Indexed by instance, and it must agree with the objects above: 0 and 1 are the Table's
        // mesh 0, 2 is the Lamp's mesh 1.
        a.instanceMeshes = [] { return std::vector<std::uint32_t>{0, 0, 1}; };
        // Layer 2 is the one glass surface, and layer 3 fails so that the fallback values can be
        // tested.
        a.querySurface = [](std::uint32_t layer) {
            if (layer == 3) throw std::runtime_error("no surface");
            MaterialSurfaceInfo info;
            info.glass = layer == 2;
            info.baseColour = {0.4f, 0.3f, 0.2f};
            return info;
        };
        // Hands the access over by move, so every callback has to be set before this line.
        resetViewerMaterials(std::move(a));
    }
    void TearDown() override {
        materialEditor() = {};
        viewerMaterials() = {};
        materialEditorHost() = {};
        materialLister() = {};
    }
    // Passing linked = false plays a dropped connection.
    void pump(const std::vector<std::string>& results = {}, bool linked = true) {
        applyHostMaterialResults(linked, [this](std::uint64_t id, const std::string& text) { sent.emplace_back(id, text); },
                                 results);
    }
    // Returns the new material's layer: 10 for the first one in a test, and a further number with
    // every call.
    std::uint32_t gold() { return addMaterial(presetMaterial(materialPresets()[9]), true); }
};

TEST_F(MaterialListerTest, AddDuplicateAndDeleteKeepLayersApart) {
    test_support::LogCapture log;
    const std::uint32_t g = gold();
    EXPECT_EQ(g, 10u);
    EXPECT_EQ(log.last("MATERIAL CREATE"), "MATERIAL CREATE name=Gold layer=10 origin=preset:gold");
    EXPECT_EQ(materialEditor().selectedLayer, 10u);
    const std::uint32_t copy = duplicateMaterial(g);
    EXPECT_EQ(listerMaterialName(copy), "Gold copy");
    EXPECT_EQ(materialEditor().selectedLayer, copy);
    // A scene material duplicates as a viewer material building on it.
    const std::uint32_t wood = duplicateMaterial(1);
    EXPECT_EQ(listerMaterialName(wood), "Wood copy");
    EXPECT_EQ(viewerMaterials().installedMaterials.back().parent, "Wood");
    // The three names are the object's key, the material replaced and its replacement.
    ASSERT_TRUE(performAssignment({"Lamp", "Steel", "Gold"}, "Assign material"));
    // Deleting is refused while an assignment still names the material. Once removeAssignmentsOf
    // has run, the same call succeeds.
    deleteViewerMaterial(g);
    EXPECT_EQ(status.back(), "Delete: Gold is assigned to objects (remove its assignments first).");
    removeAssignmentsOf(g);
    EXPECT_EQ(status.back(), "Assignments of Gold removed: the objects show the host material again.");
    deleteViewerMaterial(g);
    EXPECT_EQ(status.back(), "Halcyte material deleted: Gold");
    EXPECT_EQ(materialEditor().selectedLayer, 0u);
    // The deleted layer is not reused.
    EXPECT_EQ(gold(), 13u);
}

TEST_F(MaterialListerTest, AssignmentsReportTheirScopeAndRefusals) {
    test_support::LogCapture log;
    const std::uint32_t g = gold();
    status.clear();
    // Replacing a material with itself returns false without a message, unlike a refusal by the
    // renderer, which shows one.
    EXPECT_FALSE(performAssignment({"Lamp", "Gold", "Gold"}, "Assign material"));
    EXPECT_TRUE(status.empty());
    ASSERT_TRUE(performAssignment({"Table@node", "Wood", "Gold"}, "Assign material"));
    // The object is addressed by its key Table@node, which the log repeats, while the status shows
    // its display name.
    EXPECT_EQ(status.back(), "Assign material: Gold replaces Wood on Table (a Halcyte assignment, saved with the project).");
    EXPECT_EQ(log.last("MATERIAL ASSIGN"), "MATERIAL ASSIGN object=Table@node from=Wood to=Gold total=1");
    refuse = true;
    EXPECT_FALSE(performAssignment({"*", "Steel", "Gold"}, "Replace everywhere"));
    // The refused change is not kept: the assignment made before it is still the only one.
    EXPECT_EQ(viewerMaterials().assignments.size(), 1u);
    EXPECT_NE(std::find(status.begin(), status.end(), "Material assignment: Refused by the renderer"), status.end());
    refuse = false;
    // The result holds positions in objects.items, so 1 is the Lamp.
    EXPECT_EQ(objectsUsingLayer(3), (std::vector<std::uint32_t>{1}));
    // Gold is assigned to the Table by now, but use is read from the renderer's mesh layers, which
    // the fake keeps fixed.
    EXPECT_EQ(objectsUsingLayer(g), (std::vector<std::uint32_t>{}));
    recountMaterialUsage();
    // Counts objects and not instances: the Table has two instances and counts once.
    EXPECT_EQ(materialLister().objectCounts.at(1), 1u);
    EXPECT_EQ(materialLister().objectCounts.at(2), 1u);
}

TEST_F(MaterialListerTest, InstancedCopiesSharingTheGeometryAreNamed) {
    const struct {
        std::uint64_t shared;
        const char* status;  // empty: nothing shown
    } cases[] = {
        {0, ""},
        {1, "Material assigned. 1 instanced copy shares this geometry and changed too."},
        {3, "Material assigned. 3 instanced copies share this geometry and changed too."},
    };
    gold();
    for (const auto& c : cases) {
        status.clear();
        shared = c.shared;
        // Every case starts without assignments, so the size check sees just the one installed
        // next.
        viewerMaterials().assignments.clear();
        installMaterialAssignments({{"Table@node", "Wood", "Gold"}});
        EXPECT_EQ(viewerMaterials().assignments.size(), 1u) << c.shared;
        EXPECT_EQ(status.empty() ? std::string() : status.back(), c.status) << c.shared;
    }
    // Without the report flag (re-applying after a refusal) nothing is said.
    status.clear();
    // shared is still 3 from the last case, so the silence comes from the false argument.
    EXPECT_TRUE(applyMaterialAssignmentsReported(viewerMaterials().assignments, false));
    EXPECT_TRUE(status.empty());
}

TEST_F(MaterialListerTest, DropPicksAssignSwallowAndRefuse) {
    test_support::LogCapture log;
    const std::uint32_t g = gold();
    MaterialListerState& s = materialLister();
    int restored = 0;
    bool restoreReports = true;
    // Runs after a drop's pick. Its answer tells whether the restore will send an empty pick of
    // its own, and true arms the swallowing of that one.
    viewerMaterials().callbacks->afterDropPick = [&] {
        ++restored;
        return restoreReports;
    };
    s.pendingDrop = PendingDrop{g, false};
    // The arguments are instance, mesh and material layer. Instance 2 leads to the Lamp and layer
    // 3 to Steel, the material to replace.
    EXPECT_TRUE(onViewportPick(2, 1, 3));
    EXPECT_EQ(log.last("MATERIAL DROP PICK"), "MATERIAL DROP PICK instance=2 mesh=1 material=3");
    EXPECT_EQ(log.last("MATERIAL ASSIGN"), "MATERIAL ASSIGN object=Lamp from=Steel to=Gold total=1");
    EXPECT_EQ(s.pickedMaterial, g);
    EXPECT_EQ(restored, 1);
    // The empty pick right after is swallowed once; the next one is the viewport's again.
    EXPECT_TRUE(onViewportPick(kNoInstance, 0, 0));
    EXPECT_FALSE(onViewportPick(kNoInstance, 0, 0));
    s.pendingDrop = PendingDrop{g, false};
    // A drop that hits nothing still consumes the pick, so the viewport doesn't act on it.
    EXPECT_TRUE(onViewportPick(kNoInstance, kNoInstance, kNoInstance));
    EXPECT_EQ(status.back(), "Drop the material on an object.");
    // A restore without a pick report of its own leaves the next empty pick to the viewport.
    restoreReports = false;
    s.pendingDrop = PendingDrop{g, false};
    EXPECT_TRUE(onViewportPick(kNoInstance, kNoInstance, kNoInstance));
    EXPECT_FALSE(s.swallowEmptyPick);
    // Alt+drop on an instance no object lists still assigns everywhere.
    s.pendingDrop = PendingDrop{g, true};
    // With the second member of PendingDrop true, the picked layer is enough: 1 is Wood, replaced
    // on "*", and no object has to be found.
    EXPECT_TRUE(onViewportPick(7, 1, 1));
    EXPECT_EQ(viewerMaterials().assignments.back(), (MaterialAssignment{"*", "Wood", "Gold"}));
    s.pendingDrop = PendingDrop{g, false};
    // The same pick without that flag needs an object. Instances run from 0 to 2, so 7 has none
    // and the drop ends in a message.
    EXPECT_TRUE(onViewportPick(7, 1, 1));
    EXPECT_EQ(status.back(), "That surface belongs to no listed object (objects added live are not listed yet).");
}

TEST_F(MaterialListerTest, WriteBacksWaitForResultsAndEchoes) {
    test_support::LogCapture log;
    // Tells the lister that a link is up before anything is assigned. Without it the assignments
    // stay in Halcyte and the status reads "saved with the project".
    pump();
    const std::uint32_t g = gold();
    ASSERT_TRUE(performAssignment({"Lamp", "Steel", "Gold"}, "Assign material"));
    ASSERT_TRUE(performAssignment({"Table@node", "Wood", "Glass"}, "Assign material"));
    ASSERT_TRUE(performAssignment({"*", "Steel", "Glass"}, "Replace everywhere"));
    EXPECT_NE(status.back().find("(written to the host as one undo step)."), std::string::npos);
    pump();
    // One request for each assignment, in the order they were made.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].first, kFirstListerRequestId);
    const nlohmann::json viewer = nlohmann::json::parse(sent[0].second);
    EXPECT_EQ(viewer["kind"], "materialAssign");
    // Gold exists only in Halcyte, so its request carries what the host needs to create it.
    EXPECT_TRUE(viewer["to"].contains("create"));
    EXPECT_EQ(nlohmann::json::parse(sent[2].second)["everywhere"], true);
    // The ids count up from kFirstListerRequestId, so these answer the Lamp and Table requests.
    // The third stays unanswered.
    pump({R"({"id":3000000000000,"status":"applied","message":"ok"})",
          R"({"id":3000000000001,"status":"applied","message":"ok"})"});
    // Only the scene material waits for its echo.
    ASSERT_EQ(materialLister().awaitingEcho.size(), 1u);
    EXPECT_EQ(materialLister().awaitingEcho[0].to, "Glass");
    applyMaterialAssignEcho({{2, 2}});  // an instance outside the table: no match
    EXPECT_EQ(viewerMaterials().assignments.size(), 3u);
    // The pair is instance and layer: instance 1 belongs to the Table and layer 2 is Glass, which
    // is what the request asked for. The scene itself now shows the change, so the local
    // assignment is dropped and two of three remain.
    applyMaterialAssignEcho({{1, 2}});
    EXPECT_EQ(log.last("MATERIAL ASSIGN ECHO"), "MATERIAL ASSIGN ECHO object=Table@node to=Glass");
    EXPECT_EQ(viewerMaterials().assignments.size(), 2u);
    EXPECT_TRUE(materialLister().awaitingEcho.empty());
    (void)g;
}

// Results come from a peer: members of the wrong type skip the line or read as absent,
// and never throw out of the pump.
TEST_F(MaterialListerTest, MistypedResultsNeitherThrowNorMatch) {
    pump();
    gold();
    ASSERT_TRUE(performAssignment({"Lamp", "Steel", "Gold"}, "Assign material"));
    ASSERT_TRUE(performAssignment({"Table@node", "Wood", "Steel"}, "Assign material"));
    pump();
    status.clear();
    // The text id, the array id and the line that isn't JSON are skipped. The fourth has a valid
    // id but a numeric status, which counts as a failure, and its object message reads as empty.
    // The fifth matches although its id is written as 3000000000001.0, and its null message is
    // empty too.
    EXPECT_NO_THROW(pump({R"({"id":"3000000000000","status":"applied","message":"ok"})", R"({"id":[1]})", "not json",
                          R"({"id":3000000000000,"status":7,"message":{"a":1}})",
                          R"({"id":3000000000001.0,"status":"kept","message":null})"}));
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0], "Material assignment write-back failed: ");
    EXPECT_EQ(status[1], "Material assignment kept in Halcyte: ");
    // A failed or kept result also settles its request.
    EXPECT_TRUE(materialLister().pendingWriteBacks.empty());
}

TEST_F(MaterialListerTest, ConvertRequestsAndTheLinkDropping) {
    test_support::LogCapture log;
    const std::uint32_t g = gold();
    materialLister().linked = true;
    const std::tuple<std::uint32_t, const char*, bool> offered[] = {
        {1, "3ds Max", true}, {1, "Blender", false}, {g, "3ds Max", false}, {0, "3ds Max", false}};
    // Takes all conditions at once: a scene material, 3ds Max as the host and a live link. Layer 0
    // names no material and a viewer layer has no host original.
    for (const auto& [layer, host, on] : offered) EXPECT_EQ(convertOffered(layer, host), on) << layer << " " << host;
    materialLister().linked = false;
    EXPECT_FALSE(convertOffered(1, "3ds Max"));
    convertToHostMaterial(1);
    EXPECT_EQ(status.back(), "Convert to Halcyte Material needs a Live Link connection to 3ds Max.");
    pump();
    convertToHostMaterial(1);
    pump({});
    ASSERT_EQ(sent.size(), 1u);
    // The id is still the first one, so the attempt without a link used none up and queued
    // nothing.
    EXPECT_EQ(nlohmann::json::parse(sent[0].second),
              (nlohmann::json{{"id", kFirstListerRequestId}, {"kind", "materialConvert"}, {"layer", 1}, {"name", "Wood"}}));
    pump({R"({"id":3000000000000,"status":"applied","message":"Wood converted"})"});
    EXPECT_EQ(status.back(), "3ds Max: Wood converted (one undo step there; the scene file is not saved).");
    convertToHostMaterial(2);
    // The link drops before the request goes out. Both lists are emptied, so a later connection
    // doesn't send a stale conversion.
    pump({}, false);
    EXPECT_TRUE(materialLister().pendingConverts.empty());
    EXPECT_TRUE(materialLister().listerOutbox.empty());
}

TEST_F(MaterialListerTest, SurfaceQueriesFourPerIterationWithDefaultsOnFailure) {
    MaterialListerState& s = materialLister();
    // Four are handled in one iteration and repeats count: 1, 2, 3 and 1 are taken and the last 2
    // waits. The queue advances without a link as well.
    s.surfaceQueue = {1, 2, 3, 1, 2};
    pump({}, false);
    EXPECT_EQ(s.surfaceQueue.size(), 1u);
    EXPECT_TRUE(s.surfaceInfo.at(2).glass);
    // The query for layer 3 threw, so defaults are stored in its place and its kind label stays
    // empty.
    EXPECT_FLOAT_EQ(s.surfaceInfo.at(3).roughness, 0.65f);
    EXPECT_EQ(materialKindLabel(2), "glass");
    EXPECT_EQ(materialKindLabel(3), "");
    MaterialOverride black;
    black.layer = 2;
    black.refraction = Vec3f{0, 0, 0};
    materialEditor().overrides = {black};
    // A black refraction override previews with full transmission, not as an opaque black ball.
    EXPECT_EQ(materialPreviewLook(2).transmission, (std::array<float, 3>{1, 1, 1}));
}

TEST_F(MaterialListerTest, CommandsAndTheDump) {
    test_support::LogCapture log;
    const std::size_t presets = materialPresets().size();
    // The index one past the last preset: the command counts as handled but adds nothing.
    EXPECT_EQ(handleMaterialCommand(2801, static_cast<int>(presets)), 1);
    EXPECT_TRUE(viewerMaterials().savedMaterials.empty());
    EXPECT_EQ(handleMaterialCommand(2801, 9), 1);
    EXPECT_EQ(viewerMaterials().savedMaterials.size(), 1u);
    EXPECT_EQ(handleMaterialCommand(2809, 1 | 8), 1);
    // Argument bits 0 and 3 arrive as bits 17 and 20 of the word.
    EXPECT_EQ(clayWord() & 0x3F0000u, 0x20000u | 0x100000u);
    EXPECT_EQ(handleMaterialCommand(2809, 0), 1);
    // With clay off the whole word is 0, brightness bits included, although 2809 itself leaves the
    // brightness alone.
    EXPECT_EQ(clayWord(), 0u);
    EXPECT_EQ(handleMaterialCommand(2804, 0), 2);
    // 0 tells the caller that the command is not one of the material commands.
    EXPECT_EQ(handleMaterialCommand(2850, 0), 0);
    ASSERT_TRUE(performAssignment({"Lamp", "Steel", "Gold"}, "Assign material"));
    EXPECT_EQ(handleMaterialCommand(2806, 0), 2);
    // The four entries are the three scene materials and Gold.
    EXPECT_EQ(log.last("MATERIAL LISTER DUMP"),
              "MATERIAL LISTER DUMP selected=10 name=Gold viewer_materials=1 session_layers=1 base=10 assignments=1 "
              "objects_using=0 entries=4 clay=0 linked=0");
    EXPECT_EQ(log.last("MATERIAL LISTER ASSIGNMENT"), "MATERIAL LISTER ASSIGNMENT object=Lamp from=Steel to=Gold");
    // The search ignores case: "STE" finds Steel.
    materialLister().searchText = "STE";
    rebuildListerEntries();
    ASSERT_EQ(materialLister().entries.size(), 1u);
    EXPECT_EQ(materialLister().entries[0].name, "Steel");
    EXPECT_EQ(handleMaterialCommand(2807, 0), 1);
    EXPECT_TRUE(viewerMaterials().assignments.empty());
    selectObjectsUsing(3);
    EXPECT_EQ(log.last("MATERIAL SELECT OBJECTS"), "MATERIAL SELECT OBJECTS layer=3 items=1");
}

}  // namespace
