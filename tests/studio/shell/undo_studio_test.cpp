// Undo against the real shell's live state: each part an edit can change comes back whole
// with Undo (930 or 503) and returns with Redo (931 or 504), nothing else moving; and the
// routing around it (a stale row gesture closes before a command, undo runs outside any
// bracket).

#include "shell_fixture.h"

#include "denoise/viewport_denoiser_choice.h"
#include "studio/session/ui_requests.h"
#include "studio/shell/undo_parts.h"
#include "ui/cameras/camera_options_panel.h"
#include "ui/materials/material_editor_controls.h"
#include "ui/materials/viewer_materials.h"
#include "ui/navigation/gizmo/transform_store.h"
#include "ui/numeric_row.h"
#include "studio/shell/project_open_save.h"
#include "ui/cameras/camera_look_commands.h"
#include "ui/states/scene_state_store.h"
#include "ui/states/scene_states_edits.h"
#include "ui/states/state_inline_rename.h"
#include "ui/states/state_rebase.h"
#include "ui/states/states_tab.h"
#include "ui/queue/queue_panel.h"
#include "ui/lighting/lightmix/light_mix_tab.h"
#include "ui/states/tab_state_commands.h"
#include "ui/states/undo_history.h"

#include <algorithm>
#include <functional>

namespace {

using namespace shell_test;

struct UndoStudioTest : ShellTest {
    void SetUp() override {
        ShellTest::SetUp();
        StudioProject p;
        p.scenePath = writeScene("room");
        build(p);
        // A renderer of the scene that takes every material assignment.
        materials::MaterialSceneAccess scene;
        scene.applyAssignments = [](const std::vector<LayerReassignment>&) { return ViewerAssignmentReport{}; };
        materials::resetViewerMaterials(std::move(scene));
    }
    void TearDown() override {
        materials::unbindViewerMaterials();
        resetTransformStore();
        studioUiRequests() = {};
        ShellTest::TearDown();
    }
};

TEST_F(UndoStudioTest, EachPartComesBackWithUndoAndReturnsWithRedo) {
    studio::StudioShellState& s = studio::shellState();
    struct Case {
        const char* name;
        std::function<void()> edit;
    };
    const Case cases[] = {
        {"exposure word", [&] { s.lighting[0] = 2.5f; }},
        {"camera view and roll",
         [&] {
             s.camera->azimuth += 0.5f;
             s.camera->roll = 0.25f;
         }},
        {"sun position", [] { studio::liveSunLocation().hour = 15.0f; }},
        {"render settings",
         [&] {
             s.vsync = !s.vsync;
             s.viewportPerformance = 2;
             s.autoExposure = !s.autoExposure;
         }},
        {"light values",
         [] {
             LightOverride light;
             light.id = 4;
             light.multiplier = 3.0f;
             studio::liveLightValues().push_back(light);
         }},
        {"viewer lights",
         [] {
             ViewerLight lamp;
             lamp.name = "Lamp";
             studio::liveViewerLights().push_back(lamp);
         }},
        {"scene states",
         [] {
             SceneState dusk;
             dusk.name = "Dusk";
             studio::liveSceneStates().push_back(dusk);
             studio::liveActiveSceneState() = 0;
             noteSceneStatesEdited();
         }},
        {"camera cards",
         [&] {
             CameraBookmark card;
             card.name = "Door";
             card.thumbnailPng = {1, 2, 3};
             s.cameras.push_back(card);
         }},
        {"camera groups",
         [&] {
             CameraGroup hall;
             hall.name = "Hall";
             s.cameraGroups.push_back(hall);
         }},
        {"materials",
         [] {
             MaterialOverride oak;
             oak.layer = 2;
             oak.name = "Oak";
             studio::liveMaterialOverrides().push_back(oak);
         }},
        {"viewer materials",
         [] {
             material_lister::ViewerMaterial brass;
             brass.name = "Brass";
             studio::liveViewerMaterials().push_back(brass);
             studio::liveMaterialAssignments().push_back(MaterialAssignment{"*", "Oak", "Brass"});
         }},
        {"transforms",
         [] {
             TransformOverrides moved;
             moved.objects.push_back(ObjectTransformOverride{"chair", {1, 0, 0, 2, 0, 1, 0, 0, 0, 0, 1, 0}});
             setTransformOverrides(moved, "test");
         }},
    };
    const ViewportDenoiserChoice choice = currentViewportDenoiserChoice();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool alias = ++n % 2 == 0;
        const StudioProject before = studio::captureStudioProject();
        beginUndoStep(c.name, true, 0);
        c.edit();
        endUndoStep();
        const StudioProject after = studio::captureStudioProject();
        ASSERT_FALSE(after == before);
        ASSERT_EQ(undoRecords().size(), 1u);
        EXPECT_EQ(undoRecords().back().label, c.name);

        test_support::LogCapture log;
        command(alias ? 503 : 930);
        EXPECT_TRUE(studio::captureStudioProject() == before);
        EXPECT_EQ(log.count(std::string("STATUS MESSAGE text=Undo: ") + c.name), 1u);
        command(alias ? 504 : 931);
        EXPECT_TRUE(studio::captureStudioProject() == after) << "the card's thumbnail comes back too";
        command(930);
        EXPECT_TRUE(studio::captureStudioProject() == before);
        clearUndoHistory();
    }
    // The restored lists reach the renderer through the loop's requests.
    EXPECT_TRUE(studioUiRequests().lightOverrides && studioUiRequests().lightOverrides->empty());
    EXPECT_TRUE(studioUiRequests().materialOverrides && studioUiRequests().materialOverrides->empty());
    // The project's denoiser choice did not change, so the viewport's own choice stayed.
    EXPECT_EQ(currentViewportDenoiserChoice().mode, choice.mode);
    EXPECT_EQ(currentViewportDenoiserChoice().quality, choice.quality);
}

// Each writer of the scene states or their state sets notes its edit, so the step compares
// the lists and records them: Undo brings back exactly the lists before the edit.
TEST_F(UndoStudioTest, EveryWriterOfTheSceneStatesMakesItsStep) {
    studio::StudioShellState& s = studio::shellState();
    ASSERT_FALSE(s.cameras.empty());
    ASSERT_EQ(newSceneStateFromCurrent(), 0);
    clearUndoHistory();
    const auto environmentTab = [] { return studio::liveStateSets().environment.at(0).name; };
    struct Case {
        const char* name;
        std::function<void()> setUp, edit;
    };
    const Case cases[] = {
        {"new scene state", [] {}, [] { newSceneStateFromCurrent(); }},
        {"update from current", [&] { sceneStateStore().selected = 0; },
         [&] {
             s.lighting[lighting::word::sunAzimuth] += 40.0f;
             updateSceneStateFromCurrent();
         }},
        {"rename", [] {}, [] { renameSceneState(0, "Dusk"); }},
        {"delete", [] { sceneStateStore().selected = 0; },
         [] {
             pressDeleteSceneState();
             pressDeleteSceneState();
         }},
        {"new tab state", [] {}, [] { newTabStateFromCurrent(StateCategory::Post); }},
        {"duplicate tab state", [] {}, [&] { duplicateTabState(StateCategory::Environment, environmentTab()); }},
        {"rename tab state", [] {}, [&] { commitStateRename(1, environmentTab(), "Noon", true); }},
        {"master reference", [] { sceneStateStore().selected = 0; }, [] { tabStateCommand(616, 999); }},
        {"layout from visibility", [] {}, [] { tabStateCommand(2761, 0); }},
        {"host transform rebase",
         [] {
             SceneState& state = studio::liveSceneStates().at(0);
             state.objectsPart = true;
             state.objectTransforms = std::vector<ObjectTransformOverride>{{"chair", {1, 0, 0, 2, 0, 1, 0, 0, 0, 0, 1, 0}}};
             noteSceneStatesEdited();
         },
         [] { rebaseStatesForHostTransform("chair", Transform3x4{1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0}); }},
        {"camera look saved as a state", [&] { s.cameras[0].viewOverrides.post = s.lighting; },
         [] { cameras::saveCameraLookAsSceneState(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        const std::vector<SceneState> states = studio::liveSceneStates();
        const StateSets sets = studio::liveStateSets();
        beginUndoStep(c.name, false, 0);
        c.edit();
        endUndoStep();
        ASSERT_FALSE(studio::liveSceneStates() == states && studio::liveStateSets() == sets) << "the edit changed nothing";
        ASSERT_EQ(undoRecords().size(), 1u);
        const std::vector<int>& keys = undoRecords().back().keys;
        EXPECT_NE(std::find(keys.begin(), keys.end(), undo_key::kSceneStates), keys.end());
        command(930);
        EXPECT_TRUE(studio::liveSceneStates() == states);
        EXPECT_TRUE(studio::liveStateSets() == sets);
        clearUndoHistory();
    }
}

// A project applied to the open scene brings its own states: the next step starts from them,
// so its Undo returns to the applied states and not to the ones before.
TEST_F(UndoStudioTest, AStepAfterAnAppliedProjectStartsFromItsStates) {
    ASSERT_EQ(newSceneStateFromCurrent(), 0);
    clearUndoHistory();
    beginUndoStep("rename", false, 0);
    renameSceneState(0, "Before");
    endUndoStep();
    StudioProject project = studio::captureStudioProject();
    project.sceneStates.at(0).name = "Applied";
    project.stateSets.adoptSceneStates(project.sceneStates);
    studio::applyProjectToOpenScene(project);
    ASSERT_EQ(studio::liveSceneStates().at(0).name, "Applied");
    const std::vector<SceneState> applied = studio::liveSceneStates();
    beginUndoStep("new scene state", false, 0);
    newSceneStateFromCurrent();
    endUndoStep();
    command(930);
    EXPECT_TRUE(studio::liveSceneStates() == applied);
    clearUndoHistory();
}

// The "None (0 EV)" exposure mode is part of the step: Undo leaves it, Redo selects it again.
TEST_F(UndoStudioTest, TheNoneExposureModeComesBackWithTheStep) {
    studio::StudioShellState& s = studio::shellState();
    s.lighting[0] = 1.5f;
    cameras::exposureMemory().none = false;
    beginUndoStep("Exposure mode", true, 0);
    cameras::exposureMemory().none = true;
    s.lighting[0] = 0.0f;
    endUndoStep();
    command(930);
    EXPECT_FALSE(cameras::exposureModeIsNone());
    EXPECT_EQ(s.lighting[0], 1.5f);
    command(931);
    EXPECT_TRUE(cameras::exposureModeIsNone());
    EXPECT_EQ(s.lighting[0], 0.0f);
    cameras::exposureMemory().none = false;
    clearUndoHistory();
}

// The material editor's Undo and Redo buttons follow the history: each is enabled exactly
// while its list holds a step.
TEST_F(UndoStudioTest, TheMaterialEditorsUndoAndRedoButtonsFollowTheHistory) {
    studio::appendShellCommandHandler([](wl::WindowHandle, int id, int, std::intptr_t) {
        if (id != 5000) return 0;
        studio::liveSunLocation().hour += 1.0f;
        return 2;
    });
    clearUndoHistory();
    const wl::WindowHandle undo = materials::materialEditorPanel().undo, redo = materials::materialEditorPanel().redo;
    ASSERT_TRUE(wl::isWindow(undo) && wl::isWindow(redo));
    struct Step {
        int command;
        bool undoOn, redoOn;
    };
    const Step steps[] = {{5000, true, false}, {930, false, true}, {931, true, false}, {503, false, true}, {504, true, false}};
    EXPECT_FALSE(wl::isWindowEnabled(undo));
    EXPECT_FALSE(wl::isWindowEnabled(redo));
    for (const Step& step : steps) {
        command(step.command);
        EXPECT_EQ(wl::isWindowEnabled(undo), step.undoOn) << step.command;
        EXPECT_EQ(wl::isWindowEnabled(redo), step.redoOn) << step.command;
    }
    clearUndoHistory();
    EXPECT_FALSE(wl::isWindowEnabled(undo));
}

// An undo that restores the scene states, the cards or the groups leaves the panels that show
// them showing what is in place now: the States tab's list and the render queue's texts.
TEST_F(UndoStudioTest, ThePanelsOfStatesAndCamerasFollowUndoAndRedo) {
    studio::StudioShellState& s = studio::shellState();
    const wl::WindowHandle list = states_tab::statesListWindow();
    ASSERT_TRUE(list);
    const auto rows = [&] { return wl::sendMessage(list, wl::LB_GETCOUNT, 0, 0); };
    beginUndoStep("new scene state", false, 0);
    ASSERT_EQ(newSceneStateFromCurrent(), 0);
    endUndoStep();
    ASSERT_EQ(rows(), 1);
    command(930);
    EXPECT_EQ(rows(), 0);
    command(931);
    EXPECT_EQ(rows(), 1);
    clearUndoHistory();

    StudioProject all = studio::captureStudioProject();
    all.renderCameras.source = static_cast<std::int32_t>(RenderCameraSource::All);
    render_queue::applyFinalRenderSettings(all);
    const auto camerasText = [&] {
        for (wl::WindowHandle w : wl::descendantWindows(s.main))
            if (const std::string text = wl::getWindowText(w); text.rfind("Cameras: All cameras", 0) == 0) return text;
        return std::string();
    };
    const std::string before = camerasText();
    ASSERT_NE(before, "");
    for (const char* what : {"card", "group"}) {
        SCOPED_TRACE(what);
        beginUndoStep(what, false, 0);
        CameraBookmark door;
        door.name = "Door";
        if (std::string(what) == "group") {
            door.group = "Hall";
            CameraGroup hall;
            hall.name = "Hall";
            s.cameraGroups.push_back(hall);
        }
        s.cameras.push_back(door);
        render_queue::refreshRenderQueueCameraTexts();
        endUndoStep();
        ASSERT_NE(camerasText(), before);
        command(930);
        EXPECT_EQ(camerasText(), before);
        clearUndoHistory();
    }
}

// A light added in the studio is part of a scene state's lights: switching states switches it
// on and off in the Lights tab and in the project the studio saves.
TEST_F(UndoStudioTest, ASceneStateSwitchesALightAddedInTheStudio) {
    lightmix::LightMixPanel* panel = lightmix::currentLightMixPanel();
    ASSERT_TRUE(panel);
    ViewerLight lamp;
    lamp.name = "Point 1";
    panel->setViewerLights({lamp});
    ASSERT_EQ(newSceneStateFromCurrent(), 0);
    lamp.enabled = false;
    panel->setViewerLights({lamp});
    ASSERT_EQ(newSceneStateFromCurrent(), 1);
    for (const auto& [state, on] : {std::pair{0, true}, std::pair{1, false}, std::pair{0, true}}) {
        applySceneState(state);
        ASSERT_EQ(panel->model.viewerLights.size(), 1u);
        EXPECT_EQ(panel->model.viewerLights[0].enabled, on) << state;
        ASSERT_EQ(studio::captureStudioProject().userLights.size(), 1u);
        EXPECT_EQ(studio::captureStudioProject().userLights[0].enabled, on) << state;
    }
}

// A row's drag gesture whose row no longer holds the mouse ends before the next command: the
// command's change is a step of its own, not part of the drag's.
TEST_F(UndoStudioTest, AStaleRowGestureEndsBeforeACommand) {
    studio::StudioShellState& s = studio::shellState();
    studio::appendShellCommandHandler([](wl::WindowHandle, int id, int, std::intptr_t) {
        if (id != 5000) return 0;
        studio::liveSunLocation().hour = 9.0f;
        return 2;
    });
    const float hour = studio::liveSunLocation().hour;
    const wl::WindowHandle row = s.exposureRow;
    ASSERT_TRUE(row);
    wl::sendMessage(s.main, WM_NUMERIC_ROW_CHANGING, 1, static_cast<std::intptr_t>(row));
    s.lighting[0] = 1.5f;
    wl::sendMessage(s.main, WM_NUMERIC_ROW_CHANGED, 1, static_cast<std::intptr_t>(row));
    EXPECT_TRUE(undoRecords().empty()) << "the drag goes on";
    command(5000);
    ASSERT_EQ(undoRecords().size(), 2u);
    EXPECT_EQ(undoRecords()[0].label, "Exposure change");
    // The studio opens on the home card, so the exposure also became that card's own look.
    EXPECT_EQ(undoRecords()[0].keys, (std::vector<int>{0, undo_key::kCameraCards, undo_key::kCameraEnvironment}));
    EXPECT_EQ(undoRecords()[1].keys, std::vector<int>{undo_key::kSunPosition});
    command(930);
    EXPECT_EQ(studio::liveSunLocation().hour, hour);
    EXPECT_EQ(s.lighting[0], 1.5f);
}

}  // namespace
