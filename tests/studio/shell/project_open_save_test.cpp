// The window placement read at start, the capture of a freshly built shell, and opening
// and saving projects from the studio.

#include "shell_fixture.h"

#include "storage/document_files.h"
#include "storage/viewer_settings.h"
#include "studio/shell/project_open_save.h"
#include "studio/shell/window_placement.h"
#include "ui/materials/material_editor_state.h"
#include "support/process_driver.h"

#include <nlohmann/json.hpp>

namespace {

using namespace shell_test;

TEST(WindowPlacement, StoredValuesAreParsedFittedOrIgnored) {
    wl::useHeadlessBackend({0, 0, 1920, 1080}, {0, 0, 1920, 1040});
    struct Case {
        const char* text;
        bool used;
        wl::Rect normal;
        bool maximised;
    };
    const Case cases[] = {
        {"100,50,1700,950,0", true, {100, 50, 1700, 950}, false},
        {"10,10,300,900,0", false, {}, false},               // narrower than 320
        {"-5000,0,1000,800,1", true, {0, 0, 1920, 800}, true},  // fitted to the work area, maximised
        {"1800,900,2900,1700,0", true, {820, 240, 1920, 1040}, false},
        {"5000,5000,6000,6000,0", false, {}, false},         // on no monitor
        {"1,2,3,4", false, {}, false},
        {"a,2,3,4,0", false, {}, false},
        {"99999999999999999999,0,1000,800,0", false, {}, false},  // overflows: ignored like any bad value
        {"0,0,4294967296,800,0", false, {}, false},
        {"", false, {}, false},
    };
    for (const Case& c : cases) {
        std::optional<studio::StoredPlacement> stored = studio::parseWindowPlacement(c.text);
        std::optional<wl::WindowPlacement> fitted = stored ? studio::fitStoredPlacement(*stored) : std::nullopt;
        ASSERT_EQ(fitted.has_value(), c.used) << c.text;
        if (!fitted) continue;
        EXPECT_EQ(fitted->normal, c.normal) << c.text;
        EXPECT_EQ(fitted->showCmd == wl::SW_SHOWMAXIMIZED, c.maximised) << c.text;
    }
    wl::WindowPlacement p;
    p.showCmd = wl::SW_SHOWMAXIMIZED;
    p.normal = {80, 50, 1680, 950};
    EXPECT_EQ(studio::formatWindowPlacement(p), "80,50,1680,950,1");
}

TEST_F(ShellTest, TheFirstShellIsCentredAndItsPlacementIsWrittenOnClose) {
    studio::ShellWindows w = build();
    wl::Rect r{};
    wl::getWindowRect(w.main, r);
    EXPECT_EQ(r, (wl::Rect{160, 70, 1760, 970})) << "1600 x 900 centred in the work area";
    wl::WindowPlacement max{wl::SW_SHOWMAXIMIZED, r};
    wl::setWindowPlacement(w.main, max);
    studio::destroyShellWindow(w.main);
    EXPECT_EQ(storage::readViewerSetting("windowPlacement", ""), "160,70,1760,970,1");
}

TEST_F(ShellTest, ACaptureRightAfterTheBuildEqualsTheProject) {
    StudioProject p;
    p.scenePath = writeScene("capture");
    CameraBookmark cam;
    cam.name = "Kitchen";
    cam.fieldOfView = 50;
    p.cameras.push_back(cam);
    p.viewportDenoiser = false;
    p.hostExposure.present = true;
    p.hostExposure.ev = 2.5f;
    p.useHostExposure = true;
    p.interiorScene = true;
    p.outputWidth = 2048;
    p.outputHeight = 1024;
    p.lighting[3] = 1.25f;
    p.camera.distance = 7;
    p.renderQueue.emplace_back();
    p.renderQueue.back().name = "Job";
    // A capture names the DLSS level and the interactive resolution the project applied.
    p.viewportDlssQuality = 1;
    p.interactiveResolution = "viewport";
    build(p);
    EXPECT_EQ(studio::captureStudioProject(), p);
}

TEST_F(ShellTest, ProjectsOfTheOpenSceneApplyInPlaceAndOthersBecomeTheSwitch) {
    StudioProject open;
    open.scenePath = writeScene("open");
    build(open);
    StudioProject same = open;
    same.lighting[3] = 2.0f;
    fs::path samePath = writeProject(same, "Evening.pstudio");
    // The same file under another spelling of its path is the same scene.
    fs::path spelled = open.scenePath.parent_path() / ".." / "open" / "scene.vrscene";
    same.scenePath = spelled;
    studio::openPathInStudio(samePath);
    EXPECT_FLOAT_EQ(studio::shellState().lighting[3], 2.0f);
    EXPECT_EQ(wl::getWindowText(studio::shellMainWindow()), "Halcyte \xE2\x80\x94 Evening");
    EXPECT_FALSE(studio::takeProjectSwitchRequest());

    StudioProject other;
    other.scenePath = writeScene("other");
    studio::openPathInStudio(writeProject(other, "Other.pstudio"));
    std::optional<StudioProject> next = studio::takeProjectSwitchRequest();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->scenePath, other.scenePath);
    EXPECT_FALSE(studio::takeProjectSwitchRequest()) << "taken once";
    EXPECT_FLOAT_EQ(studio::shellState().lighting[3], 2.0f);

    // A settings package, whatever the letter case of its extension, goes the document way.
    StudioProject packaged = open;
    packaged.lighting[3] = 0.5f;
    fs::path package = folder() / "Settings.K4PKG";
    storage::saveSettingsPackage(package, packaged, {}, "", "test");
    studio::openPathInStudio(package);
    EXPECT_FLOAT_EQ(studio::shellState().lighting[3], 0.5f);
}

TEST_F(ShellTest, AProjectThatCannotApplyChangesNothing) {
    StudioProject open;
    open.scenePath = writeScene("strict");
    build(open, 4);
    std::string title = wl::getWindowText(studio::shellMainWindow());
    StudioProject bad = open;
    bad.lighting[3] = 2.0f;
    MaterialOverride o;
    o.layer = 9;  // the scene has 4 materials
    o.name = "Oak";
    bad.materials.push_back(o);
    BoxAnswer box;
    answerNextBox(box);
    studio::openPathInStudio(writeProject(bad, "Bad.pstudio"));
    EXPECT_TRUE(box.shown);
    EXPECT_NE(box.texts().find("Project"), std::string::npos);
    EXPECT_NE(box.texts().find("Oak"), std::string::npos);
    EXPECT_FLOAT_EQ(studio::shellState().lighting[3], open.lighting[3]);
    EXPECT_EQ(wl::getWindowText(studio::shellMainWindow()), title);
    EXPECT_FALSE(studio::takeProjectSwitchRequest());
}

TEST_F(ShellTest, OverridesOfStudioMaterialsAndRenumberedMaterialsApply) {
    // A scene of four layers whose wood is layer 3 in this export.
    StudioProject open;
    open.scenePath = writeScene("renumbered");
    std::ofstream(open.scenePath.parent_path() / "material-audit.json")
        << R"({"surface_maps":[{"layer":3,"material":"Mtl_Wood_7_brdf"}]})";
    build(open, 4);
    const auto overrideNamed = [](const std::string& name) -> const MaterialOverride* {
        for (const MaterialOverride& o : materials::materialEditor().overrides)
            if (o.name == name) return &o;
        return nullptr;
    };
    // Opens a file as the studio does; true when no box refused it.
    const auto opensWithoutBox = [](const fs::path& path) {
        BoxAnswer box;
        answerNextBox(box);
        studio::openPathInStudio(path);
        wl::killTimer(0, 4242);
        g_box = nullptr;
        return !box.shown;
    };

    // A project of this scene whose override names a material made in the studio: its layer
    // lies past the scene's four.
    StudioProject own = open;
    own.lighting[3] = 2.0f;
    own.viewerMaterials.resize(1);
    own.viewerMaterials[0].name = "My Gold";
    MaterialOverride gold;
    gold.layer = 5;
    gold.name = "My Gold";
    own.materials.push_back(gold);
    EXPECT_TRUE(opensWithoutBox(writeProject(own, "Own.pstudio")));
    EXPECT_FLOAT_EQ(studio::shellState().lighting[3], 2.0f);

    // Settings saved with another export, where the same wood was layer 12 under another number.
    StudioProject other;
    other.scenePath = writeScene("earlier");
    other.lighting[3] = 0.75f;
    MaterialOverride wood;
    wood.layer = 12;
    wood.name = "Mtl_Wood_12_brdf";
    other.materials.push_back(wood);
    fs::path package = folder() / "Earlier.halcyte";
    storage::saveSettingsPackage(package, other, {}, "", "test");
    EXPECT_TRUE(opensWithoutBox(package));
    EXPECT_FLOAT_EQ(studio::shellState().lighting[3], 0.75f);
    const MaterialOverride* applied = overrideNamed("Mtl_Wood_7_brdf");
    ASSERT_NE(applied, nullptr);
    EXPECT_EQ(applied->layer, 3u);
}

TEST_F(ShellTest, SavingWritesTheEditsAndAFailedSaveKeepsTheTitle) {
    StudioProject open;
    open.scenePath = writeScene("save");
    build(open);
    studio::shellState().lighting[1] = 1.75f;
    fs::path target = folder() / "Saved.pstudio";
    wl::setScriptedFileAnswers({target.string()});
    command(110);
    StudioProject back = storage::loadStudioProject(target);
    EXPECT_FLOAT_EQ(back.lighting[1], 1.75f);
    EXPECT_EQ(wl::getWindowText(studio::shellMainWindow()), "Halcyte \xE2\x80\x94 Saved");
    // The command line reads the same file.
    test_support::ProcessResult r = test_support::runProcess(test_support::halcyteBinary(), {"cli", "project", "settings", target.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("1.75"), std::string::npos);

    // A folder that cannot hold the file (a file stands in its place) fails the save.
    std::ofstream(folder() / "notafolder") << "x";
    wl::setScriptedFileAnswers({(folder() / "notafolder" / "P.pstudio").string()});
    BoxAnswer box;
    answerNextBox(box);
    command(110);
    EXPECT_TRUE(box.shown);
    EXPECT_EQ(wl::getWindowText(studio::shellMainWindow()), "Halcyte \xE2\x80\x94 Saved");
}

}  // namespace
