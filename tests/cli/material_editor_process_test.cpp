// The material editor in a real studio under Xvfb: xdotool presses "Pick a material in the
// viewport" on the Materials tab and clicks a cube with Shift held, then the sky; a drag of
// the Roughness row changes the picked material's override, the resting viewport's picture
// over the cube and the saved project, and the active camera card takes the edited picture
// again; the focus pick selects the material it hits, and a Live
// Link host's edit of it hands that selection to the editor again; the scene folder's
// material-issues.json is watched while the studio runs, listed in the issues dialog (its rows
// scroll sideways) and copied with CR LF line ends.
#include "material_editor_session.h"

#include "platform/os/ini_file.h"
#include "support/loopback_port.h"
#include "support/peer_tools.h"
#include "support/scene_writer.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using namespace studio_test;
using namespace material_editor_test;

// The editor's studio as these tests drive it. Its view traces a quarter of its size (a
// viewport save is that size, 229 x 129), and a glossy session's view rests at 4 samples: its
// middle averaged over 4 x 4 pixels still shows the sky's squares sharpen over the cube
// (pictures about 95 apart across the roughness drag, while two runs' pictures of the same
// materials at rest differ by 0 to about 12), and a card takes that resting picture.
struct PickerSession : EditorSession {
    PickerSession() {
        env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
        restSamples = 4;
    }
};

}  // namespace

// The mean absolute difference (0..255, grey) of two viewport saves over the middle of the
// picture, where the cube stands, each averaged over 4 x 4 pixels first: the sky's squares
// stay, most of the sampling noise goes.
double middleDifference(const fs::path& a, const fs::path& b) {
    return std::stod(peers::python(
        "import sys\nfrom PIL import Image, ImageChops, ImageStat\n"
        "a, b = (Image.open(p).convert('L') for p in sys.argv[1:])\n"
        "w, h = a.size\nbox = (w * 2 // 5, h * 2 // 5, w * 3 // 5, h * 3 // 5)\n"
        "a, b = (i.crop(box).reduce(4) for i in (a, b))\n"
        "print(ImageStat.Stat(ImageChops.difference(a, b)).mean[0])\n",
        {a.string(), b.string()}));
}

TEST(MaterialEditorProcess, PicksASurfaceAndDragsItsRoughness) {
    PickerSession s;
    ASSERT_TRUE(s.start(false, true)) << s.logText();
    s.mark = s.logText().size();
    const std::size_t started = s.mark;
    s.click(s.panelX(206 + 35), 87);  // the Materials tab
    s.click(s.panelX(156), kPanelTop + kPickY);
    s.expectLine("MATERIAL PICKER on");
    const auto vp = s.viewport();
    s.xdo({"keydown", "shift"});
    s.click(vp[0] + vp[2] / 2, vp[1] + vp[3] / 2);
    EXPECT_NE(s.expectLine("VIEWER SELECTION instance=").find(" picker=1"), std::string::npos);
    const std::string pick = s.expectLine("MATERIAL PICK layer=");
    s.expectLine("MATERIAL PICK TIMING click_to_panel_ms=");
    s.expectLine("VIEWER SELECTION TIMING info_ms=");
    const std::size_t at = pick.find(" name=");
    ASSERT_NE(at, std::string::npos) << pick;
    const std::string name = pick.substr(at + 6);
    EXPECT_TRUE(name == "Oak" || name == "Plaster") << pick;
    EXPECT_TRUE(s.waitForLog("STATUS MESSAGE text=Picked " + name + " (still picking: Esc stops).")) << s.logText();
    const int layer = s.result({"studio", "material", "list"}).value("selectedLayer", 0);
    EXPECT_TRUE(layer == 1 || layer == 2) << pick;
    s.xdo({"keyup", "shift"});
    s.xdo({"key", "Escape"});

    // Roughness: fold the colour correction away, open Reflection and drag the row to its low end.
    s.click(s.panelX(150), kPanelTop + kCorrectionHeaderY);
    s.click(s.panelX(150), kPanelTop + kReflectionHeaderY);
    // The viewport at rest before the drag.
    const fs::path before = s.folder / "before.png", after = s.folder / "after.png";
    ASSERT_TRUE(s.restsAfter(started)) << s.logText();
    s.result({"studio", "viewport", "save", before.string(), "--wait"});
    s.xdo({"mousemove", s.sx(s.panelX(200)), s.sy(kPanelTop + kRoughnessY), "mousedown", "1"});
    for (int dx = 10; dx <= 120; dx += 10) s.xdo({"mousemove", s.sx(s.panelX(200) - dx), s.sy(kPanelTop + kRoughnessY)});
    s.xdo({"mouseup", "1"});
    s.expectLine("MATERIAL EDIT FRAME after_edit_ms=");
    s.expectLine("VIEWER IDLE samples=");  // at rest again with the new roughness
    const json listed = s.result({"studio", "material", "list"});
    ASSERT_EQ(listed["overrides"].size(), 1u) << listed.dump();
    const json edited = listed["overrides"][0];
    EXPECT_EQ(edited["layer"], layer);
    EXPECT_EQ(edited["overrideRoughness"], true);
    const double roughness = edited["roughness"].get<double>();
    EXPECT_LT(roughness, 0.5);
    // The picked layer's reflection sharpens over the cube: its triangles mirror the sky's
    // squares.
    s.result({"studio", "viewport", "save", after.string(), "--wait"});
    EXPECT_GT(middleDifference(before, after), 40.0) << "roughness " << roughness;
    const fs::path saved = s.folder / "saved.halcyte";
    s.result({"studio", "save", saved.string()});
    const json project = json::parse(peers::python(
        "import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).read('settings/project.pstudio').decode())\n", {saved.string()}));
    ASSERT_EQ(project["materials"].size(), 1u) << project.dump();
    EXPECT_EQ(project["materials"][0]["overrideRoughness"], true) << project.dump();
    EXPECT_NEAR(project["materials"][0]["roughness"].get<double>(), roughness, 1e-6);
}

// The first saved camera's thumbnail in a settings document the studio saves, as RGB bytes.
std::string savedCardPixels(EditorSession& s, const fs::path& file) {
    s.result({"studio", "save", file.string()});
    return peers::python(
        "import sys, zipfile, json, base64, io\nfrom PIL import Image\n"
        "project = json.loads(zipfile.ZipFile(sys.argv[1]).read('settings/project.pstudio'))\n"
        "im = Image.open(io.BytesIO(base64.b64decode(project['cameras'][0]['thumbnailPng']))).convert('L')\n"
        "print(' '.join(str(v) for v in im.getdata()))\n",
        {file.string()});
}

// The mean absolute difference of two thumbnails' grey values over their middle fifth.
double middleCardDifference(const std::string& a, const std::string& b) {
    std::istringstream ia(a), ib(b);
    std::vector<int> va, vb;
    for (int v; ia >> v;) va.push_back(v);
    for (int v; ib >> v;) vb.push_back(v);
    if (va.size() != 150u * 84u || vb.size() != va.size()) return -1;
    double sum = 0;
    int count = 0;
    for (int y = 84 * 2 / 5; y < 84 * 3 / 5; ++y)
        for (int x = 150 * 2 / 5; x < 150 * 3 / 5; ++x, ++count) sum += std::abs(va[y * 150 + x] - vb[y * 150 + x]);
    return sum / count;
}

// The project opens on its saved camera's view, whose card takes the resting picture; a
// material edit changes that picture, and the card takes it again.
TEST(MaterialEditorProcess, TheActiveCardTakesItsViewAgainAfterAMaterialEdit) {
    PickerSession s;
    CameraBookmark front = camera("Front");
    front.camera.focus = {0.5f, 0.5f, 0.5f};
    front.camera.distance = s.distance;
    front.camera.azimuth = s.azimuth;
    front.camera.elevation = s.elevation;
    s.cameras = {front};
    ASSERT_TRUE(s.start(false, true)) << s.logText();
    const std::string shown = "CAMERA THUMBNAIL index=0 name=Front reason=shown samples=";
    ASSERT_TRUE(s.waitForLog(shown, 120s)) << s.logText();
    s.mark = s.logText().size();
    const std::string before = savedCardPixels(s, s.folder / "before.halcyte");

    s.click(s.panelX(206 + 35), 87);  // the Materials tab
    s.click(s.panelX(156), kPanelTop + kPickY);
    s.expectLine("MATERIAL PICKER on");
    const auto vp = s.viewport();
    s.click(vp[0] + vp[2] / 2, vp[1] + vp[3] / 2);
    s.expectLine("MATERIAL PICK layer=");
    s.xdo({"key", "Escape"});
    s.click(s.panelX(150), kPanelTop + kCorrectionHeaderY);
    s.click(s.panelX(150), kPanelTop + kReflectionHeaderY);
    // Picking moves nothing, and the card has nothing new to take yet.
    EXPECT_TRUE(s.restsAfter(s.mark)) << s.logText().substr(s.mark);
    s.xdo({"mousemove", s.sx(s.panelX(200)), s.sy(kPanelTop + kRoughnessY), "mousedown", "1"});
    for (int dx = 10; dx <= 120; dx += 10) s.xdo({"mousemove", s.sx(s.panelX(200) - dx), s.sy(kPanelTop + kRoughnessY)});
    s.xdo({"mouseup", "1"});
    s.expectLine("MATERIAL EDIT FRAME after_edit_ms=");
    ASSERT_EQ(s.result({"studio", "material", "list"})["overrides"].size(), 1u);
    ASSERT_TRUE(s.waitForLog(shown, 120s, s.mark)) << s.logText().substr(s.mark);
    s.expectLine("VIEWER IDLE samples=");
    const std::string after = savedCardPixels(s, s.folder / "after.halcyte");
    // The sharper reflection of the sky's squares over the cube, as the viewport shows it.
    EXPECT_GT(middleCardDifference(before, after), 20.0);
}

TEST(MaterialEditorProcess, TheSkyDeselectsAndTheFocusPickSelects) {
    PickerSession s;
    s.livePort = test_support::freeLoopbackPort();
    ASSERT_TRUE(s.start()) << s.logText();
    s.mark = s.logText().size();
    s.click(s.panelX(206 + 35), 87);  // the Materials tab
    s.click(s.panelX(156), kPanelTop + kPickY);
    s.expectLine("MATERIAL PICKER on");
    const auto vp = s.viewport();
    s.xdo({"keydown", "shift"});
    s.click(vp[0] + vp[2] / 2, vp[1] + vp[3] / 2);
    s.expectLine("MATERIAL PICK layer=");
    // The sky: nothing there, the picker stays on and the selection stays.
    const int picked = s.result({"studio", "material", "list"}).value("selectedLayer", 0);
    s.click(vp[0] + 4, vp[1] + 4);
    s.expectLine("VIEWER SELECTION instance=4294967295 material=4294967295 picker=1");
    EXPECT_TRUE(s.waitForLog("STATUS MESSAGE text=Material picker: no surface there (sky / background).")) << s.logText();
    EXPECT_EQ(s.result({"studio", "material", "list"}).value("selectedLayer", 0), picked);
    s.xdo({"keyup", "shift"});
    s.xdo({"key", "Escape"});

    // An ordinary Ctrl+click on the sky deselects; the focus pick (T, then a click on the cube)
    // sets the focus distance and selects the hit material again.
    s.xdo({"keydown", "ctrl"});
    s.click(vp[0] + 4, vp[1] + 4);
    s.xdo({"keyup", "ctrl"});
    s.expectLine("VIEWER SELECTION instance=4294967295 material=4294967295 picker=0");
    EXPECT_EQ(s.result({"studio", "material", "list"}).value("selectedLayer", -1), 0);
    // A host's material edit with the sky selected leaves the selection alone.
    ASSERT_TRUE(s.hostSetsColour(1, "0.9", "0.1", "0.1"));
    s.expectLine("LIVE APPLY seq=1 materials=1 ");
    EXPECT_EQ(s.logText().find("VIEWER SELECTION", s.mark), std::string::npos) << s.logText().substr(s.mark);
    s.xdo({"mousemove", s.sx(vp[0] + vp[2] / 2), s.sy(vp[1] + vp[3] / 2), "key", "t"});
    const std::size_t focusMark = s.mark;
    s.click(vp[0] + vp[2] / 2, vp[1] + vp[3] / 2);
    // The click's selection and its focus pick are answered by two frames, in either order.
    EXPECT_TRUE(s.waitForLog("FOCUS PICK depth=", 30s, focusMark)) << s.logText();
    EXPECT_TRUE(s.waitForLog("STATUS MESSAGE text=Focus distance set to ", 30s, focusMark)) << s.logText();
    EXPECT_TRUE(s.waitForLog(" picker=0\n", 30s, focusMark)) << s.logText();
    const int layer = s.result({"studio", "material", "list"}).value("selectedLayer", 0);
    EXPECT_TRUE(layer == 1 || layer == 2) << layer;
    // A host's edit of the selected material hands the selection to the editor again.
    s.mark = s.logText().size();
    ASSERT_TRUE(s.hostSetsColour(layer, "0.1", "0.8", "0.2"));
    s.expectLine("LIVE APPLY seq=1 materials=1 ");
    const std::string again = s.expectLine("VIEWER SELECTION instance=");
    EXPECT_NE(again.find(" material=" + std::to_string(layer) + " picker=0"), std::string::npos) << again;
    EXPECT_EQ(s.result({"studio", "material", "list"}).value("selectedLayer", 0), layer);
}

// One centimetre in front of a cube's face (its middle 0.51 m away, straight along an axis):
// the focus pick sets the nearest focus distance, 5 cm, and selects the face's material.
TEST(MaterialEditorProcess, AFocusPickOneCentimetreAwaySetsFiveCentimetres) {
    PickerSession s;
    s.distance = 0.51f, s.azimuth = 0.0f, s.elevation = 0.0f;
    ASSERT_TRUE(s.start()) << s.logText();
    s.mark = s.logText().size();
    const auto vp = s.viewport();
    s.xdo({"mousemove", s.sx(vp[0] + vp[2] / 2), s.sy(vp[1] + vp[3] / 2), "key", "t"});
    s.click(vp[0] + vp[2] / 2, vp[1] + vp[3] / 2);
    EXPECT_TRUE(s.waitForLog("FOCUS PICK depth=0.05\n", 30s, s.mark)) << s.logText().substr(s.mark);
    EXPECT_TRUE(s.waitForLog("STATUS MESSAGE text=Focus distance set to 0.05 m.\n", 30s, s.mark)) << s.logText();
    EXPECT_TRUE(s.waitForLog(" picker=0\n", 30s, s.mark)) << s.logText();
    const int layer = s.result({"studio", "material", "list"}).value("selectedLayer", 0);
    EXPECT_TRUE(layer == 1 || layer == 2) << layer;
}

TEST(MaterialEditorProcess, ASurfaceOfTheDefaultMaterialKeepsThePickerOn) {
    PickerSession s;
    ASSERT_TRUE(s.start(true)) << s.logText();
    s.mark = s.logText().size();
    s.click(s.panelX(206 + 35), 87);  // the Materials tab
    s.click(s.panelX(156), kPanelTop + kPickY);
    s.expectLine("MATERIAL PICKER on");
    const auto vp = s.viewport();
    s.click(vp[0] + vp[2] / 2, vp[1] + vp[3] / 2);
    s.expectLine("VIEWER SELECTION instance=");
    s.expectLine("MATERIAL PICK default-material instance=");
    EXPECT_TRUE(s.waitForLog("STATUS MESSAGE text=This surface uses the default material (its source material was not "
                             "exported): pick another surface, Esc stops."))
        << s.logText();
    // Still picking: the next plain click is a picker click too.
    s.click(vp[0] + 4, vp[1] + 4);
    s.expectLine("VIEWER SELECTION instance=4294967295 material=4294967295 picker=1");
    EXPECT_EQ(s.result({"studio", "material", "list"}).value("selectedLayer", -1), 0);
}

TEST(MaterialEditorProcess, WatchesListsAndCopiesTheMaterialIssues) {
    PickerSession s;
    ASSERT_TRUE(s.start()) << s.logText();
    EXPECT_TRUE(s.waitForLog("MATERIAL ISSUES count=0 materials=0 maps=0 scene=0 unsupported=0")) << s.logText();
    s.click(s.panelX(206 + 35), 87);  // the Materials tab
    s.mark = s.logText().size();
    const fs::path file = s.folder / "scene" / "material-issues.json";
    std::ofstream(file) << R"({"format":"HalcyteMaterialIssues","host":"Blender","issues":[)"
                           R"({"material":"Brick","severity":"map","slot":"bump","map":"textures/exterior/brick_wall_weathered_red_clay_bump_8k_v3.png","reason":"file missing",)"
                           R"("fallback":"map-dropped","objects":1,"object_names":["Wall"]},)"
                           R"({"material":"Glass","reason":"unsupported shader","fallback":"grey","objects":3}]})";
    const std::string brick = "Brick / bump \xE2\x80\x9C" "textures/exterior/brick_wall_weathered_red_clay_bump_8k_v3.png\xE2\x80\x9D  \xE2\x86\x92  file missing  \xE2\x86\x92  1 object: Wall  (map dropped, constant kept)";
    const std::string glass = "Glass  \xE2\x86\x92  unsupported shader  \xE2\x86\x92  3 objects  (fallback: neutral gray)";
    s.expectLine("MATERIAL ISSUES count=2 materials=1 maps=1 scene=0 unsupported=0");
    s.expectLine("STATUS MESSAGE text=1 material could not be translated \xE2\x80\x94 using a fallback; 1 map was dropped. "
                 "Materials tab \xE2\x80\xBA Show material issues.");

    // The dialog lists each line; Copy list puts them on the clipboard with CR LF.
    s.click(s.panelX(156), kPanelTop + kShowIssuesY);
    std::string dialog;
    for (int i = 0; i < 100 && dialog.empty(); ++i, std::this_thread::sleep_for(100ms)) dialog = s.window("Material issues");
    ASSERT_FALSE(dialog.empty()) << s.logText().substr(s.mark);
    // The first row is wider than the list: it scrolls sideways, as far as that row reaches.
    const fs::path shown = s.folder / "issues.png", scrolled = s.folder / "issues-scrolled.png";
    s.x.run("import", {"-window", dialog, shown.string()});
    s.xdo({"key", "--window", dialog, "Right", "Right", "Right"});
    bool moved = false;
    for (int i = 0; i < 50 && !moved; ++i, std::this_thread::sleep_for(100ms)) {
        s.x.run("import", {"-window", dialog, scrolled.string()});
        moved = peers::python("import sys\nfrom PIL import Image, ImageChops\n"
                              "a, b = (Image.open(p).convert('RGB') for p in sys.argv[1:])\n"
                              "print(a.size == b.size and ImageChops.difference(a, b).getbbox() is not None)\n",
                              {shown.string(), scrolled.string()})
                    .find("True") != std::string::npos;
    }
    EXPECT_TRUE(moved);
    s.xdo({"key", "--window", dialog, "Tab", "space"});
    std::string copied;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (copied.empty() && std::chrono::steady_clock::now() < until) s.x.run("xclip", {"-o", "-selection", "clipboard"}, &copied);
    EXPECT_EQ(copied, brick + "\r\n" + glass + "\r\n");
    s.xdo({"key", "--window", dialog, "Escape"});

    // A malformed file, a wrongly tagged one: no issues and no error; the file removed: resolved.
    std::ofstream(file) << R"({"format":"HalcyteMaterialIssues","issues":[)";
    s.expectLine("MATERIAL ISSUES count=0 materials=0 maps=0 scene=0 unsupported=0");
    std::ofstream(file) << R"({"format":"SomethingElse","issues":[{"material":"X"}]})";
    fs::remove(file);
    std::ofstream(file) << R"({"format":"HalcyteMaterialIssues","issues":[{"material":"Ash"}]})";
    s.expectLine("MATERIAL ISSUES count=1 materials=1");
    fs::remove(file);
    s.expectLine("MATERIAL ISSUES count=0");
    s.expectLine("STATUS MESSAGE text=All material issues are resolved.");
}
