// The material editor's state: saved overrides matched to the scene, the override list and
// its history, the merged write-back values, and the viewer material registry.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/material_file_dialog.h"
#include "ui/materials/material_overrides.h"
#include "ui/materials/scene_material_names.h"
#include "ui/materials/saved_overrides.h"
#include "ui/materials/viewer_materials.h"

namespace {

using namespace materials;

// Collects what the editor hands to the host and to the renderer, one entry per call, so tests can
// check how often something was sent as well as what was sent.
struct Posted {
    std::vector<std::vector<MaterialOverride>> overrides;
    std::vector<std::string> status;
    std::vector<std::vector<ViewerMaterialLayer>> installs;
    std::vector<std::vector<LayerReassignment>> assignments;
};

// Runs the editor state and the viewer registry without a window or a renderer. Host calls are
// recorded from the start; a test that needs viewer layers passes renderer() to
// resetViewerMaterials.
class MaterialEditorTest : public ::testing::Test {
protected:
    Posted posted;

    void SetUp() override {
        // All three are process-wide, so overrides or hooks from another test would show up here
        // if they were not reset.
        materialEditor() = {};
        viewerMaterials() = {};
        materialEditorHost() = {};
        materialEditorHost().postOverrides = [this](std::vector<MaterialOverride> list) {
            posted.overrides.push_back(std::move(list));
        };
        materialEditorHost().setStatus = [this](const std::string& text) { posted.status.push_back(text); };
    }
    // The hooks, and the renderer access kept by the registry, capture this fixture and must not
    // outlive it.
    void TearDown() override {
        materialEditor() = {};
        viewerMaterials() = {};
        materialEditorHost() = {};
    }

    // A scene of four layers with exporter names.
    void openScene() {
        MaterialEditorState& e = materialEditor();
        e.sceneMaterialCount = 4;
        // The two Steel names share the base Mtl_Steel, which makes that base ambiguous, while Oak
        // is the only name with its base. The matching tests depend on both.
        e.materialMap = {{1, "Mtl_Oak_15_brdf"}, {2, "Glass"}, {3, "Mtl_Steel_2_brdf"}, {4, "Mtl_Steel_3_brdf"}};
    }

    // A scene file's path whose folder holds an audit naming layer 2 "Glass".
    static std::filesystem::path sceneWithAudit(const std::string& name) {
        const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / ("material-editor-" + name);
        std::filesystem::create_directories(folder);
        // Only the audit is written; the scene path that is returned names a file that does not
        // exist.
        std::ofstream(folder / "material-audit.json") << R"({"surface_maps":[{"material":"Glass","layer":2}]})";
        return folder / "scene.pgr";
    }

    // A renderer whose first viewer layer is 10.
    MaterialSceneAccess renderer(bool refuseAssignments = false) {
        MaterialSceneAccess a;
        // Starting at 10 leaves a gap above the four scene layers, so code that assumes viewer
        // layers begin right after the scene gives a wrong number here.
        a.firstViewerLayer = [] { return 10u; };
        a.installViewerLayers = [this](const std::vector<ViewerMaterialLayer>& layers) { posted.installs.push_back(layers); };
        a.applyAssignments = [this, refuseAssignments](const std::vector<LayerReassignment>& list) {
            // Throws before recording, so a refused list never appears among the applied
            // assignments.
            if (refuseAssignments) throw std::runtime_error("Refused");
            posted.assignments.push_back(list);
            return ViewerAssignmentReport{};
        };
        return a;
    }
};

// The tint makes this a real change. Without one, the override would equal the defaults, and the
// editor does not keep such entries.
MaterialOverride named(const std::string& name, std::uint32_t layer = 0) {
    MaterialOverride o;
    o.name = name;
    o.layer = layer;
    o.tint = 0x0000FF;
    return o;
}

// The parent names the material this one is based on; left empty, it is based on none.
material_lister::ViewerMaterial viewer(const std::string& name, const std::string& parent = {}) {
    material_lister::ViewerMaterial m;
    m.name = name;
    m.parent = parent;
    m.color = {0.8f, 0.05f, 0.05f};
    return m;
}

// The name must begin with Mtl_ and end with a number between underscores followed by _brdf, all
// in exactly this letter case. With two numbers the last one counts, so Mtl_a_1_b_2_brdf gives
// Mtl_a_1_b. Everything else gives an empty base.
TEST(MtlBrdfBaseName, TakesEverythingBeforeTheLastNumber) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Mtl_Oak_Floor_12_brdf", "Mtl_Oak_Floor"},
        {"Mtl_a_1_b_2_brdf", "Mtl_a_1_b"},
        {"Mtl_12_brdf", "Mtl"},
        {"Mtl_Oak_brdf", ""},
        {"Mtl_Oak12_brdf", ""},
        {"mtl_Oak_12_brdf", ""},
        {"Mtl_Oak_12_BRDF", ""},
        {"Mtl_brdf", ""},
        {"Mtl_1_brd", ""},
    };
    for (const auto& [name, base] : cases) EXPECT_EQ(mtlBrdfBaseName(name), base) << name;
}

// A name outweighs the stored layer: Glass moves from 7 to 2. Oak 12 is not in the scene, but its
// base Mtl_Oak fits exactly one name, so it takes layer 1 and that layer's current name. Only the
// nameless entry relies on its stored layer.
TEST_F(MaterialEditorTest, SavedOverridesMatchByNameThenByExporterBase) {
    openScene();
    const std::vector<MaterialOverride> resolved =
        resolveSavedMaterialOverrides({named("Mtl_Oak_12_brdf", 9), named("Glass", 7), named("", 3)});
    ASSERT_EQ(resolved.size(), 3u);
    EXPECT_EQ(resolved[0].layer, 1u);
    EXPECT_EQ(resolved[0].name, "Mtl_Oak_15_brdf");
    EXPECT_EQ(resolved[1].layer, 2u);
    EXPECT_EQ(resolved[2].layer, 3u);
}

TEST_F(MaterialEditorTest, SavedOverridesThatDoNotFitTheSceneThrowTheirSentence) {
    openScene();
    // The two sentences separate a name that leads to no single scene material from layers that
    // are out of range or used twice.
    const std::string notFound = "A saved material could not be found in this scene";
    const std::string mismatch = "Saved material layers do not match this scene";
    // The second Oak case shows that duplicates are looked for after matching: the two names
    // differ, but both end on layer 1.
    const std::vector<std::pair<std::vector<MaterialOverride>, std::string>> cases = {
        {{named("Mtl_Steel_9_brdf")}, notFound},  // two scene names share its base
        {{named("glass")}, notFound},             // letter case counts
        {{named("Nothing here")}, notFound},
        {{named("Glass"), named("Glass")}, mismatch},
        {{named("Mtl_Oak_12_brdf"), named("Mtl_Oak_15_brdf")}, mismatch},
        {{named("", 0)}, mismatch},
        {{named("", 5)}, mismatch},  // above N and no viewer material
    };
    for (const auto& [list, sentence] : cases) {
        try {
            resolveSavedMaterialOverrides(list);
            // Reached only when nothing was thrown. It fails this case and lets the others run.
            ADD_FAILURE() << "resolved " << list.front().name;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), sentence) << list.front().name;
        }
    }
}

// Layer 10 lies above the four scene materials. Being listed as live is not enough for it to be
// accepted; a viewer material must really be installed there.
TEST_F(MaterialEditorTest, AStoredLayerAboveTheSceneIsTakenOnlyByAnInstalledViewerMaterial) {
    openScene();
    materialEditor().liveLayers = {10};
    EXPECT_THROW(resolveSavedMaterialOverrides({named("", 10)}), std::runtime_error);
    viewerMaterials().savedMaterials = {viewer("Red")};
    // Installs Red on the renderer's first viewer layer, which makes the same stored number valid.
    resetViewerMaterials(renderer());
    EXPECT_EQ(resolveSavedMaterialOverrides({named("", 10)}).front().layer, 10u);
}

// One entry that cannot be matched drops the whole list, even though Glass alone would have
// fitted. The project still opens, and the reason goes to the status line and to the log.
TEST_F(MaterialEditorTest, ProjectWithOverridesNamingNothingHereOpensWithNone) {
    openScene();
    // The previous scene's list, whose layers mean other materials here.
    materialEditor().overrides = {named("Mtl_Oak_15_brdf", 1)};
    StudioProject project;
    project.scenePath = sceneWithAudit("opens-with-none");
    project.materials = {named("Glass", 2), named("Not in this scene", 3)};
    // The log line goes to standard output, so it is captured around this one call.
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(installProjectMaterials(project, 4));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(materialEditor().overrides.empty());
    // The empty list has to be sent as well, or the renderer would go on showing the previous
    // scene's overrides.
    ASSERT_FALSE(posted.overrides.empty());
    EXPECT_TRUE(posted.overrides.back().empty());
    ASSERT_EQ(posted.status.size(), 1u);
    EXPECT_EQ(posted.status[0], "A saved material could not be found in this scene");
    // The count covers the whole saved list of two, not only the entry that failed.
    EXPECT_NE(log.find("MATERIAL OVERRIDES DROPPED saved=2 reason=A saved material could not be found in this scene\n"),
              std::string::npos)
        << log;
    // The next project that fits the scene installs as usual.
    project.materials = {named("Glass", 7)};
    installProjectMaterials(project, 4);
    ASSERT_EQ(materialEditor().overrides.size(), 1u);
    EXPECT_EQ(materialEditor().overrides[0].layer, 2u);
    EXPECT_EQ(posted.overrides.back(), materialEditor().overrides);
}

// Red has no layer until a renderer installs it, so its override cannot be matched when the
// project is opened. It waits in deferredOverrides and is matched and sent once the renderer
// arrives.
TEST_F(MaterialEditorTest, OverridesOfViewerMaterialsWaitForTheRenderer) {
    StudioProject project;
    project.viewerMaterials = {viewer("Red")};
    project.materials = {named("Red")};
    installProjectMaterials(project, 4);
    EXPECT_TRUE(materialEditor().overrides.empty());
    // Forgets what the install sent, so the single entry expected below must come from
    // resetViewerMaterials.
    posted.overrides.clear();
    resetViewerMaterials(renderer());
    ASSERT_EQ(materialEditor().overrides.size(), 1u);
    EXPECT_EQ(materialEditor().overrides[0].layer, 10u);
    ASSERT_EQ(posted.overrides.size(), 1u);
    EXPECT_EQ(posted.overrides[0], materialEditor().overrides);
    EXPECT_TRUE(viewerMaterials().deferredOverrides.empty());
}

TEST_F(MaterialEditorTest, MaterialNamesGiveLayers) {
    openScene();
    // Checked before the registry holds anything, then again with a saved material that has no
    // renderer to live in.
    EXPECT_FALSE(isViewerMaterialLayer(5));
    viewerMaterials().savedMaterials = {viewer("Red")};
    // No scene renderer: nothing installed, so N + 1 is no viewer layer.
    EXPECT_FALSE(isViewerMaterialLayer(5));
    resetViewerMaterials(renderer());
    // A known name wins, otherwise the number after "Material " is read, and text behind the
    // digits is ignored. 4294967296 is one more than 32 bits can hold, so it gives 0 and does not
    // wrap around. Letter case counts, so red is not found.
    const std::vector<std::pair<std::string, std::uint32_t>> cases = {
        {"Red", 10}, {"Glass", 2}, {"Material 12", 12}, {"Material 12abc", 12}, {"Material x", 0},
        {"Material", 0}, {"Material ", 0}, {"Material 4294967296", 0}, {"red", 0},
    };
    for (const auto& [name, layer] : cases) EXPECT_EQ(materialLayerByName(name), layer) << name;
    EXPECT_EQ(listerMaterialName(10), "Red");
    // A layer without a name gets the numbered form, which the lookup above can turn back into a
    // layer.
    EXPECT_EQ(listerMaterialName(7), "Material 7");
    EXPECT_TRUE(isViewerMaterialLayer(10));
    EXPECT_FALSE(isViewerMaterialLayer(11));
}

// Only a scene material can serve as a base. Redder names another viewer material and gets base
// layer 0, which is none, while Clear names the scene's Glass and gets 2.
TEST_F(MaterialEditorTest, AViewerMaterialNeverBuildsOnAnother) {
    openScene();
    viewerMaterials().savedMaterials = {viewer("Red"), viewer("Redder", "Red"), viewer("Clear", "Glass")};
    resetViewerMaterials(renderer());
    ASSERT_EQ(posted.installs.size(), 1u);
    ASSERT_EQ(posted.installs[0].size(), 3u);
    EXPECT_EQ(posted.installs[0][1].baseLayer, 0u);
    EXPECT_EQ(posted.installs[0][2].baseLayer, 2u);
}

// Layer numbers stay with their materials through a delete and an undo. If Blue moved down to 10
// when Red was erased, overrides stored by layer would point at the wrong material.
TEST_F(MaterialEditorTest, ADeletedAndUndoneViewerMaterialKeepsItsLayer) {
    openScene();
    viewerMaterials().savedMaterials = {viewer("Red"), viewer("Blue")};
    resetViewerMaterials(renderer());
    const ViewerMaterialsSnapshot before = takeViewerMaterialsSnapshot();
    // Erased straight from the saved list, so only the restore has a chance to tell the renderer,
    // and it finds nothing new to install.
    viewerMaterials().savedMaterials.erase(viewerMaterials().savedMaterials.begin());
    restoreViewerMaterials(before);
    EXPECT_EQ(viewerMaterials().savedMaterials, before.materials);
    EXPECT_EQ(materialLayerByName("Red"), 10u);
    EXPECT_EQ(materialLayerByName("Blue"), 11u);
    EXPECT_EQ(posted.installs.size(), 1u);  // nothing installed again
}

// Restoring compares with the assignments already in place and calls the renderer only when they
// differ.
TEST_F(MaterialEditorTest, RestoringAssignmentsAppliesOnlyAChangeAndKeepsTheListOnRefusal) {
    openScene();
    viewerMaterials().savedMaterials = {viewer("Red")};
    viewerMaterials().assignments = {{"*", "Glass", "Red"}};
    resetViewerMaterials(renderer());
    // The names are turned into layers before they are sent: Glass is 2 in the scene and Red is 10
    // in the renderer.
    ASSERT_EQ(posted.assignments.size(), 1u);
    ASSERT_EQ(posted.assignments[0].size(), 1u);
    EXPECT_EQ(posted.assignments[0][0].source, 2u);
    EXPECT_EQ(posted.assignments[0][0].target, 10u);
    restoreViewerMaterials(takeViewerMaterialsSnapshot());
    EXPECT_EQ(posted.assignments.size(), 1u);

    // From here on the renderer throws at every assignment. The saved list must survive that, so
    // that it keeps matching the project and not a change that never happened.
    resetViewerMaterials(renderer(true));
    ViewerMaterialsSnapshot other = takeViewerMaterialsSnapshot();
    // Taking the assignment out makes this snapshot differ from the current state, which forces a
    // call to the renderer.
    other.assignments.clear();
    restoreViewerMaterials(other);
    // The one assignment is still listed after the refusal, and the failure is reported in the
    // status line.
    EXPECT_EQ(viewerMaterials().assignments.size(), 1u);
    ASSERT_FALSE(posted.status.empty());
    EXPECT_EQ(posted.status.back(), "The material assignments could not be restored.");
}

// Clearing needs no renderer, because no assignment is then left to apply. A list with entries
// cannot be put in place without one, so it is refused and the current, empty list stays.
TEST_F(MaterialEditorTest, WithoutARendererOnlyAnEmptyAssignmentListIsInPlace) {
    viewerMaterials().assignments = {{"*", "Glass", "Red"}};
    restoreViewerMaterials({});
    EXPECT_TRUE(viewerMaterials().assignments.empty());
    restoreViewerMaterials({{}, {{"*", "Glass", "Red"}}});
    EXPECT_TRUE(viewerMaterials().assignments.empty());
    EXPECT_EQ(posted.status.back(), "The material assignments could not be restored.");
}

// The 129th entry pushes out the oldest, so the first list left is the one for layer 2. Each list
// carries its number as a layer to make that visible.
TEST_F(MaterialEditorTest, TheHistoryKeepsTheNewest128Lists) {
    for (std::uint32_t i = 1; i <= 129; ++i) {
        materialEditor().overrides = {named("", i)};
        pushMaterialEditHistory();
    }
    const auto& history = materialEditor().history;
    ASSERT_EQ(history.size(), 128u);
    EXPECT_EQ(history.front().front().layer, 2u);
    EXPECT_EQ(history.back().front().layer, 129u);
}

// While dragging, every step is sent on so that the picture follows, but only the end of the
// gesture adds to the history: 20 posts and one step.
TEST_F(MaterialEditorTest, ADragIsOneHistoryStepAndTwoClicksAreTwo) {
    openScene();
    materialEditor().selectedLayer = 1;
    MaterialOverride o = currentMaterialOverride();
    EXPECT_EQ(o.name, "Mtl_Oak_15_brdf");
    for (int step = 1; step <= 20; ++step) {
        o.normalStrength = 1.0f + 0.1f * static_cast<float>(step);
        // The second argument marks the change as part of a drag, which is what holds back the
        // history entry.
        storeMaterialOverride(o, true);
    }
    materialEditor().editGesture = true;
    endMaterialEditGesture();
    EXPECT_EQ(materialEditor().history.size(), 1u);
    EXPECT_EQ(posted.overrides.size(), 20u);
    o.tint = 0x00FF00;
    storeMaterialOverride(o, false);
    o.tint = 0x0000FF;
    storeMaterialOverride(o, false);
    // One step from the drag plus one for each of the two separate changes.
    EXPECT_EQ(materialEditor().history.size(), 3u);
}

TEST_F(MaterialEditorTest, AStoreThatChangesNothingDoesNothingAndADefaultValueLeavesTheList) {
    openScene();
    materialEditor().selectedLayer = 2;
    // Storing the current values back unchanged must not send anything or add an undo step that
    // does nothing.
    storeMaterialOverride(currentMaterialOverride(), false);
    EXPECT_TRUE(posted.overrides.empty());
    EXPECT_TRUE(materialEditor().history.empty());
    MaterialOverride o = currentMaterialOverride();
    o.normalStrength = 2.0f;
    storeMaterialOverride(o, false);
    EXPECT_EQ(materialEditor().overrides.size(), 1u);
    // 1 is the default normal strength. Returning to it leaves nothing changed in the override, so
    // the entry is removed and not kept with default values.
    o.normalStrength = 1.0f;
    storeMaterialOverride(o, false);
    EXPECT_TRUE(materialEditor().overrides.empty());
    // A layer outside the scene is ignored.
    o.layer = 9;
    o.normalStrength = 3.0f;
    storeMaterialOverride(o, false);
    EXPECT_TRUE(materialEditor().overrides.empty());
}

// The brightest channel acts as the intensity and the rest as the colour. The surface 0.5, 0.25, 0
// is the colour 1, 0.5, 0 at intensity 0.5, so intensity 5 gives 5, 2.5, 0. With only a new colour
// the surface keeps its 0.5, so green becomes 0, 0.5, 0.
TEST(MaterialEditValuesMerge, EmissionColourAndIntensityCombine) {
    MaterialSurfaceInfo surface;
    surface.known = true;
    surface.emissive = true;
    surface.emission = {0.5f, 0.25f, 0.0f};
    MaterialOverride o;
    o.emissionIntensity = 5.0f;
    EXPECT_EQ(*mergeMaterialEditValues(&o, surface).emission, (Rgb{5.0f, 2.5f, 0.0f}));
    o.emissionIntensity.reset();
    o.emission = Vec3f{0, 1, 0};
    EXPECT_EQ(*mergeMaterialEditValues(&o, surface).emission, (Rgb{0.0f, 0.5f, 0.0f}));
}

// A material coloured by a bitmap has no single colour to write back, so the field stays empty
// unless the surface says that it knows its base colour. No override is needed for the merge; the
// normal scale then falls back to 1.
TEST(MaterialEditValuesMerge, AMapColourIsNoValueUnlessTheLiveLayerKnowsIt) {
    MaterialSurfaceInfo surface;
    surface.known = true;
    surface.fromLiveBitmap = true;
    EXPECT_FALSE(mergeMaterialEditValues(nullptr, surface).color);
    surface.hasBaseColour = true;
    EXPECT_TRUE(mergeMaterialEditValues(nullptr, surface).color);
    EXPECT_EQ(*mergeMaterialEditValues(nullptr, surface).normalScale, 1.0f);
}

// Covers the middle of the curve and its edges: hue 360 is the same red as 0, an input above 1 is
// cut to 1, and very small values use the straight part, 0.001 * 12.92 = 0.01292.
TEST(MaterialColours, ConvertWithTheSrgbCurve) {
    const Rgb grey = colorRefToLinear(0x808080);
    EXPECT_NEAR(grey[0], 0.2158605f, 1e-5f);
    const Rgb red = hsvToLinear(360.0f, 100.0f, 100.0f);
    EXPECT_NEAR(red[0], 1.0f, 1e-6f);
    EXPECT_NEAR(red[1], 0.0f, 1e-6f);
    EXPECT_NEAR(linearToSrgb(2.0f), 1.0f, 1e-6f);
    EXPECT_NEAR(linearToSrgb(0.001f), 0.01292f, 1e-6f);
}

// The flag passed in is replaced according to the map name: layer 1 is stored without it and gets
// it because a bitmap is named, layer 2 is stored with it and loses it because its name is empty.
TEST_F(MaterialEditorTest, TheAuditsBitmapDecidesWhetherAColourComesFromAMap) {
    materialEditor().mapNames = {{1, "oak.png"}, {2, ""}};
    materialEditor().selectedLayer = 2;
    MaterialSurfaceInfo surface;
    storeLayerSurface(1, surface);
    surface.fromLiveBitmap = true;
    storeLayerSurface(2, surface);
    EXPECT_TRUE(surfaceInfoForLayer(1)->fromLiveBitmap);
    EXPECT_FALSE(surfaceInfoForLayer(2)->fromLiveBitmap);
    // Layer 2 is the selected one, so the editor's current surface must agree with the corrected
    // entry and not with the flag passed in.
    EXPECT_FALSE(materialEditor().currentSurface.fromLiveBitmap);
    // A layer that was never stored gives a null pointer, so callers have to check before reading.
    EXPECT_EQ(surfaceInfoForLayer(3), nullptr);
}

}  // namespace

namespace {

// Each character that is not allowed becomes one underscore, so the length of the name stays the
// same, and an empty name falls back to Material.
TEST(MaterialFileDialog, ProposesAFileNameWithoutTheCharactersFilesCannotHold) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Material"}, {"Oak: dark?", "Oak_ dark_"}, {"a/b\\c*d\"e<f>g|h@i", "a_b_c_d_e_f_g_h_i"}};
    for (const auto& [name, proposed] : cases)
        EXPECT_EQ(materials::materialFileDialogRecord(0, true, name).file, proposed) << name;
    const wl::OpenFileName save = materials::materialFileDialogRecord(0, true, "Oak");
    EXPECT_EQ(save.defaultExtension, "hmat");
    EXPECT_EQ(save.filters.front().second, "*.hmat");
    // Opening accepts two extensions, while saving offers only hmat.
    EXPECT_EQ(materials::materialFileDialogRecord(0, false, "Oak").filters.front().second, "*.hmat;*.pgmat");
    // The scripted answers are used up in order. The first stands for a cancelled dialog, which
    // must come back as no path, and the second for a chosen file.
    wl::setScriptedFileAnswers({std::nullopt, std::string("/tmp/Oak.hmat")});
    EXPECT_FALSE(materials::chooseMaterialFile(0, true, "Oak"));
    EXPECT_EQ(materials::chooseMaterialFile(0, true, "Oak"), std::filesystem::path("/tmp/Oak.hmat"));
    // Clears the answers, which are shared, so that no later dialog picks one up.
    wl::clearScriptedFileAnswers();
}

}  // namespace
