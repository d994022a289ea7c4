#include "package/package_error.h"
#include "package/package_writer.h"
#include "package/sha256.h"
#include "platform/wl/menu.h"
#include "storage/storage_test_support.h"
#include "storage/viewer_settings.h"
#include "support/log_capture.h"
#include "ui/documents/document_services.h"
#include "ui/documents/document_texts.h"
#include "ui/documents/scene_extraction.h"
#include "ui/documents/settings_apply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace documents;

namespace {

fs::path freshFolder(const std::string& name) {
    fs::path folder = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::vector<std::string> names(int count, const char* stem) {
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i) out.push_back(stem + std::to_string(i));
    return out;
}

}  // namespace

// The file dialogs open in a folder that exists: a new account's missing documents folder is
// made, and a remembered folder that is gone gives way to it.
TEST(DocumentTexts, TheDialogFolderExists) {
    storage_test::UserFolders user("document-folder");
    const storage_test::ScopedEnvironment env(user.env);
    const fs::path documents = user.base / "home" / "Documents";
    ASSERT_FALSE(fs::exists(documents));
    EXPECT_EQ(documentFolder(), documents);
    EXPECT_TRUE(fs::is_directory(documents));
    fs::remove(documents);
    storage::writeViewerSetting("halcyteFolder", (user.base / "gone" / "deeper").string());
    EXPECT_EQ(documentFolder(), documents);
    EXPECT_TRUE(fs::is_directory(documents));
    fs::create_directories(user.base / "kept");
    storage::writeViewerSetting("halcyteFolder", (user.base / "kept").string());
    EXPECT_EQ(documentFolder(), user.base / "kept");
}

TEST(DocumentTexts, NameListsStemsFoldersAndStamps) {
    EXPECT_EQ(formatNameList({}), "");
    EXPECT_EQ(formatNameList(names(8, "L")), "L1, L2, L3, L4, L5, L6, L7, L8");
    EXPECT_EQ(formatNameList(names(9, "L")), "L1, L2, L3, L4, L5, L6, L7, L8, ... (9 in all)");
    EXPECT_EQ(formatNameList(names(10, "L")), "L1, L2, L3, L4, L5, L6, L7, L8, ... (10 in all)");

    const fs::path root = freshFolder("document-texts");
    struct Case {
        const char* name;
        DocumentPlaces places;
        std::string stem;
        fs::path folder;
    };
    const Case cases[] = {
        {"host document first", {"/d/Current.halcyte", "/h/Lobby.max", "/s/Villa/scene.pgr", "/saved", "/docs", ""}, "Lobby", "/d"},
        {"current document", {"/d/Current.halcyte", "", "/s/Villa/scene.pgr", "/saved", "/docs", ""}, "Current", "/d"},
        {"scene named scene: its folder", {"", "", "/s/Villa/scene.pgr", "/saved", "/docs", ""}, "Villa", "/saved"},
        {"scene stem", {"", "", "/s/Villa/Hall.pgr", "", "/docs", ""}, "Hall", "/docs"},
        {"a prepared scene: its export", {"", "", "/c/house-0f3bcf21261bee71/scene.pgr", "", "/docs", "/e/house.vrscene"}, "house", "/docs"},
        {"host folder that exists", {"", root / "Lobby.max", "", "/saved", "/docs", ""}, "Lobby", root},
        {"nothing", {}, "Halcyte", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(defaultDocumentStemOf(c.places), c.stem);
        EXPECT_EQ(documentFolderOf(c.places), c.folder);
    }

    // Local time, minutes; a changed file is read into a new folder.
    const char* savedTz = std::getenv("TZ");
    const std::string oldTz = savedTz ? savedTz : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const fs::path file = root / "x.halcyte";
    std::ofstream(file) << "x";
    struct timespec times[2] = {{1709647620, 0}, {1709647620, 0}};  // 2024-03-05 14:07:00 UTC
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(lastWriteStamp(file), "2024-03-05 14:07");
    EXPECT_EQ(lastWriteStamp(root / "missing"), "");
    const std::string key = settingsExtractionKey(file);
    EXPECT_EQ(settingsExtractionKey(file), key);
    times[1].tv_sec += 60;
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_NE(settingsExtractionKey(file), key);
    if (savedTz) ::setenv("TZ", oldTz.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
    fs::remove_all(root);
}

TEST(DocumentTexts, RecentFilesKeepEightNewestFirstAndTellSpellingsApart) {
    const fs::path home = freshFolder("recent-files");
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
        if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ASSERT_FALSE(storage::viewerIniPath().empty());
    for (int n = 1; n <= 8; ++n) storage::writeViewerSetting("recentHalcyte" + std::to_string(n), "");
    for (int i = 1; i <= 9; ++i) addRecentFile(home / ("d" + std::to_string(i) + ".halcyte"));
    std::vector<std::string> expected;
    for (int i = 9; i >= 2; --i) expected.push_back((home / ("d" + std::to_string(i) + ".halcyte")).string());
    EXPECT_EQ(recentFiles(), expected);

    // Another spelling is another file; the same spelling moves to the front.
    addRecentFile(home / "D5.halcyte");
    addRecentFile(home / "sub" / ".." / "d3.halcyte");
    const std::vector<std::string> now = recentFiles();
    ASSERT_EQ(now.size(), 8u);
    EXPECT_EQ(now[0], (home / "d3.halcyte").string());
    EXPECT_EQ(now[1], (home / "D5.halcyte").string());
    EXPECT_EQ(std::count(now.begin(), now.end(), (home / "d5.halcyte").string()), 1);

    // A hand-made gap closes up.
    storage::writeViewerSetting("recentHalcyte2", "");
    EXPECT_EQ(recentFiles().size(), 7u);
    EXPECT_EQ(recentFiles()[1], now[2]);

    // The submenu: "<n>  <name>" and the folder in the right-hand column; "Save scene with
    // 3D content..." can be chosen.
    const wl::MenuHandle file = wl::createPopupMenu();
    buildFileMenu(file);
    wl::MenuItemInfo recent, first, sceneSave;
    ASSERT_TRUE(wl::getMenuItemInfo(file, 2, recent));
    EXPECT_EQ(recent.text, "Recent files");
    ASSERT_TRUE(wl::getMenuItemInfo(recent.submenu, 0, first));
    EXPECT_EQ(first.id, 3610u);
    EXPECT_EQ(first.text, "1  d3.halcyte\t" + home.string());
    ASSERT_TRUE(wl::getMenuItemInfo(file, 6, sceneSave));
    EXPECT_EQ(sceneSave.id, 3604u);
    EXPECT_EQ(sceneSave.state & wl::MFS_GRAYED, 0u);
    wl::destroyMenu(file);
    for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
    fs::remove_all(home);
}

TEST(SettingsMatch, OtherScenesSettingsKeepWhatMatchesByNameAndListTheRest) {
    OpenSceneNames scene;
    scene.materialNames = {"Mtl_Wood_7_brdf", "Glass"};
    scene.materialLayers = {5, 2};
    scene.cameraSources = {"host:Cam01"};

    StudioProject project;
    for (int i = 0; i < 10; ++i) {
        LightOverride light;
        light.id = i + 1;
        light.source = "Lamp" + std::to_string(i);
        project.lightOverrides.push_back(light);
    }
    project.lightOverrides[2].source.clear();
    MaterialOverride wood, glass, stone, unnamed, viewer;
    wood.layer = 12, wood.name = "Mtl_Wood_12_brdf";
    glass.layer = 3, glass.name = "Glass";
    stone.layer = 4, stone.name = "Stone";
    unnamed.layer = 9;
    viewer.layer = 70, viewer.name = "My Gold";
    project.materials = {wood, glass, stone, unnamed, viewer};
    project.viewerMaterials.resize(1);
    project.viewerMaterials[0].name = "My Gold";
    CameraBookmark own, matched, foreign;
    own.name = "Mine";
    matched.name = "Cam01", matched.source = "host:Cam01";
    foreign.name = "Other", foreign.source = "host:Other", foreign.hostId = "77";
    project.cameras = {own, matched, foreign};
    project.transforms.lights.resize(1);
    project.animation.host.cameras.resize(1);

    SettingsMatchReport report;
    matchSettingsToOpenScene(project, report, scene);
    // No Light Mix panel: every light override is skipped; an unnamed one by its id.
    EXPECT_TRUE(project.lightOverrides.empty());
    ASSERT_EQ(report.missingLights.size(), 10u);
    EXPECT_EQ(report.missingLights[2], "light #3");
    ASSERT_EQ(project.materials.size(), 3u);
    EXPECT_EQ(project.materials[0].name, "Mtl_Wood_7_brdf");
    // A matched override lands on the open scene's layer of that name.
    EXPECT_EQ(project.materials[0].layer, 5u);
    EXPECT_EQ(project.materials[1].layer, 2u);
    EXPECT_EQ(project.materials[2].layer, 70u);  // a studio material keeps its own
    EXPECT_EQ(project.materials[2].name, "My Gold");
    EXPECT_EQ(report.missingMaterials, (std::vector<std::string>{"Stone", "material layer 9"}));
    EXPECT_EQ(report.foreignCameras, std::vector<std::string>{"Other"});
    // Kept as the user's own card: the next host camera list must not remove it.
    ASSERT_EQ(project.cameras.size(), 3u);
    EXPECT_TRUE(project.cameras[2].source.empty());
    EXPECT_TRUE(project.cameras[2].hostId.empty());
    EXPECT_EQ(project.cameras[1].source, "host:Cam01");
    EXPECT_TRUE(report.movedLightsDropped && project.transforms.lights.empty());
    EXPECT_TRUE(report.hostAnimationDropped && project.animation.host.cameras.empty());

    // Two scene materials of one base: the saved name stands for neither.
    scene.materialNames.push_back("Mtl_Wood_9_brdf");
    EXPECT_EQ(resolveSceneMaterialName("Mtl_Wood_12_brdf", scene), std::nullopt);
    EXPECT_EQ(resolveSceneMaterialName("Mtl_Wood_9_brdf", scene), "Mtl_Wood_9_brdf");

    report.lights = 0, report.materials = 3, report.cameras = 3;
    EXPECT_EQ(settingsReportText("a.halcyte", "2024-03-05 14:07", false, report),
              "Settings from a.halcyte (2024-03-05 14:07) were applied to this scene.\n\n"
              "Matched by name: 0 light override(s), 3 material override(s); 3 camera(s).\n"
              "\nLights not in this scene (skipped): Lamp0, Lamp1, light #3, Lamp3, Lamp4, Lamp5, Lamp6, Lamp7, ... (10 in all)\n"
              "\nMaterials not in this scene (skipped): Stone, material layer 9\n"
              "\nCameras from the other scene (kept as viewer cameras): Other\n"
              "\nMoved scene lights were not applied (they belong to the other scene).\n"
              "\nHost animation was not applied (it belongs to the other scene).\n"
              "\nUndo: Edit > Undo (Ctrl+Z).");
    EXPECT_EQ(settingsReportText("a.halcyte", "s", true, report),
              "Settings from a.halcyte (s) were applied to this scene.\n\nSaved with this scene: everything applied.\n"
              "\nUndo: Edit > Undo (Ctrl+Z).");
}

TEST(SceneExtraction, PackageErrorsReadAsTheirCodeSays) {
    struct Case {
        k4pkg::ErrorCode code;
        std::string text;
    };
    const std::string damaged =
        "The file is damaged or incomplete (it does not match its checksums). Use the previous version "
        "(<name>.halcyte.bak) if there is one.\n\nm";
    const Case cases[] = {{k4pkg::ErrorCode::NotAPackage, "This is not a Halcyte file.\n\nm"},
                          {k4pkg::ErrorCode::UnsupportedVersion,
                           "This file was saved by a newer Halcyte. Update Halcyte to open it.\n\nm"},
                          {k4pkg::ErrorCode::DiskFull, "Not enough disk space.\n\nm"},
                          {k4pkg::ErrorCode::BadManifest, damaged},
                          {k4pkg::ErrorCode::MissingFile, damaged},
                          {k4pkg::ErrorCode::CorruptFile, damaged},
                          {k4pkg::ErrorCode::NotFound, "m"},
                          {k4pkg::ErrorCode::Unsupported, "m"},
                          {k4pkg::ErrorCode::Io, "m"}};
    for (const Case& c : cases) EXPECT_EQ(packageErrorText(k4pkg::PackageError(c.code, "m")), c.text);
    EXPECT_EQ(packageErrorText(std::runtime_error("m")), "m");
}

// Two reused copies checked at once: each result is reported under its own file, and the
// checks end once both were reported.
TEST(SceneExtraction, EachBackgroundCheckReportsItsOwnFile) {
    const fs::path root = freshFolder("verify-two");
    auto unpacked = [&](const std::string& name, const std::string& bytes) {
        k4pkg::OpenedPackage package;
        package.folder = root / name;
        fs::create_directories(package.folder);
        std::ofstream(package.folder / "a.bin") << bytes;
        package.manifest.files.push_back({"a.bin", 4, k4pkg::sha256Hex("abcd"), 0, "asset"});
        return package;
    };
    test_support::LogCapture log;
    pui::startCachedCopyVerification(root / "good.halcyte", unpacked("good", "abcd"));
    pui::startCachedCopyVerification(root / "bad.halcyte", unpacked("bad", "abce"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pui::pollCachedCopyVerifications() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(pui::pendingCachedCopyVerifications(), 0);
    std::vector<std::string> verify;
    for (const std::string& line : log.lines())
        if (line.rfind("HALCYTE VERIFY", 0) == 0) verify.push_back(line);
    std::sort(verify.begin(), verify.end());
    EXPECT_EQ(verify, (std::vector<std::string>{
                          "HALCYTE VERIFY failed a.bin does not match its SHA-256 file=" + (root / "bad.halcyte").string(),
                          "HALCYTE VERIFY ok file=" + (root / "good.halcyte").string()}));
    fs::remove_all(root);
}
