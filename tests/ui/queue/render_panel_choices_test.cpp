// The render panel's camera choice, its texts and its round trip through a project; the
// aspect choice a project keeps; a typed aspect ratio.

#include "ui/queue/render_panel_choices.h"

#include "app/records/aspect_presets.h"

#include <gtest/gtest.h>

namespace {

using namespace render_queue;

CameraBookmark camera(const std::string& name, const std::string& group) {
    CameraBookmark c;
    c.name = name;
    c.group = group;
    return c;
}

CameraGroup group(const std::string& name) {
    CameraGroup g;
    g.name = name;
    return g;
}

TEST(RenderPanelChoices, CameraSourceTextsAndProjectRoundTrip) {
    const std::vector<CameraBookmark> cameras = {camera("Hall", "Ground"), camera("Stairs", "ground"), camera("Roof", ""),
                                                 camera("Attic", "Top")};
    const std::vector<CameraGroup> groups = {group("Ground"), group("Top"), group("Empty")};

    const struct {
        int source;
        const char* group;
        std::set<std::string> excluded;
        const char* button;
        const char* summary;
    } cases[] = {
        {0, "", {}, "Cameras: Current camera  \u25BE", "Still image\r\nCurrent camera  /  640 x 360"},
        {1, "", {"Roof", "Gone"}, "Cameras: All cameras (3)  \u25BE",
         "Still images: 3 cameras\r\nEach with its own or its group's scene states"},
        // Group names compare without regard to case, cameras included.
        {2, "GROUND", {}, "Cameras: Ground (2)  \u25BE", "Still images: 2 cameras\r\nEach with its own or its group's scene states"},
        {2, "top", {}, "Cameras: Top (1)  \u25BE", "Still images: 1 camera\r\nEach with its own or its group's scene states"},
        // A group that no longer exists falls back to the current camera.
        {2, "Deleted", {}, "Cameras: Current camera  \u25BE", "Still image\r\nCurrent camera  /  640 x 360"},
    };
    for (const auto& c : cases) {
        CameraSourceChoice choice{c.source, c.group, c.excluded};
        EXPECT_EQ(cameraSourceButtonText(choice, cameras, groups), c.button) << c.group;
        choice = {c.source, c.group, c.excluded};
        EXPECT_EQ(stillRenderSummary(choice, cameras, groups, 640, 360), c.summary) << c.group;
    }
    EXPECT_EQ(camerasInGroup(cameras, "").size(), 0u);  // cameras without a group are no group

    // Into the project: the group only for a group source, the left-out cameras that still
    // exist in camera order; and back.
    const RenderCameras stored = cameraSourceForProject({1, "Ground", {"Roof", "Gone", "Hall"}}, cameras, groups);
    EXPECT_EQ(stored.source, 1);
    EXPECT_EQ(stored.group, "");
    EXPECT_EQ(stored.exclusions, (std::vector<std::string>{"Hall", "Roof"}));
    const CameraSourceChoice back = cameraSourceFromProject(stored);
    EXPECT_EQ(back.source, 1);
    EXPECT_EQ(back.excluded, (std::set<std::string>{"Hall", "Roof"}));
    EXPECT_EQ(cameraSourceForProject({2, "Deleted", {}}, cameras, groups), RenderCameras{});
    EXPECT_EQ(cameraSourceForProject({2, "top", {}}, cameras, groups).group, "top");
}

TEST(RenderPanelChoices, ProjectAspect) {
    const struct {
        const char* key;
        bool lock;
        double ratio;
        std::uint32_t width, height;
        int preset;
        double panelRatio;
    } reads[] = {
        {"", false, 0, 1920, 1080, 1, 16.0 / 9.0},       // no key: the size's own preset
        {"4:3", false, 0, 1920, 1080, 2, 4.0 / 3.0},     // a key names the preset over the size
        {"a-PORTRAIT", true, 0, 640, 360, 10, 0.7071067811865475},  // keys compare without case
        {"wide", false, 0, 700, 350, 0, 2.0},            // an unknown key is custom: the fields' ratio
        {"", true, 2.39, 700, 350, 0, 2.39},             // no key: a locked ratio is kept
        {"", false, 2.39, 700, 350, 0, 2.0},             // an unlocked one is not
    };
    for (const auto& r : reads) {
        StudioProject project;
        project.outputAspect = r.key;
        project.outputAspectLock = r.lock;
        project.outputAspectRatio = r.ratio;
        const PanelAspect aspect = panelAspectFromProject(project, r.width, r.height);
        EXPECT_EQ(aspect.preset, r.preset) << r.key;
        EXPECT_DOUBLE_EQ(aspect.ratio, r.panelRatio) << r.key;
        EXPECT_EQ(aspect.locked, r.lock) << r.key;
    }

    const struct {
        PanelAspect panel;
        const char* key;
        double ratio;
    } writes[] = {
        {{5, 64.0 / 27.0, true}, "21:9", 0},  // a preset is stored by its key alone
        {{0, 2.39, true}, "", 2.39},          // a locked custom ratio is stored
        {{0, 2.39, false}, "", 0},            // an unlocked one is not
    };
    for (const auto& w : writes) {
        StudioProject project;
        storePanelAspect(w.panel, project);
        EXPECT_EQ(project.outputAspect, w.key);
        EXPECT_EQ(project.outputAspectRatio, w.ratio);
        EXPECT_EQ(project.outputAspectLock, w.panel.locked);
    }
}

TEST(RenderPanelChoices, TypedAspectRatio) {
    const struct {
        const char* text;
        std::uint32_t widthField;
        double ratio;
        std::uint32_t width, height;
        int preset;
    } cases[] = {
        {"1.7778", 1920, 16.0 / 9.0, 1920, 1080, 1},  // snaps to 16:9 exactly
        {"4/3", 1600, 4.0 / 3.0, 1600, 1200, 2},
        {"2,39", 0, 2.39, 1920, 804, 0},               // an empty width field counts as 1920
        {"1:400", 1920, 1.0 / 400, 20, 8192, 0},       // the height is held at 8192, the width follows
        {"500", 1920, 500, 8000, 16, 0},                // the height is held at 16
    };
    for (const auto& c : cases) {
        const std::optional<TypedAspect> typed = applyTypedAspect(c.text, c.widthField);
        ASSERT_TRUE(typed) << c.text;
        EXPECT_DOUBLE_EQ(typed->ratio, c.ratio) << c.text;
        EXPECT_EQ(typed->width, c.width) << c.text;
        EXPECT_EQ(typed->height, c.height) << c.text;
        EXPECT_EQ(typed->preset, c.preset) << c.text;
    }
    for (const char* refused : {"", "   ", "wide", "0", "1:0", "600"}) EXPECT_FALSE(applyTypedAspect(refused, 1920)) << refused;
}

TEST(RenderPanelChoices, SceneStateChoice) {
    SceneState dusk;
    dusk.name = "Dusk";
    dusk.lighting[0] = 7.5f;
    dusk.lights = {LightOverride{}};
    dusk.objectsPart = true;
    dusk.hiddenObjects = {"sofa"};
    const std::vector<SceneState> states = {dusk};
    const struct {
        int choice;
        const char* name;
        const char* text;
        int after;
    } cases[] = {
        {-2, "", "Scene state: the camera's own  \u25BE", -2},
        {-1, "", "Scene state: NONE  \u25BE", -1},
        {0, "Dusk", "Scene state: Dusk  \u25BE", 0},
        {0, "dusk", "Scene state: the camera's own  \u25BE", -2},  // names compare exactly; a lost state falls back
    };
    for (const auto& c : cases) {
        int choice = c.choice;
        EXPECT_EQ(sceneStateButtonText(choice, c.name, states), c.text) << c.name;
        EXPECT_EQ(choice, c.after) << c.name;
    }

    // The chosen state over the live settings: its parts become the job's own.
    RenderJobSpec job;
    LiveScene live;
    applySceneStateToJob(job, "Dusk", states, live);
    ASSERT_TRUE(job.lighting);
    EXPECT_EQ((*job.lighting)[0], dusk.lighting[0]);
    EXPECT_EQ(job.lightOverrides, dusk.lights);
    EXPECT_EQ(job.hiddenObjects, dusk.hiddenObjects);
    EXPECT_FALSE(job.materialOverrides);  // the state does not carry the materials
    RenderJobSpec untouched;
    applySceneStateToJob(untouched, "Gone", states, live);
    EXPECT_EQ(untouched, RenderJobSpec{});
}

TEST(RenderPanelChoices, AspectPresetKeys) {
    EXPECT_EQ(aspectPresetByKey("A-Landscape"), 9);
    EXPECT_EQ(aspectPresetByKey("16:9"), 1);
    EXPECT_EQ(aspectPresetByKey("7:3"), 0);
}

}  // namespace
